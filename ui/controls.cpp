#include "ui/controls.h"

#include <QBackingStore>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <QtDebug>
#include <algorithm>
#include <limits>

#include "ui/application.h"

namespace ui {

namespace {

QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The stored fonts are Windows fonts. Where one is missing, a sans serif of close widths
// stands in, since the captions were laid out for them and the controls keep their stored
// sizes: Arial or the metric-compatible Liberation Sans first, DejaVu Sans (wider: the
// button's caption would not fit) only as the last resort.
QString nearFamily(const QString& family) {
    static const QStringList nearSans = {"Arial", "Liberation Sans", "Nimbus Sans", "DejaVu Sans"};
    QStringList candidates{family};
    if (family.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0)
        candidates << "Microsoft Sans Serif";
    candidates << nearSans;
    for (const QString& candidate : candidates) {
        if (QFontDatabase::hasFamily(candidate))
            return candidate;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// A stored point size as pixels at the stored density, as Windows rounds it: 8 points are
// 11 pixels and 10 points 13 pixels at 96 dots per inch.
int storedPixels(const FontSettings& settings, int storedDpi) {
    return mulDiv(settings.points, storedDpi, 72);
}

QFont fontFrom(const FontSettings& settings, int pixels) {
    QFont font(nearFamily(qs(settings.family)));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(settings.bold);
    return font;
}

int screenDpi() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? qRound(primary->logicalDotsPerInchY()) : 0;
}

// The stored colour names; clWindowText is the palette's own text colour.
void applyTextColour(QWidget* widget, const std::string& colour) {
    if (colour.empty() || colour == "clWindowText")
        return;
    QColor value;
    if (colour == "clNavy")
        value = QColor(0, 0, 128);
    else {
        qWarning("unknown colour %s", colour.c_str());
        return;
    }
    // Only the enabled look: a disabled control is drawn greyed like any other.
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            palette.setColor(group, role, value);
    }
    widget->setPalette(palette);
}

}  // namespace

// What every control takes from its stored description.
void adoptControl(QWidget* control, TForm* form, const ControlSettings& settings) {
    control->setObjectName(qs(settings.name));
    const LayoutScale& scale = form->scale_;
    control->setGeometry(scale(settings.left), scale(settings.top), scale(settings.width),
                         scale(settings.height));
    if (!settings.visible)
        control->setVisible(false);
    control->setEnabled(settings.enabled);
    if (settings.ownFont) {
        control->setFont(fontFrom(settings.font, scale(storedPixels(settings.font, form->storedDpi_))));
        applyTextColour(control, settings.font.color);
    }
    if (settings.tabOrder >= 0)
        form->tabOrder_.push_back({control, settings.tabOrder, settings.tabStop});
}

// ---------------------------------------------------------------------------------------
// TForm

TForm::TForm(const FormSettings& settings)
    : QWidget(nullptr, settings.borderless ? Qt::Window | Qt::FramelessWindowHint : Qt::Window),
      caption_(settings.caption), storedDpi_(settings.pixelsPerInch) {
    setObjectName(qs(settings.name));
    scale_ = layoutScale(screenDpi(), storedDpi_, storedPixels(settings.font, storedDpi_),
                         [&](int pixels) {
                             // The text height of "0" as Windows measures it: ascent plus
                             // descent, no line gap.
                             return QFontMetrics(fontFrom(settings.font, pixels)).height();
                         });
    // The native title carries the application's title, so that the task bar shows it; the
    // form's own caption has no caption bar to show it.
    setWindowTitle(Application() ? Application()->Title()
                                 : applicationTitle(QCoreApplication::applicationFilePath()));
    setFixedSize(scale_(settings.clientWidth), scale_(settings.clientHeight));
    setWindowOpacity(settings.alphaBlend ? settings.alphaBlendValue / 255.0 : 1.0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(fontFrom(settings.font, scale_.windowFontPixels));
    applyTextColour(this, settings.font.color);
    // The form holds the focus itself when a disabled button hands it on; it never takes
    // it by click or Tab.
    setFocusPolicy(Qt::NoFocus);
}

void TForm::Close() {
    closeRequested_ = true;
    // Takes effect when control is back in the loop; before the loop runs, Run sees the flag.
    if (TApplication* app = Application(); app && app->Running())
        QCoreApplication::exit(0);
}

void TForm::CloseRequest() {
    if (TApplication* app = Application(); app && app->InHandler()) {
        kept_.push_back({true, nullptr});
        return;
    }
    Close();
}

void TForm::CloseRequestDroppedUnderTheBox() {
    kept_.push_front({true, nullptr});
}

void TForm::KeepClick(TButton* button) {
    kept_.push_back({false, button});
}

void TForm::HandlerReturned() {
    // A kept click runs its handler, whose end comes back here for the rest.
    while (!kept_.empty() && !closeRequested_) {
        const Kept next = kept_.front();
        kept_.pop_front();
        if (next.close)
            Close();
        else if (next.button)
            next.button->userClick();
    }
    kept_.clear();
}

void TForm::CentreOnce() {
    if (centred_)
        return;
    centred_ = true;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    // The desktop spans every screen; the position counts from the primary screen's corner.
    move(primary->geometry().topLeft() +
         centredPosition(primary->virtualGeometry().size(), size()));
}

bool TForm::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate) {
        QWidget* focused = focusWidget();
        if (!focused || focused == this || !focused->isEnabled() || !focused->isVisibleTo(this)) {
            if (QWidget* first = nextInTabOrder(nullptr, true))
                first->setFocus(Qt::ActiveWindowFocusReason);
        }
        dispatch(onActivate_);
    }
    return handled;
}

