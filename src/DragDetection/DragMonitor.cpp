/*
 * Turns the global button and key state into wheel events during a drag. A left press, or an input
 * change noticed while the button is down, starts following; each turn then runs one poll() and
 * either plans the next turn or, once the button is up, clears the state of the press. poll()
 * feeds the modifiers to the chord and, while a wheel is active, leaves arrows and Return to
 * pollWheelKeys(). The polling code uses m_input unchecked, so it may run only after start() has
 * succeeded.
 */
#include "DragDetection/DragMonitor.h"

#include "Platform/Platform.h"
#include "Platform/VirtualKeys.h"

namespace tovi {

const QSet<std::uint32_t> &DragMonitor::wheelKeyCodes()
{
    static const QSet<std::uint32_t> codes{VirtualKeys::leftArrow, VirtualKeys::rightArrow, VirtualKeys::upArrow,
                                           VirtualKeys::downArrow, VirtualKeys::returnKey,  VirtualKeys::keypadEnter,
                                           VirtualKeys::escape};
    return codes;
}

DragMonitor::DragMonitor(Platform &platform, TaskScheduler &scheduler, Triggers triggers)
    : m_platform(platform)
    , m_scheduler(scheduler)
    , m_triggers(std::move(triggers))
{
    resetPress();
}

DragMonitor::~DragMonitor()
{
    // The task and both callbacks capture this, and m_input is not owned here, so they are
    // detached before the members go.
    m_followTask.cancel();
    if (m_input) {
        m_input->onLeftButtonPressed = nullptr;
        m_input->onInputChanged = nullptr;
    }
}

bool DragMonitor::start()
{
    if (m_started)
        return true;
    m_input = m_platform.globalInput();
    if (!m_input)
        return false;
    m_started = true;
    // poll() ignores drags until the serial differs from this one.
    m_serialBeforeDrag = m_input->dragSerial();
    m_input->onLeftButtonPressed = [this] { followPress(); };
    m_input->onInputChanged = [this] {
        if (m_following)
            sampleNow();
        else
            followPressIfHeld();
    };
    return true;
}

bool DragMonitor::takesWheelKey(std::uint32_t code) const
{
    // Escape and a confirm leave m_ownsWheelKeys set, so these keys still belong to the wheel
    // until the button is released.
    return m_following && m_ownsWheelKeys && wheelKeyCodes().contains(code);
}

void DragMonitor::resetPress()
{
    m_activeWheel.reset();
    m_chord = ModifierChord{};
    m_chord.settleDelay = chordSettleDelay;
    m_clockwiseKey = KeyRepeat{};
    m_counterClockwiseKey = KeyRepeat{};
    m_wasReturnDown = false;
    m_didConfirm = false;
    m_ownsWheelKeys = false;
    m_keysPressed.clear();
}

void DragMonitor::followPress()
{
    if (m_following)
        return;
    resetPress();
    m_following = true;
    m_fastTurn = true;
    // The first turn has no delay but comes from the scheduler, not from inside the input
    // callback.
    m_followTask.start(m_scheduler, Duration::zero(), [this] { loopTurn(); });
}

void DragMonitor::followPressIfHeld()
{
    if (m_following || !m_input || !m_input->leftButtonDown())
        return;
    followPress();
}

void DragMonitor::loopTurn()
{
    if (!poll()) {
        endFollowing();
        return;
    }
    scheduleTurn();
}

void DragMonitor::sampleNow()
{
    if (!poll()) {
        endFollowing();
        return;
    }
    scheduleTurn();
}

bool DragMonitor::isTimingKeys() const
{
    if (m_input->modifiers() & ModifierBits::chordMask)
        return true;
    for (const std::uint32_t arrow :
         {VirtualKeys::leftArrow, VirtualKeys::rightArrow, VirtualKeys::upArrow, VirtualKeys::downArrow}) {
        if (m_input->isKeyDown(arrow))
            return true;
    }
    return false;
}

void DragMonitor::scheduleTurn()
{
    const bool fast = isTimingKeys();
    // A pending turn of the right pace is kept, so a burst of key changes cannot keep pushing it
    // back. A change of pace replaces it: a modifier pressed during a 100 ms wait brings the next
    // sample within 16 ms.
    if (m_followTask.isPending() && fast == m_fastTurn)
        return;
    m_fastTurn = fast;
    m_followTask.start(m_scheduler, fast ? pollInterval : idlePollInterval, [this] { loopTurn(); });
}

void DragMonitor::endFollowing()
{
    // sampleNow() can get here while a turn is still pending.
    m_followTask.cancel();
    m_following = false;
    resetPress();
    // Taken at release, so that the finished drag is not mistaken for a new one at the next press.
    m_serialBeforeDrag = m_input->dragSerial();
}

bool DragMonitor::isKeyDown(std::uint32_t code) const
{
    // The first set catches a tap that went down and up between two samples.
    return m_keysPressed.contains(code) || m_input->isKeyDown(code);
}

bool DragMonitor::poll()
{
    m_keysPressed += m_input->takeKeysPressed();
    // Every exit goes through here, so a recorded tap counts for one sample only.
    const auto finish = [this](bool buttonDown) {
        m_keysPressed.clear();
        return buttonDown;
    };
    if (!m_input->leftButtonDown()) {
        // After Escape no wheel is active, so the end is not announced a second time.
        if (m_activeWheel && onDragEnded)
            onDragEnded();
        return finish(false);
    }
    // A file drag: a drag began since the last release and it may carry files.
    if (m_input->dragSerial() == m_serialBeforeDrag || m_input->dragOffer().files == DragOffer::Files::none)
        return finish(true);

    const Instant now = m_scheduler.now();
    // Tested before m_didConfirm, so Escape still closes the wheel after a confirm.
    if (m_activeWheel && isKeyDown(VirtualKeys::escape)) {
        // The chord keeps its state: the same chord does not reopen the wheel until released.
        if (onDragEnded)
            onDragEnded();
        m_activeWheel.reset();
        m_clockwiseKey = KeyRepeat{};
        m_counterClockwiseKey = KeyRepeat{};
        return finish(true);
    }
    // Once confirmed, the rest of the press takes no steps, no second confirm and no new chord.
    if (m_didConfirm)
        return finish(true);
    if (m_activeWheel) {
        pollWheelKeys(now);
        if (m_didConfirm)
            return finish(true);
    }
    if (const std::optional<ModifierFlags> chord = m_chord.update(m_input->modifiers(), now)) {
        // The triggers are fetched again for each reported chord; without a source the map is
        // empty and nothing matches.
        const TriggerMatcher matcher{m_triggers ? m_triggers() : std::map<WheelKind, ModifierFlags>{}};
        const std::optional<WheelKind> kind = matcher.wheel(*chord);
        // The chord is sampled while a wheel is open too, so another wheel's chord switches to
        // that wheel, without onDragEnded in between.
        if (kind && (!m_activeWheel || *m_activeWheel != *kind)) {
            m_activeWheel = kind;
            m_ownsWheelKeys = true;
            if (onTrigger)
                onTrigger(*kind, m_platform.pointerPosition(), m_input->dragOffer());
        }
    }
    return finish(true);
}

void DragMonitor::pollWheelKeys(Instant now)
{
    bool clockwise = isKeyDown(VirtualKeys::rightArrow) || isKeyDown(VirtualKeys::downArrow);
    bool counterClockwise = isKeyDown(VirtualKeys::leftArrow) || isKeyDown(VirtualKeys::upArrow);
    if (m_input->modifiers() & (ModifierBits::control | ModifierBits::command)) {
        if ((clockwise || counterClockwise) && onArrowsBlocked)
            onArrowsBlocked();
        // This also resets both repeats below: when Control is let go with an arrow still held,
        // the arrow steps at once, like a fresh press.
        clockwise = counterClockwise = false;
    }
    // update() stands first so that the repeat clock advances even with no onStep set.
    if (m_clockwiseKey.update(clockwise, now) && onStep)
        onStep(WheelStepDirection::clockwise);
    if (m_counterClockwiseKey.update(counterClockwise, now) && onStep)
        onStep(WheelStepDirection::counterClockwise);

    const bool returnDown = isKeyDown(VirtualKeys::returnKey) || isKeyDown(VirtualKeys::keypadEnter);
    // Only the change from up to down confirms. If onConfirm returns false, Return must be
    // released before it can try again.
    if (returnDown && !m_wasReturnDown && onConfirm) {
        const DragOffer offer = m_input->dragOffer();
        if (onConfirm(offer.paths))
            m_didConfirm = true;
    }
    m_wasReturnDown = returnDown;
}

} // namespace tovi
