#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace tovi::X11BlurBehind {

// The property KWin reads to blur behind a window: rectangles (x, y, width, height)
// in device pixels of the window.
inline constexpr char propertyName[] = "_KDE_NET_WM_BLUR_BEHIND_REGION";

// Sets the hint on `window` to `rects`, or removes it when there are none. Flushes.
void set(xcb_connection_t *connection, std::uint32_t window, const std::vector<QRect> &rects);

} // namespace tovi::X11BlurBehind
