/*
 * Keeps the user's wheel chords, open-wheel shortcut and conversion settings in memory, on top of
 * a Defaults store. The constructor reads the stored values and replaces unusable chords and
 * shortcuts with defaults. Later reads come from the members. The setters compare with the old
 * value first, so the change signals report real differences only.
 */
#include "Foundation/Preferences.h"

#include "Foundation/Defaults.h"

namespace tovi {

Preferences::Preferences(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    for (WheelKind kind : WheelKinds::all()) {
        const qint64 stored = defaults.integer(triggerKey(kind));
        // A negative number or one with no bit inside chordMask ends as 0, which counts as no
        // chord: a stored -1 becomes 0 and the wheel gets defaultTrigger().
        const std::uint32_t chord = stored < 0 ? 0 : std::uint32_t(quint64(stored) & TriggerKeys::chordMask);
        m_triggers[kind] = chord != 0 ? chord : defaultTrigger(kind);
    }
    m_shortcut = decode(defaults.string(shortcutKey));
    m_output = OutputSettings::decode(defaults.string(outputKey));
}

Preferences &Preferences::shared()
{
    // Lives for the whole run.
    static Preferences *const instance = new Preferences(Defaults::standard());
    return *instance;
}

std::uint32_t Preferences::defaultTrigger(WheelKind kind)
{
    return kind == WheelKind::convert ? std::uint32_t(TriggerKeys::shiftBit)
                                      : std::uint32_t(TriggerKeys::shiftBit | TriggerKeys::optionBit);
}

QString Preferences::triggerKey(WheelKind kind)
{
    return kind == WheelKind::convert ? QStringLiteral("convertWheelTrigger") : QStringLiteral("toolsWheelTrigger");
}

std::uint32_t Preferences::trigger(WheelKind kind) const
{
    // setTriggers() accepts a map that lacks a kind, so a missing entry reads as the default
    // chord.
    const auto it = m_triggers.find(kind);
    return it == m_triggers.end() ? defaultTrigger(kind) : it->second;
}

void Preferences::setTriggers(const std::map<WheelKind, std::uint32_t> &triggers)
{
    if (triggers == m_triggers)
        return;
    m_triggers = triggers;
    Q_EMIT triggersChanged();
}

void Preferences::setTrigger(std::uint32_t flags, WheelKind kind)
{
    // Works on a copy so that setTriggers() can still compare it with the old map. The signal
    // therefore goes out before the new bits are stored.
    std::map<WheelKind, std::uint32_t> changed = m_triggers;
    changed[kind] = flags;
    setTriggers(changed);
    m_defaults.setInteger(triggerKey(kind), qint64(flags));
}

QList<WheelKind> Preferences::conflictingWheels() const
{
    QList<WheelKind> conflicting;
    for (WheelKind kind : WheelKinds::all()) {
        for (WheelKind other : WheelKinds::all()) {
            if (other != kind && trigger(other) == trigger(kind)) {
                conflicting.append(kind);
                // One match is enough; stopping here lists a wheel once. Two wheels with equal
                // chords both appear, in the order of WheelKinds::all().
                break;
            }
        }
    }
    return conflicting;
}

void Preferences::setOpenWheelShortcut(const std::optional<KeyCombo> &shortcut)
{
    // Compared before the assignment and signalled after storing, so a slot finds both the member
    // and the defaults up to date.
    const bool differs = shortcut != m_shortcut;
    m_shortcut = shortcut;
    m_defaults.setString(shortcutKey, encode(shortcut));
    if (differs)
        Q_EMIT openWheelShortcutChanged();
}

void Preferences::setOutput(const OutputSettings &output)
{
    const bool differs = output != m_output;
    m_output = output;
    m_defaults.setString(outputKey, output.stored());
    if (differs)
        Q_EMIT outputChanged();
}

std::optional<KeyCombo> Preferences::decode(const std::optional<QString> &text)
{
    if (!text)
        return KeyCombo::defaultShortcut();
    if (*text == u"off")
        return std::nullopt;
    const std::optional<KeyCombo> combo = KeyCombo::fromJsonText(*text);
    // A combination with only Shift, for instance, has no bit of shortcutMask and is replaced by
    // the default.
    if (!combo || (combo->modifierFlags & TriggerKeys::shortcutMask) == 0)
        return KeyCombo::defaultShortcut();
    return combo;
}

QString Preferences::encode(const std::optional<KeyCombo> &combo)
{
    return combo ? combo->jsonText() : QStringLiteral("off");
}

} // namespace tovi