void TForm::closeEvent(QCloseEvent* e) {
    // A close from the window system does what Close does; the form stays until the loop ends.
    e->ignore();
    if (TApplication* app = Application())
        app->CloseRequestDelivered();
    CloseRequest();
}

bool TForm::focusNextPrevChild(bool next) {
    QWidget* target = nextInTabOrder(focusWidget(), next);
    if (!target)
        return false;
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget* TForm::nextInTabOrder(QWidget* current, bool forward) const {
    std::vector<TabEntry> order;
    for (const TabEntry& entry : tabOrder_) {
        if (entry.widget)
            order.push_back(entry);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const TabEntry& a, const TabEntry& b) { return a.order < b.order; });
    const int n = int(order.size());
    int start = -1;
    for (int i = 0; i < n && current; ++i) {
        if (order[i].widget == current || order[i].widget->isAncestorOf(current))
            start = i;
    }
    if (start < 0)
        start = forward ? n - 1 : 0;
    for (int step = 1; step <= n; ++step) {
        const TabEntry& entry = order[forward ? (start + step) % n : (start - step + n) % n];
        if (entry.tabStop && entry.widget->isEnabled() && entry.widget->isVisibleTo(this))
            return entry.widget;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TForm* form, const ControlSettings& settings)
    : QLabel(form), caption_(settings.caption) {
    adoptControl(this, form, settings);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(false);
    setText(qs(caption_));
    adjustSize();
}

void TLabel::Caption(const std::string& text) {
    if (text == caption_)
        return;
    caption_ = text;
    setText(qs(text));
    adjustSize();  // keeps the top left corner
}

// ---------------------------------------------------------------------------------------
// TButton

TButton::TButton(TForm* form, const ControlSettings& settings) : QPushButton(form) {
    adoptControl(this, form, settings);
    setText(qs(settings.caption));
    setFocusPolicy(settings.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    // No button is a default button: Enter presses only the focused one (keyPressEvent).
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QAbstractButton::clicked, this, &TButton::userClick);
}

void TButton::Click() {
    if (onClick_)
        onClick_();
}

void TButton::Enabled(bool on) {
    // Qt would pass the focus on to the next control; here the form itself takes it.
    if (!on && window()->focusWidget() == this)
        window()->setFocus(Qt::OtherFocusReason);
    setEnabled(on);
}

void TButton::keyPressEvent(QKeyEvent* e) {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        e->accept();
        userClick();
        return;
    }
    QPushButton::keyPressEvent(e);
}

