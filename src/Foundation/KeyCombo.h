#pragma once

#include <QChar>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace tovi {

// The four keys a chord can use, in the order they are spelled.
enum class TriggerKey { control, option, shift, command };

namespace TriggerKeys {

inline constexpr std::uint64_t shiftBit = 0x20000;
inline constexpr std::uint64_t controlBit = 0x40000;
inline constexpr std::uint64_t optionBit = 0x80000;   // Alt
inline constexpr std::uint64_t commandBit = 0x100000; // Super
// The four chord keys together.
inline constexpr std::uint64_t chordMask = 0x1E0000;
// The keys a global shortcut needs one of: Control, Alt, Super.
inline constexpr std::uint64_t shortcutMask = 0x1C0000;

// control, option, shift, command.
const QList<TriggerKey> &all();
std::uint64_t flag(TriggerKey key);
// How the key is written in chords: "Ctrl", "Alt", "Shift", "Super".
QString symbol(TriggerKey key);
// Its name for help texts: "Control", "Alt", "Shift", "Super".
QString name(TriggerKey key);
// The keys present, in order, joined with "+" ("Alt+Shift"); other bits ignored.
QString describe(std::uint64_t flags);

} // namespace TriggerKeys

// The global shortcut as a value. Key codes and modifier bits are kept in the
// stored encoding (virtual key code 49 is Space; Shift 0x20000, Control
// 0x40000, Alt 0x80000, Super 0x100000); the platform backend maps them.
struct KeyCombo
{
    std::uint32_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
    QString keyName; // as shown: "Space", "F5", "↩", "K"

    bool operator==(const KeyCombo &) const = default;

    // Control+Alt+Space.
    static KeyCombo defaultShortcut();

    // A key press: the key's virtual code, the modifiers among Shift, Control,
    // Alt and Super (others dropped), and the key's name: the fixed name of
    // special keys, else the unshifted key's character in upper case, else its
    // Qt name, else "?". Nothing for a key without a code (a modifier alone).
    static std::optional<KeyCombo> fromKeyPress(int qtKey, Qt::KeyboardModifiers modifiers, bool keypad = false);

    // The fixed names of special keys (Return, Tab, Space, arrows, F1–F12 …), or nothing.
    static std::optional<QString> name(std::uint32_t keyCode);

    // The modifier keys present, then the key name ("Space" localized):
    // "Ctrl+Alt+Space".
    QString displayString() const;
    // Return, Tab and Space by key code, else a one-character name in lower case.
    std::optional<QChar> keyEquivalent() const;

    // The stored JSON form: "keyCode", "modifierFlags", "keyName".
    QJsonObject toJson() const;
    // All three members are required and of their type: "keyCode" a whole
    // number within 0 … 2³²−1, "modifierFlags" within 0 … 2⁶⁴−1.
    static std::optional<KeyCombo> fromJson(const QJsonObject &object);
    // Compact JSON text of toJson().
    QString jsonText() const;
    // nullopt when the text is not the JSON object of a combination.
    static std::optional<KeyCombo> fromJsonText(const QString &text);
};

} // namespace tovi
