#pragma once

#include "DragDetection/KeyRepeat.h"
#include "DragDetection/ModifierChord.h"
#include "Foundation/TaskScheduler.h"
#include "Platform/GlobalInput.h"

#include <QPointF>
#include <QSet>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace tovi {

class Platform;

// Watches file drags that other applications own: follows each press of the left
// button, samples at once on every key change while it stays down, and between
// changes every 16 ms while a modifier or an arrow key is held (the chord's settle
// time and the arrows' repeat count on it), else every 100 ms. When the drag is a
// file drag and a modifier chord matches a wheel's trigger, it asks for that wheel
// at the pointer. While the wheel is open the arrow keys step its highlight, Return
// confirms and Escape closes it. No timer runs while the button is up. GUI thread only.
class DragMonitor
{
public:
    static constexpr Duration pollInterval = std::chrono::milliseconds(16);
    static constexpr Duration idlePollInterval = std::chrono::milliseconds(100);
    static constexpr Duration chordSettleDelay = std::chrono::milliseconds(70);

    // The keys a wheel opened by a drag takes: the arrows, Return, keypad Enter, Escape.
    static const QSet<std::uint32_t> &wheelKeyCodes();

    using Triggers = std::function<std::map<WheelKind, ModifierFlags>()>;
    DragMonitor(Platform &platform, TaskScheduler &scheduler, Triggers triggers);
    ~DragMonitor();
    DragMonitor(const DragMonitor &) = delete;
    DragMonitor &operator=(const DragMonitor &) = delete;

    // Open `kind` at `point` (logical screen coordinates) for what the drag offers.
    std::function<void(WheelKind kind, QPointF point, const DragOffer &offer)> onTrigger;
    // The drag ended, or Escape closed the wheel.
    std::function<void()> onDragEnded;
    std::function<void(WheelStepDirection direction)> onStep;
    // An arrow key went down while Control or Super was held.
    std::function<void()> onArrowsBlocked;
    // Return: run the highlighted wedge on the files; true when something ran.
    std::function<bool(const QStringList &paths)> onConfirm;

    // Starts watching; false when the session gives no global input (nothing is
    // watched then). Calling it again does nothing.
    bool start();
    bool isStarted() const { return m_started; }
    bool isFollowing() const { return m_following; }
    // Whether a key of our own windows belongs to the wheel opened by this drag.
    bool takesWheelKey(std::uint32_t code) const;

private:
    void followPress();
    void followPressIfHeld();
    void loopTurn();
    void sampleNow();
    // Plans the next sample: soon while a modifier or an arrow is held.
    void scheduleTurn();
    bool isTimingKeys() const;
    // One sample; false when the left button is up.
    bool poll();
    void pollWheelKeys(Instant now);
    bool isKeyDown(std::uint32_t code) const;
    void resetPress();
    void endFollowing();

    Platform &m_platform;
    GlobalInput *m_input = nullptr;
    TaskScheduler &m_scheduler;
    Triggers m_triggers;
    bool m_started = false;
    bool m_following = false;
    ScheduledTask m_followTask;
    bool m_fastTurn = false;
    std::uint64_t m_serialBeforeDrag = 0;

    std::optional<WheelKind> m_activeWheel;
    ModifierChord m_chord;
    KeyRepeat m_clockwiseKey;
    KeyRepeat m_counterClockwiseKey;
    bool m_wasReturnDown = false;
    bool m_didConfirm = false;
    bool m_ownsWheelKeys = false;
    QSet<std::uint32_t> m_keysPressed;
};

} // namespace tovi
