#pragma once
// The form and its four kinds of controls, with the operations the tool's handlers use.

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/settings.h"

namespace ui {

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(const FormSettings& settings);

    const std::string& Caption() const { return caption_; }
    // Requests the end of the program; returns at once. The loop ends once the running
    // handlers have returned.
    void Close();
    bool CloseRequested() const { return closeRequested_; }

    void OnActivate(std::function<void()> handler) { onActivate_ = std::move(handler); }

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    std::string caption_;
    bool closeRequested_ = false;
    std::function<void()> onActivate_;
};

class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(TForm* form, const ControlSettings& settings);
    void Caption(const std::string& text);
    std::string Caption() const;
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
    int Max() const { return maximum(); }
    // Shown at once, while the handler keeps the thread.
    void Position(int p);
    int Position() const { return value(); }
};

}  // namespace ui
