#pragma once
// The form and its four kinds of controls, with the operations the tool's handlers use.
//
// Controls are created with the form as parent and are owned by it. Every widget carries
// its stored name as objectName, so tests find it with findChild.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/application.h"
#include "ui/settings.h"

namespace ui {

class TButton;

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(const FormSettings& settings);

    const std::string& Caption() const { return caption_; }
    // Requests the end of the program; returns at once. The loop ends once the running
    // handlers have returned. The form stays on screen until then.
    void Close();
    bool CloseRequested() const { return closeRequested_; }

    void OnActivate(std::function<void()> handler) { onActivate_ = std::move(handler); }

    // Moves the form to the centre of the desktop the first time it is called.
    void CentreOnce();

    // A close request from the window system or the operator: what Close does. While a
    // handler runs, or the failure box it ended in is open, the request is kept until the
    // handler has returned (HandlerReturned).
    void CloseRequest();
    // A close request that Qt dropped while the failure box was open: kept ahead of
    // everything the box's loop delivered after the box went.
    void CloseRequestDroppedUnderTheBox();
    // A click that the failure box's loop delivered after the box went, in one batch with
    // its confirmation: kept, in its order among close requests, until the handler has
    // returned, so that no handler starts inside another.
    void KeepClick(TButton* button);
    // Called by the application object once the outermost handler has returned: what was
    // kept meanwhile is taken in its order, until a close request ends the program.
    void HandlerReturned();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // Tab and Shift+Tab, and Qt's own moves of the focus, follow the stored tab order.
    bool focusNextPrevChild(bool next) override;

private:
    friend void adoptControl(QWidget*, TForm*, const ControlSettings&);
    struct TabEntry {
        QPointer<QWidget> widget;
        int order;
        bool tabStop;
    };
    // The next shown, enabled tab stop after `current` (forward or back, wrapping); from
    // no control, the first (forward) or the last (back).
    QWidget* nextInTabOrder(QWidget* current, bool forward) const;

    std::string caption_;
    int storedDpi_ = 96;
    LayoutScale scale_;  // how the stored layout is built on this screen
    bool closeRequested_ = false;
    struct Kept {
        bool close;                // else a click of button
        QPointer<TButton> button;
    };
    std::deque<Kept> kept_;
    bool centred_ = false;
    std::function<void()> onActivate_;
    std::vector<TabEntry> tabOrder_;
};

class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(TForm* form, const ControlSettings& settings);
    // Shown once the event loop paints again; the label keeps its left edge.
    void Caption(const std::string& text);
    std::string Caption() const { return caption_; }

private:
    std::string caption_;
};

class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(TForm* form, const ControlSettings& settings);
    void OnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
    // A click from code: runs the handler at once, shown or not, enabled or not;
    // a failure passes up to the caller.
    void Click();
    // Disabling a button that has the focus gives the focus to the form itself.
    void Enabled(bool on);
    bool Enabled() const { return isEnabled(); }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend class TForm;
    void userClick();  // mouse, Space or Enter: dispatched like any event
    std::function<void()> onClick_;
};

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    TEdit(TForm* form, const ControlSettings& settings);
    std::string Text() const;  // exactly as typed, UTF-8
};

class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    TProgressBar(TForm* form, const ControlSettings& settings);
    void Max(int n);
    int Max() const { return max_; }
    // Shown at once, while the handler keeps the thread; nothing else of the window is
    // painted meanwhile.
    void Position(int p);
    int Position() const { return value(); }

private:
    void paintNow();
    QImage empty_, full_;  // the bar drawn by its style at the minimum and at the maximum
    int shownFill_ = -1;   // columns shown from full_ by the last paintNow
    QRect shownRect_;
    int max_ = 0;  // Qt draws a 0..0 range as a busy bar, so an empty range is kept as 0..1
};

}  // namespace ui
