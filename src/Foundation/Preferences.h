#pragma once

#include "Foundation/KeyCombo.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/WheelKind.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>

namespace tovi {

class Defaults;

// The user's choices that are not the kit's: each wheel's modifier chord, the
// global shortcut and the conversion settings. Read once when made, written
// back at every change. GUI thread only.
class Preferences : public QObject
{
    Q_OBJECT

public:
    explicit Preferences(Defaults &defaults, QObject *parent = nullptr);

    // Over the standard defaults, made on first use.
    static Preferences &shared();

    Defaults &defaults() const { return m_defaults; }

    // The chord of each wheel, in the stored bits; both kinds always present.
    const std::map<WheelKind, std::uint32_t> &triggers() const { return m_triggers; }
    std::uint32_t trigger(WheelKind kind) const;
    // Replaces the chords without storing them; signals only a difference.
    void setTriggers(const std::map<WheelKind, std::uint32_t> &triggers);
    // Sets one chord and stores its bits as they are.
    void setTrigger(std::uint32_t flags, WheelKind kind);
    // The wheels whose chord equals another wheel's.
    QList<WheelKind> conflictingWheels() const;

    // None: the shortcut is off.
    const std::optional<KeyCombo> &openWheelShortcut() const { return m_shortcut; }
    // Always stores; signals only a difference.
    void setOpenWheelShortcut(const std::optional<KeyCombo> &shortcut);

    const OutputSettings &output() const { return m_output; }
    // Always stores; signals only a difference.
    void setOutput(const OutputSettings &output);

    // Shift for Convert, Shift+Alt for Tools.
    static std::uint32_t defaultTrigger(WheelKind kind);
    // The defaults key of a wheel's chord.
    static QString triggerKey(WheelKind kind);

    // Stored text → shortcut: missing gives the default, "off" none, anything
    // unreadable or without Control, Alt or Super the default.
    static std::optional<KeyCombo> decode(const std::optional<QString> &text);
    // "off" or the compact JSON of the combination.
    static QString encode(const std::optional<KeyCombo> &combo);

    static inline const QString shortcutKey = QStringLiteral("openWheelShortcut");
    static inline const QString outputKey = QStringLiteral("outputSettings");

Q_SIGNALS:
    void triggersChanged();
    void openWheelShortcutChanged();
    void outputChanged();

private:
    Defaults &m_defaults;
    std::map<WheelKind, std::uint32_t> m_triggers;
    std::optional<KeyCombo> m_shortcut;
    OutputSettings m_output;
};

} // namespace tovi
