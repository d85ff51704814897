#include "DragDetection/DragMonitor.h"
#include "Foundation/TaskScheduler.h"
#include "Platform/VirtualKeys.h"
#include "Platform/fake/FakePlatform.h"

#include "support/QtPrint.h"

#include <gtest/gtest.h>

using namespace tovi;
using namespace std::chrono_literals;

namespace {

const DragOffer files{DragOffer::Files::some, {QStringLiteral("/tmp/a.png")}};

struct Trigger
{
    WheelKind kind;
    QPointF point;
    DragOffer offer;
    Duration at;
};

// The monitor over a fake desktop and a clock moved by hand, with every callback recorded.
class DragMonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        start = clock.now();
        monitor.onTrigger = [this](WheelKind kind, QPointF point, const DragOffer &offer) {
            triggers.push_back({kind, point, offer, clock.now() - start});
        };
        monitor.onDragEnded = [this] { ++ended; };
        monitor.onStep = [this](WheelStepDirection d) { steps.push_back({d, clock.now() - start}); };
        monitor.onArrowsBlocked = [this] { ++blocked; };
        monitor.onConfirm = [this](const QStringList &paths) {
            confirms.push_back(paths);
            return confirmSucceeds;
        };
        ASSERT_TRUE(monitor.start());
    }

    // A press, a new file drag, and the first sample.
    void beginFileDrag(DragOffer offer = files)
    {
        input().pressButton();
        input().beginDrag(std::move(offer));
        clock.advance(0ms);
    }
    void release()
    {
        input().button = false;
        input().onInputChanged();
    }
    // Holds the keys from now on; a change makes the monitor sample at once.
    void hold(ModifierFlags flags)
    {
        input().held = flags;
        input().onInputChanged();
    }
    void key(std::uint32_t code, bool down)
    {
        if (down) {
            input().keysDown.insert(code);
            input().keysPressed.insert(code);
        } else {
            input().keysDown.remove(code);
        }
        input().onInputChanged();
    }
    FakeGlobalInput &input() { return platform.input; }
    Duration elapsed() const { return clock.now() - start; }

    FakePlatform platform;
    ManualScheduler clock;
    std::map<WheelKind, ModifierFlags> bindings{{WheelKind::convert, ModifierBits::shift},
                                                {WheelKind::tools, ModifierBits::shift | ModifierBits::option}};
    DragMonitor monitor{platform, clock, [this] { return bindings; }};
    Instant start{};
    std::vector<Trigger> triggers;
    std::vector<std::pair<WheelStepDirection, Duration>> steps;
    std::vector<QStringList> confirms;
    bool confirmSucceeds = true;
    int ended = 0;
    int blocked = 0;
};

TEST_F(DragMonitorTest, NoTimerRunsWhileTheButtonIsUp)
{
    EXPECT_EQ(clock.pendingCount(), 0u);
    input().pressButton();
    EXPECT_TRUE(monitor.isFollowing());
    EXPECT_EQ(clock.pendingCount(), 1u);
    clock.advance(100ms);
    release();
    EXPECT_FALSE(monitor.isFollowing());
    EXPECT_EQ(clock.pendingCount(), 0u);
    // Without global input (Wayland) nothing starts.
    FakePlatform bare;
    bare.hasGlobalInput = false;
    DragMonitor off(bare, clock, {});
    EXPECT_FALSE(off.start());
}

// A held button alone is sampled every 100 ms; a held modifier or arrow key, whose
// settle time and repeat need it, every 16 ms; each key change at once.
TEST_F(DragMonitorTest, SamplesQuicklyOnlyWhileAModifierOrArrowIsHeld)
{
    const struct
    {
        const char *name;
        ModifierFlags held;
        std::uint32_t key; // 0: none
        int minSamples, maxSamples;
    } cases[] = {
        {"nothing held", 0, 0, 10, 12},
        {"Shift held", ModifierBits::shift, 0, 60, 64},
        {"Control held", ModifierBits::control, 0, 60, 64},
        {"an arrow held", 0, VirtualKeys::rightArrow, 60, 64},
        {"Space held", 0, VirtualKeys::space, 10, 12},
    };
    for (const auto &c : cases) {
        beginFileDrag();
        if (c.held)
            hold(c.held);
        if (c.key)
            key(c.key, true);
        input().samples = 0;
        clock.advance(1s);
        EXPECT_GE(input().samples, c.minSamples) << c.name;
        EXPECT_LE(input().samples, c.maxSamples) << c.name;
        // Letting go slows the sampling down again.
        hold(0);
        if (c.key)
            key(c.key, false);
        clock.advance(200ms);
        input().samples = 0;
        clock.advance(1s);
        EXPECT_LE(input().samples, 11) << c.name;
        release();
        EXPECT_EQ(clock.pendingCount(), 0u) << c.name;
    }
}

// Clicks, drags without files and presses without a new drag never open a wheel,
// whatever modifiers are held.
TEST_F(DragMonitorTest, OnlyNewFileDragsOpenAWheel)
{
    // A click with Shift held.
    input().held = ModifierBits::shift;
    input().pressButton();
    clock.advance(300ms);
    release();
    // A drag of text.
    input().pressButton();
    input().beginDrag({DragOffer::Files::none, {}});
    clock.advance(300ms);
    release();
    // A press while the drag selection keeps the owner of an earlier drag (Qt sources
    // keep owning it after the drop).
    input().offer = files;
    input().pressButton();
    clock.advance(300ms);
    release();
    EXPECT_TRUE(triggers.empty());
    // A new drag whose files are not known yet counts: the panel learns them.
    input().held = 0;
    beginFileDrag({DragOffer::Files::unknown, {}});
    hold(ModifierBits::shift);
    clock.advance(100ms);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].offer.files, DragOffer::Files::unknown);
}

