/*
 * Translates between stored key codes and X keysyms, with Qt key values as the step in between.
 * keysym() and fromKeysym() share the same two tables and compute digits, letters and function
 * keys by offset, so a table change affects both directions. Keypad keys are handled apart because
 * they share Qt values with the main keys.
 */
#include "Platform/VirtualKeys.h"

#include "Foundation/KeyCodes.h"

#include <Qt>

#include <array>

namespace tovi::VirtualKeys {

namespace {

struct Named
{
    int qt;
    std::uint32_t keysym;
};

// Keys whose keysym is not their Latin-1 character.
constexpr std::array named{
    Named{Qt::Key_Return, 0xff0d},    Named{Qt::Key_Tab, 0xff09},    Named{Qt::Key_Backtab, 0xfe20},
    Named{Qt::Key_Backspace, 0xff08}, Named{Qt::Key_Escape, 0xff1b}, Named{Qt::Key_Delete, 0xffff},
    Named{Qt::Key_Insert, 0xff63},    Named{Qt::Key_Help, 0xff6a},   Named{Qt::Key_Home, 0xff50},
    Named{Qt::Key_End, 0xff57},       Named{Qt::Key_PageUp, 0xff55}, Named{Qt::Key_PageDown, 0xff56},
    Named{Qt::Key_Left, 0xff51},      Named{Qt::Key_Up, 0xff52},     Named{Qt::Key_Right, 0xff53},
    Named{Qt::Key_Down, 0xff54},
};

// The keypad: its keys have keysyms of their own.
constexpr std::array keypad{
    Named{Qt::Key_Enter, 0xff8d}, Named{Qt::Key_Clear, 0xff0b}, Named{Qt::Key_Asterisk, 0xffaa},
    Named{Qt::Key_Plus, 0xffab},  Named{Qt::Key_Minus, 0xffad}, Named{Qt::Key_Period, 0xffae},
    Named{Qt::Key_Slash, 0xffaf}, Named{Qt::Key_Equal, 0xffbd}, Named{Qt::Key_Comma, 0xffac},
};

constexpr std::uint32_t keypadZero = 0xffb0;
constexpr std::uint32_t f1 = 0xffbe;

} // namespace

std::optional<std::uint32_t> keysym(std::uint32_t code)
{
    const std::optional<int> qt = KeyCodes::toQtKey(code);
    if (!qt)
        return std::nullopt;
    // Must come first: Qt::Key_7 alone doesn't tell the keypad from the main row. Keypad 7 gives
    // 0xffb0 + 7 = 0xffb7, the main key 0x37. A keypad key outside the table gives nothing instead
    // of falling through to the main keys.
    if (KeyCodes::isKeypad(code)) {
        if (*qt >= Qt::Key_0 && *qt <= Qt::Key_9)
            return keypadZero + std::uint32_t(*qt - Qt::Key_0);
        for (const Named &k : keypad) {
            if (k.qt == *qt)
                return k.keysym;
        }
        return std::nullopt;
    }
    for (const Named &k : named) {
        if (k.qt == *qt)
            return k.keysym;
    }
    // Function keys are consecutive in both encodings: F5 is 0xffbe + 4 = 0xffc2.
    if (*qt >= Qt::Key_F1 && *qt <= Qt::Key_F35)
        return f1 + std::uint32_t(*qt - Qt::Key_F1);
    // Qt's letter values are the capitals, so this must precede the printable range below, which
    // would return 'A' (0x41) for the A key instead of 'a' (0x61).
    if (*qt >= Qt::Key_A && *qt <= Qt::Key_Z)
        return std::uint32_t(*qt - Qt::Key_A) + 'a';
    if (*qt >= 0x20 && *qt <= 0x7e)
        return std::uint32_t(*qt);
    return std::nullopt;
}

std::optional<std::uint32_t> fromKeysym(std::uint32_t sym)
{
    // The true passed here and for the table below asks for the keypad's code, not that of the
    // main key with the same Qt value.
    if (sym >= keypadZero && sym <= keypadZero + 9)
        return KeyCodes::fromQtKey(Qt::Key_0 + int(sym - keypadZero), true);
    for (const Named &k : keypad) {
        if (k.keysym == sym)
            return KeyCodes::fromQtKey(k.qt, true);
    }
    for (const Named &k : named) {
        if (k.keysym == sym)
            return KeyCodes::fromQtKey(k.qt);
    }
    if (sym >= f1 && sym < f1 + 35)
        return KeyCodes::fromQtKey(Qt::Key_F1 + int(sym - f1));
    if (sym >= 'a' && sym <= 'z')
        return KeyCodes::fromQtKey(Qt::Key_A + int(sym - 'a'));
    // Capital letters arrive here too, since their keysyms equal Qt's letter values.
    if (sym >= 0x20 && sym <= 0x7e)
        return KeyCodes::fromQtKey(int(sym));
    return std::nullopt;
}

} // namespace tovi::VirtualKeys
