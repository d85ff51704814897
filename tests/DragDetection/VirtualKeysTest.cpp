#include "Platform/VirtualKeys.h"
#include "Foundation/KeyCodes.h"

#include <gtest/gtest.h>

using namespace tovi;

// Every stored code with a key maps to a keysym and back to itself, so a recorded
// shortcut can be grabbed and the keys of a drag are recognised.
TEST(VirtualKeys, StoredCodesRoundTripThroughKeysyms)
{
    int mapped = 0;
    for (std::uint32_t code = 0; code < 128; ++code) {
        if (!KeyCodes::toQtKey(code))
            continue;
        const std::optional<std::uint32_t> sym = VirtualKeys::keysym(code);
        ASSERT_TRUE(sym) << code;
        EXPECT_EQ(VirtualKeys::fromKeysym(*sym), code) << code;
        ++mapped;
    }
    EXPECT_GE(mapped, 100);
    struct Case
    {
        std::uint32_t code;
        std::uint32_t keysym;
    };
    for (const Case &c : {Case{49, ' '}, Case{0, 'a'}, Case{8, 'c'}, Case{36, 0xff0d}, Case{76, 0xff8d},
                          Case{53, 0xff1b}, Case{123, 0xff51}, Case{96, 0xffc2}, Case{82, 0xffb0}})
        EXPECT_EQ(VirtualKeys::keysym(c.code), c.keysym) << c.code;
    // Shifted symbols and capitals name the same key.
    EXPECT_EQ(VirtualKeys::fromKeysym('C'), 8u);
    EXPECT_EQ(VirtualKeys::fromKeysym('!'), 18u);
    EXPECT_EQ(VirtualKeys::fromKeysym(0xfe20), 48u);              // Shift+Tab
    EXPECT_EQ(VirtualKeys::fromKeysym(0x1008ff13), std::nullopt); // a media key
    EXPECT_EQ(VirtualKeys::keysym(10), std::nullopt);
}