TEST_F(DragMonitorTest, HeldChordOpensAfterSettlingAndATapOpensAtRelease)
{
    platform.pointer = QPointF(640, 400);
    beginFileDrag();
    hold(ModifierBits::shift);
    clock.advance(64ms);
    EXPECT_TRUE(triggers.empty());
    clock.advance(16ms);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].kind, WheelKind::convert);
    EXPECT_EQ(triggers[0].point, QPointF(640, 400));
    EXPECT_EQ(triggers[0].offer, files);
    // Adding Alt turns it into the Tools wheel once the grown chord settles.
    hold(ModifierBits::shift | ModifierBits::option);
    clock.advance(96ms);
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_EQ(triggers[1].kind, WheelKind::tools);
    release();

    // A quick tap between two samples: the release is seen at once.
    hold(0);
    triggers.clear();
    beginFileDrag();
    clock.advance(32ms);
    const Duration down = elapsed();
    hold(ModifierBits::shift);
    clock.advance(10ms);
    hold(0);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].kind, WheelKind::convert);
    EXPECT_EQ(triggers[0].at - down, 10ms);
}

TEST_F(DragMonitorTest, EscapeClosesAndTheSameChordNeedsAReleaseToReopen)
{
    beginFileDrag();
    hold(ModifierBits::shift);
    clock.advance(80ms);
    ASSERT_EQ(triggers.size(), 1u);
    key(VirtualKeys::escape, true);
    EXPECT_EQ(ended, 1);
    key(VirtualKeys::escape, false);
    clock.advance(200ms);
    EXPECT_EQ(triggers.size(), 1u);
    hold(0);
    hold(ModifierBits::shift);
    clock.advance(80ms);
    EXPECT_EQ(triggers.size(), 2u);
    // Escape without a wheel open does nothing.
    release();
    ended = 0;
    beginFileDrag();
    key(VirtualKeys::escape, true);
    EXPECT_EQ(ended, 0);
}

TEST_F(DragMonitorTest, ArrowsStepWithAutoRepeatUnlessCtrlOrSuperIsHeld)
{
    beginFileDrag();
    hold(ModifierBits::shift);
    clock.advance(80ms);
    hold(0);
    const Duration down = elapsed();
    key(VirtualKeys::rightArrow, true);
    clock.advance(1000ms);
    std::vector<Duration> at;
    for (const auto &[direction, when] : steps) {
        EXPECT_EQ(direction, WheelStepDirection::clockwise);
        at.push_back(when - down);
    }
    // At once, at the first sample 0.35 s later, then every 0.12 s (samples every 16 ms).
    const std::vector<Duration> expected{0ms, 352ms, 480ms, 608ms, 736ms, 864ms, 992ms};
    EXPECT_EQ(at, expected);
    key(VirtualKeys::rightArrow, false);

    steps.clear();
    hold(ModifierBits::control);
    key(VirtualKeys::upArrow, true);
    clock.advance(48ms);
    EXPECT_TRUE(steps.empty());
    EXPECT_GE(blocked, 3);
}

TEST_F(DragMonitorTest, ReturnConfirmsOnceAndThenThePressIsDone)
{
    beginFileDrag();
    hold(ModifierBits::shift);
    clock.advance(80ms);
    hold(0);
    // A tap that comes and goes between two samples still counts (with nothing held
    // the next sample is the slow one).
    input().keysPressed.insert(VirtualKeys::returnKey);
    clock.advance(DragMonitor::idlePollInterval);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0], files.paths);
    key(VirtualKeys::returnKey, true);
    clock.advance(100ms);
    hold(ModifierBits::shift | ModifierBits::option);
    clock.advance(100ms);
    EXPECT_EQ(confirms.size(), 1u);
    EXPECT_EQ(triggers.size(), 1u);

    // A failed confirmation leaves the press open; Return held confirms once.
    release();
    confirms.clear();
    confirmSucceeds = false;
    beginFileDrag();
    hold(ModifierBits::shift);
    clock.advance(80ms);
    key(VirtualKeys::keypadEnter, true);
    clock.advance(200ms);
    EXPECT_EQ(confirms.size(), 1u);
}

TEST_F(DragMonitorTest, ReleasingTheButtonEndsTheDragOnce)
{
    beginFileDrag();
    hold(ModifierBits::shift);
    clock.advance(80ms);
    EXPECT_TRUE(monitor.takesWheelKey(VirtualKeys::leftArrow));
    EXPECT_FALSE(monitor.takesWheelKey(VirtualKeys::space));
    release();
    EXPECT_EQ(ended, 1);
    clock.advance(500ms);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(monitor.isFollowing());
    EXPECT_FALSE(monitor.takesWheelKey(VirtualKeys::leftArrow));
    // A release without a wheel open reports nothing.
    beginFileDrag();
    release();
    EXPECT_EQ(ended, 1);
}

TEST_F(DragMonitorTest, ChangedTriggersTakeEffectAtTheNextChord)
{
    bindings[WheelKind::convert] = ModifierBits::control | ModifierBits::option;
    beginFileDrag();
    hold(ModifierBits::shift);
    clock.advance(100ms);
    EXPECT_TRUE(triggers.empty());
    hold(0);
    hold(ModifierBits::control | ModifierBits::option);
    clock.advance(100ms);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].kind, WheelKind::convert);
}

} // namespace