void TButton::userClick() {
    auto* form = qobject_cast<TForm*>(window());
    // Once an end is requested the loop takes no more events: a click read in the same batch
    // after the close request starts nothing.
    if (form && form->CloseRequested())
        return;
    // Qt's modal loop goes on with the batch it read after the box went; a click there waits
    // for the handler the box belongs to, as it would in the main loop.
    if (const TApplication* app = Application(); form && app && app->InHandler()) {
        form->KeepClick(this);
        return;
    }
    dispatch(onClick_);
}

// ---------------------------------------------------------------------------------------
// TEdit

TEdit::TEdit(TForm* form, const ControlSettings& settings) : QLineEdit(form) {
    adoptControl(this, form, settings);
    setFocusPolicy(settings.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    setMaxLength(std::numeric_limits<int>::max());  // Qt's own default is 32767
    setEchoMode(QLineEdit::Normal);
    setText(qs(settings.caption));
}

std::string TEdit::Text() const {
    return text().toStdString();
}

// ---------------------------------------------------------------------------------------
// TProgressBar

TProgressBar::TProgressBar(TForm* form, const ControlSettings& settings) : QProgressBar(form) {
    adoptControl(this, form, settings);
    setFocusPolicy(Qt::NoFocus);
    setOrientation(Qt::Horizontal);
    setTextVisible(false);
    max_ = settings.max;
    setRange(settings.min, std::max(settings.max, settings.min + 1));
    setValue(settings.position);
}

void TProgressBar::Max(int n) {
    if (n == max_)
        return;
    max_ = n;
    setMaximum(std::max(n, minimum() + 1));
}

void TProgressBar::Position(int p) {
    // QProgressBar::setValue repaints through the window's repaint manager, which would
    // paint every other pending change of the window too; the bar paints itself instead.
    setUpdatesEnabled(false);
    setValue(p);
    setUpdatesEnabled(true);
    paintNow();
}

void TProgressBar::paintNow() {
    QWidget* top = window();
    QBackingStore* store = top->backingStore();
    QWindow* handle = top->windowHandle();
    if (!isVisible() || !store || !handle || !handle->isExposed() || store->size() != top->size())
        return;
    const QPoint at = mapTo(top, QPoint(0, 0));
    if (full_.size() != size() || shownRect_ != QRect(at, size())) {
        for (QImage* image : {&empty_, &full_}) {
            *image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
            image->fill(palette().color(QPalette::Window));
            QPainter painter(image);
            QStyleOptionProgressBar option;
            initStyleOption(&option);
            option.progress = image == &full_ ? option.maximum : option.minimum;
            style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
        }
        shownFill_ = -1;
        shownRect_ = QRect(at, size());
    }
    const int span = maximum() - minimum();
    const int fill = span > 0 ? int(qint64(value() - minimum()) * width() / span) : 0;
    QRect changed = shownFill_ < 0 ? rect() : QRect(std::min(fill, shownFill_), 0, std::abs(fill - shownFill_), height());
    if (changed.isEmpty())
        return;
    const QRegion area(changed.translated(at));
    store->beginPaint(area);
    {
        QPainter painter(store->paintDevice());
        const QRect fromFull = changed.intersected(QRect(0, 0, fill, height()));
        const QRect fromEmpty = changed.intersected(QRect(fill, 0, width() - fill, height()));
        if (!fromFull.isEmpty()) painter.drawImage(fromFull.topLeft() + at, full_, fromFull);
        if (!fromEmpty.isEmpty()) painter.drawImage(fromEmpty.topLeft() + at, empty_, fromEmpty);
    }
    store->endPaint();
    store->flush(area, handle);
    shownFill_ = fill;
}

}  // namespace ui
