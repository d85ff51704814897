// The blur-behind hint as the window manager reads it from the server.
#include "Platform/x11/X11BlurBehind.h"
#include "XServer.h"
#include "support/Installed.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <vector>

using namespace tovi;
using tovi::test::XServer;

namespace {

// The window's hint, or nothing when it has none.
std::optional<std::vector<std::uint32_t>> hint(XServer &x, std::uint32_t window)
{
    xcb_connection_t *c = x.connection();
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, x.atom(X11BlurBehind::propertyName), XCB_ATOM_CARDINAL, 0, 1024), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<std::vector<std::uint32_t>> values;
    if (reply->type == XCB_ATOM_CARDINAL && reply->format == 32) {
        const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
        values.emplace(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

TEST(X11BlurBehind, SetsTheRectanglesAndWithdrawsThem)
{
    ASSERT_TRUE(test::installed({QStringLiteral("Xvfb")}));
    XServer x(false);
    if (!x.problem().isEmpty())
        FAIL() << "the X server did not start: " << x.problem().toStdString();
    xcb_connection_t *c = x.connection();
    const std::uint32_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    X11BlurBehind::set(c, window, {QRect(10, 20, 30, 40), QRect(), QRect(0, 0, 5, 6)});
    EXPECT_EQ(hint(x, window), (std::vector<std::uint32_t>{10, 20, 30, 40, 0, 0, 5, 6})) << "empty rectangles dropped";

    // No rectangles: no property at all (an empty one would blur the whole window).
    X11BlurBehind::set(c, window, {});
    EXPECT_EQ(hint(x, window), std::nullopt);

    // No connection or window: nothing, quietly.
    X11BlurBehind::set(nullptr, window, {QRect(0, 0, 1, 1)});
    X11BlurBehind::set(c, 0, {QRect(0, 0, 1, 1)});
    EXPECT_EQ(hint(x, window), std::nullopt);
}

} // namespace
