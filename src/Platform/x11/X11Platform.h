#pragma once

#include "Platform/QtPlatform.h"

#include <memory>

namespace tovi {

class X11GlobalInput;

// The X11 backend: Qt's answers plus what only the X server knows.
class X11Platform : public QtPlatform
{
public:
    // The backend when Qt runs on xcb, none otherwise.
    static X11Platform *instance();
    ~X11Platform() override;

    bool compositorRuns() const override;
    bool activateWindow(QWindow *window) override;
    // KWin's blur-behind hint on the window; other window managers ignore it.
    void requestBlurBehind(QWindow *window, const QRegion &region) override;
    // _GTK_FRAME_EXTENTS in device pixels of the window: compositors skip their own
    // shadow for such windows (picom's usual rule) and window managers place by the
    // panel rather than its transparent band.
    void setFrameExtents(QWindow *window, const QMargins &margins) override;
    // KWin announces its blur with the hint's property on the root window.
    bool compositorBlurs() const override;
    // One GetImage of the root window.
    QImage grabScreen(const QRect &rect) const override;
    // Connected on first use; none when the server lacks XInput 2.2, XFixes or XTest.
    GlobalInput *globalInput() override;

private:
    X11Platform();
    std::unique_ptr<X11GlobalInput> m_input;
    bool m_triedInput = false;
};

} // namespace tovi
