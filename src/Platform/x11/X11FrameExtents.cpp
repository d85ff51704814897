/*
 * Publishes the width of the transparent band around a window's panel, or withdraws it, as one
 * window property. The function checks its target, makes sure the atom is cached, then changes the
 * property and flushes.
 */
#include "Platform/x11/X11FrameExtents.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tovi::X11FrameExtents {

void set(xcb_connection_t *connection, std::uint32_t window, const std::optional<Extents> &extents)
{
    if (!connection || window == XCB_WINDOW_NONE)
        return;
    // One round trip per connection: the atom outlives every window.
    static xcb_connection_t *asked = nullptr;
    static xcb_atom_t property = XCB_ATOM_NONE;
    if (asked != connection || property == XCB_ATOM_NONE) {
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(propertyName)), propertyName),
            nullptr);
        if (!atom)
            return;
        // Stored only after a successful reply: a failed lookup is tried again on the next call.
        asked = connection;
        property = atom->atom;
        std::free(atom);
    }
    if (extents)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_CARDINAL, 32, 4,
                            extents->data());
    else
        xcb_delete_property(connection, window, property);
    xcb_flush(connection);
}

} // namespace tovi::X11FrameExtents
