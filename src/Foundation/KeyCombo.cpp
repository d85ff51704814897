/*
 * Turns key presses and stored JSON into a shortcut made of a virtual key code, modifier bits and
 * a key name, and turns that back into display text and JSON. A press is mapped to its code first
 * and then named, from a fixed table or from the Qt key. The name is stored with the shortcut, so
 * displaying it needs no key lookup. Reading JSON gives either a complete shortcut or nothing.
 */
#include "Foundation/KeyCombo.h"

#include "Foundation/KeyCodes.h"
#include "Foundation/Localized.h"
#include "Foundation/ModifierFlags.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QKeySequence>

#include <cmath>

namespace tovi {

namespace TriggerKeys {

// describe() follows this order, so the labels come out the same however the bits were gathered.
const QList<TriggerKey> &all()
{
    static const QList<TriggerKey> keys{TriggerKey::control, TriggerKey::option, TriggerKey::shift,
                                        TriggerKey::command};
    return keys;
}

std::uint64_t flag(TriggerKey key)
{
    switch (key) {
    case TriggerKey::control:
        return controlBit;
    case TriggerKey::option:
        return optionBit;
    case TriggerKey::shift:
        return shiftBit;
    case TriggerKey::command:
        return commandBit;
    }
    return 0;
}

QString symbol(TriggerKey key)
{
    switch (key) {
    case TriggerKey::control:
        return QStringLiteral("Ctrl");
    case TriggerKey::option:
        return QStringLiteral("Alt");
    case TriggerKey::shift:
        return QStringLiteral("Shift");
    case TriggerKey::command:
        return QStringLiteral("Super");
    }
    return {};
}

QString name(TriggerKey key)
{
    return key == TriggerKey::control ? QStringLiteral("Control") : symbol(key);
}

// Bits other than the four modifiers are ignored. With none of them set the result is empty, which
// displayString() uses to leave out the plus sign.
QString describe(std::uint64_t flags)
{
    QStringList parts;
    for (TriggerKey key : all()) {
        if (flags & flag(key))
            parts.append(symbol(key));
    }
    return parts.join(u'+');
}

} // namespace TriggerKeys

namespace {

// A whole JSON number within 0 … max.
std::optional<std::uint64_t> unsignedValue(const QJsonValue &value, double max)
{
    if (!value.isDouble())
        return std::nullopt;
    // -1 stands for a number that is fractional or does not fit qint64; negative numbers also fail
    // the test below and are turned away by the range check on the double.
    const qint64 whole = value.toInteger(-1);
    if (whole >= 0)
        return double(whole) <= max ? std::optional<std::uint64_t>(std::uint64_t(whole)) : std::nullopt;
    // Beyond qint64 the parser keeps a double.
    const double d = value.toDouble();
    // The lower bound rejects the fractions and negatives that fell through. The strict upper
    // bound is 2^64: the largest 64-bit value passed as `max` rounds up to exactly that as a
    // double, so `d > max` alone would let 2^64 reach a cast that cannot hold it.
    if (!std::isfinite(d) || d < 9.2e18 || d >= 18446744073709551616.0 || d > max || std::trunc(d) != d)
        return std::nullopt;
    return std::uint64_t(d);
}

} // namespace

KeyCombo KeyCombo::defaultShortcut()
{
    // The name is stored in English whatever the language; displayString() recognizes it and
    // translates it for showing.
    return {49, TriggerKeys::controlBit | TriggerKeys::optionBit, QStringLiteral("Space")};
}

std::optional<KeyCombo> KeyCombo::fromKeyPress(int qtKey, Qt::KeyboardModifiers modifiers, bool keypad)
{
    // Without a virtual key code there is nothing to store, so the press yields no shortcut.
    const std::optional<std::uint32_t> code = KeyCodes::fromQtKey(qtKey, keypad);
    if (!code)
        return std::nullopt;
    // Modifier bits outside the chord mask are dropped, so they neither get stored nor make two
    // equal chords differ.
    const std::uint64_t flags = ModifierBits::fromQt(modifiers) & TriggerKeys::chordMask;
    if (const std::optional<QString> fixed = name(*code))
        return KeyCombo{*code, flags, *fixed};
    // The name of the key as it is without Shift: "1" for Shift+1.
    const int base = KeyCodes::toQtKey(*code).value_or(qtKey);
    QString keyName;
    // From 0x21 to 0x7e Qt's key values equal the ASCII characters, so 0x41 is simply "A". Other
    // keys get their name from QKeySequence.
    if (base >= 0x21 && base <= 0x7e)
        keyName = QString(QChar(base)).toUpper();
    else
        keyName = QKeySequence(base).toString(QKeySequence::PortableText);
    // An empty name would leave the display text ending in a bare plus sign, as in "Ctrl+".
    return KeyCombo{*code, flags, keyName.isEmpty() ? QStringLiteral("?") : keyName};
}

// Covers keys with a fixed name; nullopt tells fromKeyPress() to derive one from the Qt key. The
// function keys' codes do not run in order (F3 is 99, F4 is 118), so each needs its own case.
std::optional<QString> KeyCombo::name(std::uint32_t keyCode)
{
    switch (keyCode) {
    case 36:
        return QStringLiteral("↩");
    case 48:
        return QStringLiteral("⇥");
    case 49:
        return QStringLiteral("Space");
    case 51:
        return QStringLiteral("⌫");
    case 53:
        return QStringLiteral("⎋");
    case 96:
        return QStringLiteral("F5");
    case 97:
        return QStringLiteral("F6");
    case 98:
        return QStringLiteral("F7");
    case 99:
        return QStringLiteral("F3");
    case 100:
        return QStringLiteral("F8");
    case 101:
        return QStringLiteral("F9");
    case 103:
        return QStringLiteral("F11");
    case 109:
        return QStringLiteral("F10");
    case 111:
        return QStringLiteral("F12");
    case 117:
        return QStringLiteral("⌦");
    case 118:
        return QStringLiteral("F4");
    case 120:
        return QStringLiteral("F2");
    case 122:
        return QStringLiteral("F1");
    case 123:
        return QStringLiteral("←");
    case 124:
        return QStringLiteral("→");
    case 125:
        return QStringLiteral("↓");
    case 126:
        return QStringLiteral("↑");
    default:
        return std::nullopt;
    }
}

QString KeyCombo::displayString() const
{
    const QString key = keyName == u"Space" ? tr("Space") : keyName;
    const QString modifiers = TriggerKeys::describe(modifierFlags);
    // The default shortcut reads "Ctrl+Alt+Space" where Space is left untranslated.
    return modifiers.isEmpty() ? key : modifiers + u'+' + key;
}

std::optional<QChar> KeyCombo::keyEquivalent() const
{
    switch (keyCode) {
    case 36:
        return QChar(u'\r');
    case 48:
        return QChar(u'\t');
    case 49:
        return QChar(u' ');
    default:
        break;
    }
    // A one-character name is its own equivalent in lower case: "K" gives 'k'. Longer names such
    // as "F5" give nothing.
    if (keyName.size() == 1)
        return keyName.toLower().at(0);
    return std::nullopt;
}

QJsonObject KeyCombo::toJson() const
{
    // Flags up to 2^63 - 1 are written exactly. Larger ones become a double with 53 significant
    // bits, which unsignedValue() reads back through its branch for doubles.
    return {
        {QStringLiteral("keyCode"), qint64(keyCode)},
        // Beyond qint64 the bits go out as a plain number.
        {QStringLiteral("modifierFlags"), modifierFlags <= std::uint64_t(std::numeric_limits<qint64>::max())
                                              ? QJsonValue(qint64(modifierFlags))
                                              : QJsonValue(double(modifierFlags))},
        {QStringLiteral("keyName"), keyName},
    };
}

std::optional<KeyCombo> KeyCombo::fromJson(const QJsonObject &object)
{
    // The limit is the largest 32-bit value, so the narrowing cast below loses nothing.
    const std::optional<std::uint64_t> code = unsignedValue(object.value(QLatin1String("keyCode")), 4294967295.0);
    const std::optional<std::uint64_t> flags =
        unsignedValue(object.value(QLatin1String("modifierFlags")), 18446744073709551615.0);
    const QJsonValue name = object.value(QLatin1String("keyName"));
    // One missing or malformed field rejects the whole object; no default is filled in.
    if (!code || !flags || !name.isString())
        return std::nullopt;
    // The flags are kept as stored, without the mask that fromKeyPress() applies.
    return KeyCombo{std::uint32_t(*code), *flags, name.toString()};
}

QString KeyCombo::jsonText() const
{
    return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
}

std::optional<KeyCombo> KeyCombo::fromJsonText(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Text that does not parse gives a null document, so syntax errors end here along with arrays.
    if (!document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

} // namespace tovi
