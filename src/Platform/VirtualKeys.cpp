#include "Platform/VirtualKeys.h"

#include <Qt>

#include <array>

namespace tovi::VirtualKeys {

namespace {

struct Key
{
    std::uint32_t code;
    std::uint32_t keysym; // X11 keysym
    int qt;               // Qt::Key
};

// Letters, digits and punctuation by US position; then the named keys.
constexpr std::array keys{
    Key{0, 'a', Qt::Key_A},           Key{1, 's', Qt::Key_S},           Key{2, 'd', Qt::Key_D},
    Key{3, 'f', Qt::Key_F},           Key{4, 'h', Qt::Key_H},           Key{5, 'g', Qt::Key_G},
    Key{6, 'z', Qt::Key_Z},           Key{7, 'x', Qt::Key_X},           Key{8, 'c', Qt::Key_C},
    Key{9, 'v', Qt::Key_V},           Key{11, 'b', Qt::Key_B},          Key{12, 'q', Qt::Key_Q},
    Key{13, 'w', Qt::Key_W},          Key{14, 'e', Qt::Key_E},          Key{15, 'r', Qt::Key_R},
    Key{16, 'y', Qt::Key_Y},          Key{17, 't', Qt::Key_T},          Key{18, '1', Qt::Key_1},
    Key{19, '2', Qt::Key_2},          Key{20, '3', Qt::Key_3},          Key{21, '4', Qt::Key_4},
    Key{22, '6', Qt::Key_6},          Key{23, '5', Qt::Key_5},          Key{24, '=', Qt::Key_Equal},
    Key{25, '9', Qt::Key_9},          Key{26, '7', Qt::Key_7},          Key{27, '-', Qt::Key_Minus},
    Key{28, '8', Qt::Key_8},          Key{29, '0', Qt::Key_0},          Key{30, ']', Qt::Key_BracketRight},
    Key{31, 'o', Qt::Key_O},          Key{32, 'u', Qt::Key_U},          Key{33, '[', Qt::Key_BracketLeft},
    Key{34, 'i', Qt::Key_I},          Key{35, 'p', Qt::Key_P},          Key{36, 0xff0d, Qt::Key_Return},
    Key{37, 'l', Qt::Key_L},          Key{38, 'j', Qt::Key_J},          Key{39, '\'', Qt::Key_Apostrophe},
    Key{40, 'k', Qt::Key_K},          Key{41, ';', Qt::Key_Semicolon},  Key{42, '\\', Qt::Key_Backslash},
    Key{43, ',', Qt::Key_Comma},      Key{44, '/', Qt::Key_Slash},      Key{45, 'n', Qt::Key_N},
    Key{46, 'm', Qt::Key_M},          Key{47, '.', Qt::Key_Period},     Key{48, 0xff09, Qt::Key_Tab},
    Key{49, ' ', Qt::Key_Space},      Key{50, '`', Qt::Key_QuoteLeft},  Key{51, 0xff08, Qt::Key_Backspace},
    Key{53, 0xff1b, Qt::Key_Escape},  Key{76, 0xff8d, Qt::Key_Enter},   Key{96, 0xffc2, Qt::Key_F5},
    Key{97, 0xffc3, Qt::Key_F6},      Key{98, 0xffc4, Qt::Key_F7},      Key{99, 0xffc0, Qt::Key_F3},
    Key{100, 0xffc5, Qt::Key_F8},     Key{101, 0xffc6, Qt::Key_F9},     Key{103, 0xffc8, Qt::Key_F11},
    Key{109, 0xffc7, Qt::Key_F10},    Key{111, 0xffc9, Qt::Key_F12},    Key{115, 0xff50, Qt::Key_Home},
    Key{116, 0xff55, Qt::Key_PageUp}, Key{117, 0xffff, Qt::Key_Delete}, Key{118, 0xffc1, Qt::Key_F4},
    Key{119, 0xff57, Qt::Key_End},    Key{120, 0xffbf, Qt::Key_F2},     Key{121, 0xff56, Qt::Key_PageDown},
    Key{122, 0xffbe, Qt::Key_F1},     Key{123, 0xff51, Qt::Key_Left},   Key{124, 0xff53, Qt::Key_Right},
    Key{125, 0xff54, Qt::Key_Down},   Key{126, 0xff52, Qt::Key_Up},
};

} // namespace

std::optional<std::uint32_t> keysym(std::uint32_t code)
{
    for (const Key &key : keys) {
        if (key.code == code)
            return key.keysym;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> fromKeysym(std::uint32_t sym)
{
    if (sym >= 'A' && sym <= 'Z')
        sym += 'a' - 'A';
    // The keypad's Return is its Enter; the tab key with Shift sends ISO_Left_Tab.
    if (sym == 0xfe20)
        sym = 0xff09;
    for (const Key &key : keys) {
        if (key.keysym == sym)
            return key.code;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> fromQtKey(int qtKey)
{
    if (qtKey == Qt::Key_Backtab)
        qtKey = Qt::Key_Tab;
    for (const Key &key : keys) {
        if (key.qt == qtKey)
            return key.code;
    }
    return std::nullopt;
}

std::optional<int> qtKey(std::uint32_t code)
{
    for (const Key &key : keys) {
        if (key.code == code)
            return key.qt;
    }
    return std::nullopt;
}

} // namespace tovi::VirtualKeys
