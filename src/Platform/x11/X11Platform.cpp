#include "Platform/x11/X11Platform.h"

#include "Platform/x11/X11BlurBehind.h"
#include "Platform/x11/X11GlobalInput.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtMath>

#include <xcb/xcb.h>

#include <cstdlib>

namespace tovi {

namespace {

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

X11Platform::X11Platform() = default;
X11Platform::~X11Platform() = default;

X11Platform *X11Platform::instance()
{
    if (!connection())
        return nullptr;
    static X11Platform platform;
    return &platform;
}

GlobalInput *X11Platform::globalInput()
{
    if (!m_triedInput) {
        m_triedInput = true;
        m_input = X11GlobalInput::connect();
    }
    return m_input.get();
}

bool X11Platform::activateWindow(QWindow *window)
{
    if (!window)
        return false;
    window->requestActivate();
    if (GlobalInput *input = globalInput(); input && !window->isActive())
        static_cast<X11GlobalInput *>(input)->activate(std::uint32_t(window->winId()));
    return window->isActive();
}

void X11Platform::requestBlurBehind(QWindow *window, const QRegion &region)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return;
    // The hint is in device pixels of the window.
    const qreal ratio = window->devicePixelRatio();
    std::vector<QRect> rects;
    for (const QRect &r : region) {
        const QRect scaled(QPoint(qFloor(r.left() * ratio), qFloor(r.top() * ratio)),
                           QPoint(qCeil((r.right() + 1) * ratio) - 1, qCeil((r.bottom() + 1) * ratio) - 1));
        rects.push_back(scaled);
    }
    X11BlurBehind::set(c, std::uint32_t(window->winId()), rects);
}

bool X11Platform::compositorRuns() const
{
    if (const std::optional<bool> forced = forcedCompositor())
        return *forced;
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    static const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr);
    if (!atom)
        return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
}

} // namespace tovi
