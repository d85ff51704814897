/*
 * Answers window and screen questions by talking to the X server over Qt's own xcb connection,
 * which the helpers below look up afresh on each call. A missing connection or window makes a
 * method return false, an empty image or do nothing. Geometry arrives in Qt's logical pixels and
 * is scaled by the device pixel ratio before it goes to the server. The queries wait for their
 * replies, so each costs at least one round trip on the calling thread. Global input is the
 * exception: it lives in a separate object, created on first demand and kept here.
 */
#include "Platform/x11/X11Platform.h"

#include "Platform/x11/X11BlurBehind.h"
#include "Platform/x11/X11FrameExtents.h"
#include "Platform/x11/X11GlobalInput.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtMath>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tovi {

namespace {

// Null before the application object exists and on any Qt platform plugin other than xcb. The
// connection belongs to Qt, so callers must not disconnect it.
xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Takes the first screen in the setup data. The result points into memory owned by the connection
// and must not be freed.
xcb_screen_t *rootScreen(xcb_connection_t *c)
{
    return c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
}

} // namespace

// Both are defaulted here rather than in the header because unique_ptr needs the complete
// X11GlobalInput type to destroy it.
X11Platform::X11Platform() = default;
X11Platform::~X11Platform() = default;

X11Platform *X11Platform::instance()
{
    // Tested on every call, ahead of the static, so nothing is constructed unless Qt runs on xcb.
    if (!connection())
        return nullptr;
    static X11Platform platform;
    return &platform;
}

GlobalInput *X11Platform::globalInput()
{
    if (!m_triedInput) {
        // Set before the attempt, so a failed connect leaves m_input null for good instead of
        // being retried on each call.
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
    // Qt's request is asynchronous, so the window is often still inactive here and the second
    // route is tried too. The downcast holds because globalInput() returns m_input. The result
    // below is a snapshot: false can also mean that activation is still on its way.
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
        // Rounds outward so that fractional scaling leaves no uncovered edge. QRect's right and
        // bottom are inclusive, hence the +1 before scaling and the -1 after: at ratio 1.25,
        // columns 3 to 7 become floor(3.75) = 3 to ceil(10) - 1 = 9.
        const QRect scaled(QPoint(qFloor(r.left() * ratio), qFloor(r.top() * ratio)),
                           QPoint(qCeil((r.right() + 1) * ratio) - 1, qCeil((r.bottom() + 1) * ratio) - 1));
        rects.push_back(scaled);
    }
    X11BlurBehind::set(c, std::uint32_t(window->winId()), rects);
}

void X11Platform::setFrameExtents(QWindow *window, const QMargins &margins)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return;
    // Zero margins pass nullopt rather than four zero extents.
    if (margins.isNull()) {
        X11FrameExtents::set(c, std::uint32_t(window->winId()), std::nullopt);
        return;
    }
    // Device pixels, never reaching past the transparent band.
    const qreal ratio = window->devicePixelRatio();
    // Rounds down, so 9 logical pixels at 1.25 give 11, not 12. Negative margins are clamped
    // first, as the unsigned conversion would turn them into huge values.
    auto device = [ratio](int logical) { return std::uint32_t(std::max(0, qFloor(logical * ratio))); };
    X11FrameExtents::set(c, std::uint32_t(window->winId()),
                         X11FrameExtents::Extents{device(margins.left()), device(margins.right()),
                                                  device(margins.top()), device(margins.bottom())});
}

bool X11Platform::compositorRuns() const
{
    if (const std::optional<bool> forced = forcedCompositor())
        return *forced;
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    static const char name[] = "_NET_WM_CM_S0";
    // The 1 asks for the atom only if it already exists, so asking creates nothing on the server.
    // An unknown name comes back as XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr);
    if (!atom)
        return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        // A compositing manager holds this selection while it runs, so having an owner is the
        // test.
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
}

bool X11Platform::compositorBlurs() const
{
    if (!compositorRuns())
        return false;
    xcb_connection_t *c = connection();
    xcb_screen_t *screen = rootScreen(c);
    if (!screen)
        return false;
    const char *name = X11BlurBehind::propertyName;
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t property = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    if (property == XCB_ATOM_NONE)
        return false;
    // Just the names of the root's properties are fetched; the value of the hint is not looked at.
    xcb_list_properties_reply_t *list = xcb_list_properties_reply(c, xcb_list_properties(c, screen->root), nullptr);
    if (!list)
        return false;
    const xcb_atom_t *atoms = xcb_list_properties_atoms(list);
    const bool offered = std::find(atoms, atoms + xcb_list_properties_atoms_length(list), property)
                         != atoms + xcb_list_properties_atoms_length(list);
    std::free(list);
    return offered;
}

QImage X11Platform::grabScreen(const QRect &rect) const
{
    xcb_connection_t *c = connection();
    xcb_screen_t *screen = rootScreen(c);
    if (!screen || rect.isEmpty() || (screen->root_depth != 24 && screen->root_depth != 32))
        return {};
    // Root coordinates are device pixels.
    const QScreen *shown = QGuiApplication::screenAt(rect.center());
    if (!shown)
        shown = QGuiApplication::primaryScreen();
    const qreal ratio = shown ? shown->devicePixelRatio() : 1.0;
    const QRect device(QPoint(qFloor(rect.left() * ratio), qFloor(rect.top() * ratio)),
                       QSize(qCeil(rect.width() * ratio), qCeil(rect.height() * ratio)));
    // GetImage fails on a rectangle that leaves the root: read the part on it.
    const QRect readable = device & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    // Sized for the whole request and filled black, so parts outside the root stay black and the
    // caller still gets the size it asked for.
    QImage image(device.size(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    if (readable.isEmpty())
        return image;
    xcb_get_image_reply_t *reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, std::int16_t(readable.x()),
                                          std::int16_t(readable.y()), std::uint16_t(readable.width()),
                                          std::uint16_t(readable.height()), ~0u),
                            nullptr);
    if (!reply)
        return {};
    const int length = xcb_get_image_data_length(reply);
    const std::uint8_t *data = xcb_get_image_data(reply);
    // Bytes per row, taken from the reply. The loop reads 32-bit pixels, so 100 columns need 400
    // bytes; a packed 24-bit row of 300 is refused, as is any byte order that would need swapping.
    const int stride = readable.height() > 0 ? length / readable.height() : 0;
    const bool lsbFirst = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (stride < readable.width() * 4 || !lsbFirst || QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        std::free(reply);
        return {};
    }
    // Where the readable part starts inside the image: a request from x = -10 is read from 0 and
    // lands at column 10.
    const QPoint at = readable.topLeft() - device.topLeft();
    for (int y = 0; y < readable.height(); ++y) {
        const auto *from = reinterpret_cast<const std::uint32_t *>(data + std::size_t(y) * std::size_t(stride));
        auto *to = reinterpret_cast<std::uint32_t *>(image.scanLine(at.y() + y)) + at.x();
        // The top byte is undefined at depth 24, while Format_RGB32 expects 0xff there.
        for (int x = 0; x < readable.width(); ++x)
            to[x] = from[x] | 0xff000000u;
    }
    std::free(reply);
    return image;
}

} // namespace tovi
