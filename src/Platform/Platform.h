#pragma once

#include "Foundation/ModifierFlags.h"

#include <QImage>
#include <QMargins>
#include <QPointF>
#include <QRectF>
#include <QRegion>

#include <vector>

class QWindow;

namespace tovi {

class GlobalInput;

// Desktop services the floating windows need, behind one interface: a Qt-only
// default (Platform::qt()), the X11 backend, and a fake for tests.
// Every position and rectangle is in logical (device-independent) pixels.
class Platform
{
public:
    virtual ~Platform() = default;

    // The pointer on the screen.
    virtual QPointF pointerPosition() const = 0;
    // The modifiers held now, in the stored encoding.
    virtual ModifierFlags keyboardModifiers() const = 0;
    // Whole frames of the screens, in QGuiApplication::screens() order.
    virtual std::vector<QRectF> screenFrames() const = 0;
    // The part of each screen (same order) that panels and docks leave free.
    virtual std::vector<QRectF> availableAreas() const = 0;
    // Gives keyboard focus to one of our windows even though the application is not
    // active (keyboard mode of the wheel). True when the window is now active.
    virtual bool activateWindow(QWindow *window) = 0;
    // A compositing manager runs, so windows can be translucent.
    virtual bool compositorRuns() const = 0;
    // Asks the compositor to blur what lies behind `region` of a translucent window
    // (logical pixels, window coordinates); an empty region withdraws the request.
    // Nothing happens where the window manager offers no blur.
    virtual void requestBlurBehind(QWindow *window, const QRegion &region)
    {
        (void)window;
        (void)region;
    }
    // Tells the window manager and the compositor that `margins` (logical pixels) of a
    // translucent window are a transparent band around what it draws, where it lays its
    // own shadow; null margins withdraw it. Nothing happens where none reads it.
    virtual void setFrameExtents(QWindow *window, const QMargins &margins)
    {
        (void)window;
        (void)margins;
    }
    // The compositor blurs behind a translucent window that asks for it (KWin).
    virtual bool compositorBlurs() const { return false; }
    // What the screen shows now inside `rect` (logical pixels, global), at the
    // screen's device pixel ratio; a null image where the screen cannot be read.
    virtual QImage grabScreen(const QRect &rect) const
    {
        (void)rect;
        return {};
    }
    // Input across the whole desktop: drags and keys of other applications, the
    // global shortcut, the active window. None where the session does not allow it
    // (Wayland, no display): drag chords and the shortcut are off then.
    virtual GlobalInput *globalInput() { return nullptr; }

    // Qt's own answers (QCursor, QGuiApplication, QWindow::requestActivate); no compositor.
    static Platform &qt();
    // The backend of this session: qt() until the application installs its own.
    static Platform &current();
    static void setCurrent(Platform &platform);
};

} // namespace tovi
