#include "Foundation/KeyCodes.h"
#include "Foundation/KeyCombo.h"

#include <QKeySequence>

#include <gtest/gtest.h>

using namespace tovi;

// A key press becomes the stored combination: the code of the unshifted key,
// only the four chord modifiers, and the key's name.
TEST(KeyCombo, FromKeyPress)
{
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool keypad;
        std::uint32_t code;
        std::uint64_t flags;
        const char *name;
    };
    const Case cases[] = {
        {Qt::Key_K, Qt::MetaModifier | Qt::AltModifier, false, 40, 0x180000, "K"},
        {Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, false, 49, 0xC0000, "Space"},
        {Qt::Key_F5, Qt::ControlModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier, false, 96, 0x40000, "F5"},
        // Shift+1 arrives as "!": the key is still 1.
        {Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier, false, 18, 0x60000, "1"},
        {Qt::Key_Return, Qt::ControlModifier, false, 36, 0x40000, "↩"},
        {Qt::Key_Backtab, Qt::ShiftModifier | Qt::AltModifier, false, 48, 0xA0000, "⇥"},
        {Qt::Key_Escape, Qt::NoModifier, false, 53, 0, "⎋"},
        {Qt::Key_Enter, Qt::ControlModifier, true, 76, 0x40000, "Enter"},
        {Qt::Key_5, Qt::ControlModifier, true, 87, 0x40000, "5"},
        {Qt::Key_Home, Qt::AltModifier, false, 115, 0x80000, "Home"},
        {Qt::Key_A, Qt::ControlModifier, false, 0, 0x40000, "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        const std::optional<KeyCombo> combo = KeyCombo::fromKeyPress(c.key, c.modifiers, c.keypad);
        ASSERT_TRUE(combo);
        EXPECT_EQ(combo->keyCode, c.code);
        EXPECT_EQ(combo->modifierFlags, c.flags);
        EXPECT_EQ(combo->keyName, QString::fromUtf8(c.name));
    }
    // A modifier alone, or a key the encoding has no code for, is no shortcut.
    for (int key : {int(Qt::Key_Control), int(Qt::Key_Shift), int(Qt::Key_Meta), int(Qt::Key_VolumeUp)})
        EXPECT_FALSE(KeyCombo::fromKeyPress(key, Qt::ControlModifier));
}

// Every code the table gives back turns into the same code again, so a
// recorded shortcut can be grabbed as it was pressed.
TEST(KeyCodes, RoundTrip)
{
    for (std::uint32_t code = 0; code < 128; ++code) {
        const std::optional<int> key = KeyCodes::toQtKey(code);
        if (!key)
            continue;
        EXPECT_EQ(KeyCodes::fromQtKey(*key, KeyCodes::isKeypad(code)), code) << code;
    }
    EXPECT_EQ(KeyCodes::toQtKey(49), int(Qt::Key_Space));
    EXPECT_FALSE(KeyCodes::toQtKey(10));
    EXPECT_TRUE(KeyCodes::isKeypad(82));
    EXPECT_FALSE(KeyCodes::isKeypad(29));
}
