#pragma once

#include "Foundation/SaveError.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace tovi {

class ToastSink;

// Makes, shows, keeps and closes the borderless tool windows: each floats
// above other applications at the pointer, takes the keyboard, grows out of
// the pointer with a spring and shrinks back into it (a fade alone under
// reduced motion). One controller per window; every open one is kept in a list
// until its window closes. GUI thread only.
class EditorWindowController : public QObject
{
    Q_OBJECT
public:
    // Builds the editor's view from the window's actions.
    using Content = std::function<QWidget *(const EditorActions &actions)>;

    // Opens a window whose content is `size`, centred on `near` (screen
    // coordinates) and kept inside the visible area of the screen holding
    // the point (else the primary screen's). The window is shown, key and
    // growing when this returns.
    static EditorWindowController *present(QSize size, QPoint near, const Content &content);
    // The windows open now, oldest first (closing ones included until they close).
    static QList<EditorWindowController *> openWindows();
    // The tool window others attach to: the key one, else the newest visible
    // one; null when none is visible.
    static QWidget *frontmostWindow();
    // Where results and failures of every tool window are shown: the
    // application's toast controller unless set (tests).
    static void setToastSink(ToastSink *sink);

    // The top-level window.
    QWidget *window() const { return m_window; }
    // The editor's view the content function returned.
    QWidget *content() const { return m_content; }
    const EditorActions &actions() const { return m_actions; }
    // The window's content rectangle in screen coordinates.
    QRect contentFrame() const;
    // Where the content grows from, as fractions of its width and height.
    QPointF anchor() const { return m_anchor; }
    // Whether the window is meant to be shown at full size.
    bool isPresented() const { return m_presented; }
    bool isClosing() const { return !m_presented; }
    // The animated presence: 0 hidden … 1 shown (overshoots with the spring).
    double presence() const { return m_presence; }

    // Shrinks into the anchor and fades; the window closes 0.22 s later and
    // the controller is then deleted. A second call does nothing.
    void dismiss();
    // Brings the window to the front as the key window.
    void focus();
    // Puts `view` in place of the content at the same size; the old content
    // is deleted. Takes the view over even when the window is gone.
    void setContent(QWidget *view);

    // How long after dismiss() the window is closed.
    static constexpr int closeDelayMs = 220;

Q_SIGNALS:
    // The window has closed; the controller goes next.
    void closed();
    void presenceChanged(double presence);
    // setContent() put a new view in the window.
    void contentChanged();

private:
    EditorWindowController();
    ~EditorWindowController() override;
    void install(QWidget *content, QPoint near, QSize size);
    void animatePresence(bool presented);
    void setPresence(double presence);
    void windowClosed();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
    class EditorFrame *m_frame = nullptr;
    EditorActions m_actions;
    QVariantAnimation *m_animation = nullptr;
    QPointF m_anchor{0.5, 0.5};
    bool m_presented = false;
    double m_presence = 0;
    bool m_closed = false;
};

} // namespace tovi
