#pragma once

#include <QImage>
#include <QRect>

#include <functional>

class QColor;
class QPainter;
class QWidget;
class QWindow;

namespace tovi {

class Platform;

// How a floating panel (the wheel, a toast) makes its glass on this desktop, and what
// lies beneath it. Where the compositor blurs (KWin), it asks for that. Elsewhere the
// panel reads the screen beneath its frame just before it shows and paints its own
// frosted copy of it under the material: in a translucent window when a compositor
// runs, and composited into the window's own pixels when none does, where the window
// is then shaped to what it draws.
class ToviGlass
{
public:
    enum class Kind {
        compositorBlur, // translucent window, the compositor blurs behind it
        translucent,    // translucent window, our own blur beneath the material
        composited,     // opaque window: the backdrop, our blur and the material in its pixels
    };

    explicit ToviGlass(Platform &platform);
    ~ToviGlass();
    ToviGlass(const ToviGlass &) = delete;
    ToviGlass &operator=(const ToviGlass &) = delete;

    // The panel's window. When the window of another panel goes away over or beneath
    // it, the part of the copy that panel covered takes what it had read beneath
    // itself, and `changed` repaints: the screen as it now is, without reading it.
    void follow(QWidget *window, std::function<void()> changed);
    QWidget *window() const { return m_window; }
    // A window of a panel that follows its glass.
    static bool isPanel(const QWindow *window);

    Kind kind() const { return m_kind; }
    // The window needs a visual with alpha.
    bool translucentWindow() const { return m_kind != Kind::composited; }
    // Reads the screen beneath `frame` (global, logical) before the window shows.
    // False where it cannot be read: the panel then has no glass of its own.
    bool capture(const QRect &frame);
    // Milliseconds to wait before capturing beneath `frame`: a window of this process
    // over it went away too recently for what it covered to be drawn again (without a
    // compositor the screen keeps the gone window's pixels until then).
    int settleMs(const QRect &frame) const;
    void clear();
    bool hasBackdrop() const { return !m_backdrop.isNull(); }
    // The material lies on glass, so its translucent tints apply.
    bool onGlass() const { return m_kind != Kind::composited || hasBackdrop(); }
    // The opaque window draws the screen beneath it around its glass and is shaped.
    bool shapesWindow() const { return m_kind == Kind::composited && hasBackdrop(); }
    // Blurred backdrop for ToviMaterial::paintBackdrop (null without one).
    const QImage &frosted() const { return m_frosted; }
    const QImage &backdrop() const { return m_backdrop; }
    // Milliseconds the last capture took, reading and blurring.
    double lastCaptureMs() const { return m_captureMs; }

    // Starts a paint over `rect`: clears a translucent window; lays the captured
    // screen as it was in an opaque one, or `fallback` when there is none.
    void paintBase(QPainter &painter, const QRect &rect, const QColor &fallback) const;

    // Takes what `gone` read beneath itself where their frames meet.
    void takeBeneath(const ToviGlass &gone);

private:
    Platform &m_platform;
    QWidget *m_window = nullptr;
    std::function<void()> m_changed;
    QRect m_frame;
    Kind m_kind;
    QImage m_backdrop;
    QImage m_frosted;
    double m_captureMs = 0;
};

} // namespace tovi
