/*
 * Asks the compositor to blur behind chosen parts of a window. The one function looks up the
 * property's atom, flattens the rectangles into a list of numbers, then replaces or deletes the
 * property. Nothing is kept between calls, so `rects` must hold the whole region each time.
 */
#include "Platform/x11/X11BlurBehind.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tovi::X11BlurBehind {

void set(xcb_connection_t *connection, std::uint32_t window, const std::vector<QRect> &rects)
{
    if (!connection || window == XCB_WINDOW_NONE)
        return;
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(propertyName)), propertyName), nullptr);
    if (!atom)
        return;
    const xcb_atom_t property = atom->atom;
    std::free(atom);

    std::vector<std::uint32_t> values;
    values.reserve(rects.size() * 4);
    for (const QRect &r : rects) {
        if (r.isEmpty())
            continue;
        // Two rectangles give 8 values; the property's length counts 32-bit items, not bytes or
        // rectangles.
        values.insert(values.end(), {std::uint32_t(r.x()), std::uint32_t(r.y()), std::uint32_t(r.width()),
                                     std::uint32_t(r.height())});
    }
    // An empty property would ask KWin to blur the whole window: no rectangles
    // withdraws the request instead.
    if (values.empty())
        xcb_delete_property(connection, window, property);
    else
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_CARDINAL, 32,
                            std::uint32_t(values.size()), values.data());
    xcb_flush(connection);
}

} // namespace tovi::X11BlurBehind
