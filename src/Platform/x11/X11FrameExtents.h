#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace tovi::X11FrameExtents {

// The property that tells window managers and compositors how wide the transparent
// band around a window's visible panel is: CARDINAL[4] left, right, top, bottom, in
// device pixels.
inline constexpr char propertyName[] = "_GTK_FRAME_EXTENTS";

using Extents = std::array<std::uint32_t, 4>;

// Sets the property on `window`, or removes it when `extents` is empty. Flushes.
void set(xcb_connection_t *connection, std::uint32_t window, const std::optional<Extents> &extents);

} // namespace tovi::X11FrameExtents
