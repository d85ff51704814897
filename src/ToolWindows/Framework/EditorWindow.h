#pragma once

// Tool-style windows: borderless floating windows opened at the pointer, with
// a common frame (title, close button, optional Reset, primary button) and the
// callbacks the content uses to report.

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace tovi {

class ToviButton;

// What a window's content can ask of its window.
struct EditorActions
{
    // Dismisses the window: it fades out and closes 0.22 s later.
    std::function<void()> close;
    // Brings the application forward and makes the window key.
    std::function<void()> focus;
};

// The frame of a tool window: header with the title and a close button, the
// content, and a footer with an optional Reset and the primary button.
// Escape closes when closesOnEscape is on.
class EditorChrome : public QWidget
{
    Q_OBJECT
public:
    EditorChrome(const QString &title, const QString &primaryTitle, bool primaryEnabled, bool closesOnEscape,
                 EditorActions actions, std::function<void()> onReset, std::function<void()> onPrimary,
                 QWidget *content, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    ToviButton *primaryButton() const { return m_primary; }
    // Null without onReset.
    ToviButton *resetButton() const { return m_reset; }
    QWidget *closeButton() const { return m_close; }
    QWidget *content() const { return m_content; }
    void setPrimaryEnabled(bool enabled);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    EditorActions m_actions;
    bool m_closesOnEscape;
    QLabel *m_title;
    QWidget *m_close;
    ToviButton *m_reset = nullptr;
    ToviButton *m_primary;
    QWidget *m_content;
};

class EditorWindowController : public QObject
{
    Q_OBJECT
public:
    // Opens a borderless floating window whose content area is `size`,
    // centred on `near` (screen coordinates) and kept inside the available
    // area of the screen holding it. The content is built from the window's
    // actions. The controller stays in the list of open windows until the
    // window closes.
    static EditorWindowController *present(QSize size, QPoint near,
                                           const std::function<QWidget *(const EditorActions &)> &content);
    // The windows open now, oldest first.
    static QList<EditorWindowController *> openWindows();

    QWidget *window() const { return m_window; }
    const EditorActions &actions() const { return m_actions; }
    // Fades out and closes; the controller is then deleted.
    void dismiss();
    bool isClosing() const { return m_closing; }

    // Top-left of a window of `size` centred on `near`, inside `area`.
    static QPoint placement(QSize size, QPoint near, const QRect &area);

Q_SIGNALS:
    void closed();

private:
    EditorWindowController();
    ~EditorWindowController() override;
    void finishClose();

    QPointer<QWidget> m_window;
    EditorActions m_actions;
    QVariantAnimation *m_fade;
    bool m_closing = false;
};

} // namespace tovi
