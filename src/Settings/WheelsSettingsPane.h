#pragma once

// The "wheels" tab: each wheel's chord during a drag (with a warning when two
// wheels share one) and the global shortcut that opens the wheel for the file
// manager's selection. Every change is stored at once.

#include "Foundation/KeyCombo.h"
#include "Foundation/WheelKind.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;

namespace tovi {

class Preferences;
class ShortcutRegistrar;
class ToviButton;
class ToviLabel;

// One key of a chord: its label, lit while the chord holds the key.
class KeyChip : public QAbstractButton
{
    Q_OBJECT
public:
    KeyChip(TriggerKey key, QWidget *parent = nullptr);
    TriggerKey key() const { return m_key; }
    bool isOn() const { return m_on; }
    void setOn(bool on);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    TriggerKey m_key;
    bool m_on = false;
};

// The four chips of one wheel's chord. The last lit chip cannot be turned off.
class TriggerPicker : public QWidget
{
    Q_OBJECT
public:
    TriggerPicker(Preferences &preferences, WheelKind kind, QWidget *parent = nullptr);
    // The chord shown: the stored one, or the wheel's default.
    std::uint32_t flags() const;
    KeyChip *chip(TriggerKey key) const;
    // Turns one key of the chord on or off (and stores the chord).
    void set(TriggerKey key, bool isOn);

private:
    void refresh();
    Preferences &m_preferences;
    WheelKind m_kind;
    QList<KeyChip *> m_chips;
};

// A wheel's row: its title, the conflict warning, the chips.
class TriggerRow : public QWidget
{
    Q_OBJECT
public:
    TriggerRow(Preferences &preferences, WheelKind kind, QWidget *parent = nullptr);
    TriggerPicker *picker() const { return m_picker; }
    // Shown while another wheel has the same chord.
    QLabel *warning() const;
    bool showsWarning() const;

private:
    void refresh();
    Preferences &m_preferences;
    WheelKind m_kind;
    ToviLabel *m_warning;
    TriggerPicker *m_picker;
};

// Records, resets or turns off the global shortcut. While recording the live
// registration is released, so the current shortcut reaches the recorder.
class ShortcutRecorder : public QWidget
{
    Q_OBJECT
public:
    ShortcutRecorder(Preferences &preferences, ShortcutRegistrar *registrar, QWidget *parent = nullptr);
    ~ShortcutRecorder() override;

    bool isRecording() const { return m_recording; }
    // The message under the buttons; empty when none.
    QString problem() const;
    ToviButton *mainButton() const { return m_main; }
    ToviButton *defaultButton() const { return m_default; }
    ToviButton *turnOffButton() const { return m_turnOff; }

    void startRecording();
    void stopRecording();
    void apply(const std::optional<KeyCombo> &combo);
    // A key press while recording (what the key monitor hands over).
    void handleKeyPress(int qtKey, Qt::KeyboardModifiers modifiers, bool keypad);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void setProblem(const QString &text);
    Preferences &m_preferences;
    ShortcutRegistrar *m_registrar;
    bool m_recording = false;
    bool m_monitoring = false;
    ToviButton *m_main;
    ToviButton *m_default;
    ToviButton *m_turnOff;
    ToviLabel *m_problem;
};

// The pane's content: the two sections.
class WheelsSettingsPane : public QWidget
{
    Q_OBJECT
public:
    WheelsSettingsPane(Preferences &preferences, ShortcutRegistrar *registrar, QWidget *parent = nullptr);
    TriggerRow *triggerRow(WheelKind kind) const;
    ShortcutRecorder *recorder() const { return m_recorder; }

private:
    QList<TriggerRow *> m_rows;
    ShortcutRecorder *m_recorder;
};

} // namespace tovi
