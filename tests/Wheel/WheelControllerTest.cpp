/*
 * Drives a WheelController through the calls a drag, a pointer or a keyboard would make and checks
 * what comes out in its model, its panel and the reported drops. The controller gets a scheduler
 * whose clock the tests move by hand, so timed work such as fades, hints and page turns falls due
 * when a test advances it. The base fixture covers wheels opened for a drag. A derived fixture
 * adds the callbacks that supply items for files, which the keyboard tests need before they can
 * open a wheel. Drops are collected through a callback, so a test can tell a closed wheel from a
 * command that ran.
 */
#include "Wheel/WheelController.h"
#include "FakeWheelPanel.h"
#include "Foundation/TaskScheduler.h"
#include "Platform/fake/FakePlatform.h"
#include "WheelTestItems.h"
#include "support/TempDir.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

using namespace tovi;
using namespace std::chrono_literals;
using tovi::test::FakeWheelPanel;
using tovi::test::formatItems;
using tovi::test::toolItems;

namespace {

// One call of the onDrop callback, copied field by field, so that a test can inspect it after the
// wheel has closed.
struct Dropped
{
    WheelItem item;
    QStringList paths;
    ModifierFlags modifiers;
};

// SetUp runs anew for each test, so no wheel, hint or recorded drop carries over from one test to
// the next. The scheduler and platform are declared before the controller that is built on them,
// and members are destroyed in reverse order, so both outlive it.
class WheelControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The size texts checked below contain a decimal point, as in "2.4 MB". Fixing the locale
        // keeps them the same on machines set to use a comma.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The factory hands ownership to the controller and keeps a plain pointer for the tests.
        // The pointer is taken before the unique_ptr is returned, since made is empty afterwards.
        controller = std::make_unique<WheelController>(scheduler, platform, [this](WheelController &) {
            auto made = std::make_unique<FakeWheelPanel>();
            panel = made.get();
            return made;
        });
        controller->onDrop = [this](const WheelItem &item, const QStringList &paths, ModifierFlags flags) {
            drops.push_back({item, paths, flags});
        };
        // An unknown size makes the drag summary fall back to a count, so the paths in files need
        // not exist on disk. DragSummary puts the default function back.
        controller->totalFileSize = [](const QStringList &) { return std::optional<qint64>(); };
        // Convert's chord is part of the Tools chord, so a test that presses Shift and then Option
        // passes through Convert's trigger on the way to Tools.
        controller->triggers = [] {
            return std::map<WheelKind, ModifierFlags>{{WheelKind::convert, ModifierBits::shift},
                                                      {WheelKind::tools, ModifierBits::shift | ModifierBits::option}};
        };
    }

    WheelModel &model() { return controller->model(); }
    void advance(Duration d) { scheduler.advance(d); }
    // The parameters run key, flags, characters, while the event is filled as key, characters,
    // flags. Mind the order when adding a field. The characters matter for the digit shortcuts,
    // which pass them along with the key code.
    static WheelKeyEvent key(int qtKey, ModifierFlags flags = 0, QString characters = {})
    {
        return {WheelKeyEvent::Type::keyPress, qtKey, characters, flags};
    }
    // The flags are the whole set held after the change, not the key that changed, so modifiers(0)
    // means that everything has been released.
    static WheelKeyEvent modifiers(ModifierFlags flags)
    {
        return {WheelKeyEvent::Type::modifiersChanged, 0, {}, flags};
    }

    ManualScheduler scheduler;
    FakePlatform platform;
    // Null until the controller first asks the factory for a panel. Check it before use in a test
    // that may not have opened a wheel.
    FakeWheelPanel *panel = nullptr;
    std::unique_ptr<WheelController> controller;
    std::vector<Dropped> drops;
    const QStringList files{QStringLiteral("/tmp/a.png"), QStringLiteral("/tmp/b.png")};
};

TEST_F(WheelControllerTest, PresentClampsToTheScreenAndShows)
{
    // Centred on the point, the 416-point panel would start at (1222, -198). It is pushed left
    // until its right edge lies at 1440, which gives x = 1440 - 416 = 1024, and down to y = 0.
    controller->present(formatItems(5), {1430, 10});
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->rect.topLeft(), QPointF(1024, 0));
    EXPECT_TRUE(panel->visible);
    EXPECT_TRUE(model().isPresented());
    EXPECT_EQ(panel->geometry.wedgeCount, 5);

    // Off every screen: centred on the point, unclamped.
    controller->dismiss(0s);
    // Lets the dismissal and its fade finish. A present while the wheel is still up would keep the
    // old place instead of using the new point.
    advance(1s);
    controller->present(formatItems(5), {3000, -40});
    // Half the panel is 208, so the origin is 3000 - 208 = 2792 and -40 - 208 = -248.
    EXPECT_EQ(panel->rect.topLeft(), QPointF(2792, -248));
}

TEST_F(WheelControllerTest, PresentWhileUpKeepsThePlaceAndClearsState)
{
    controller->present(formatItems(8), {500, 500});
    controller->handleHover(2, files);
    controller->showHint(QStringLiteral("Hint"));
    EXPECT_EQ(model().highlightedSlot(), 2);
    EXPECT_FALSE(model().dragSummary().isEmpty());
    controller->present(formatItems(3), {900, 700});
    // Still 500 - 208 = 292 on both axes, from the first present. The point (900, 700) passed by
    // the second one is ignored.
    EXPECT_EQ(panel->rect.topLeft(), QPointF(292, 292));
    EXPECT_EQ(model().highlightedSlot(), std::nullopt);
    EXPECT_EQ(model().hint(), std::nullopt);
    EXPECT_TRUE(model().dragSummary().isEmpty());
    // Three items make three wedges rather than seven padded ones, so there is no empty slot to
    // report to the panel.
    EXPECT_EQ(panel->emptySlots, QSet<int>());
    // The first hover after it highlights even the same wedge as before.
    controller->handleHover(2, files);
    // An unchanged reading is normally ignored. Present therefore has to forget the last reading
    // along with the highlight, or a pointer resting on wedge 2 would leave the new items without
    // one.
    EXPECT_EQ(model().highlightedSlot(), 2);
}

TEST_F(WheelControllerTest, DismissHidesThenOrdersOutAndPresentCancelsIt)
{
    controller->present(formatItems(5), {500, 500});
    // A dismissal can be delayed. The present at 150 ms comes before the 200 ms are up and has to
    // cancel the pending task, or the wheel would close under the user during the second that
    // follows.
    controller->dismiss(200ms);
    advance(150ms);
    controller->present(formatItems(5), {500, 500});
    advance(1s);
    EXPECT_TRUE(panel->visible);
    EXPECT_TRUE(model().isPresented());

    // Even a zero delay goes through the scheduler, so the clock is advanced before looking. The
    // model then stops being presented at once, while the panel stays on screen for the fade.
    controller->dismiss(0s);
    advance(1ms);
    EXPECT_FALSE(model().isPresented());
    EXPECT_TRUE(panel->visible); // still fading
    // Present during the 0.16 s before the order-out: stays on screen, placed anew.
    controller->present(formatItems(5), {800, 600});
    advance(1s);
    EXPECT_TRUE(panel->visible);
    // 800 - 208 = 592 and 600 - 208 = 392. During the fade the model no longer counts as
    // presented, so the new point is used, unlike in a present while the wheel is up.
    EXPECT_EQ(panel->rect.topLeft(), QPointF(592, 392));

    controller->dismiss(0s);
    // Brackets the fade from both sides: at 159 ms the panel is still there, at 161 ms it is gone.
    advance(159ms);
    EXPECT_TRUE(panel->visible);
    advance(2ms);
    EXPECT_FALSE(panel->visible);
}

TEST_F(WheelControllerTest, HoverHighlightsAndEmptyWedgesClearIt)
{
    controller->present(formatItems(8), {500, 500});
    controller->handleHover(1, files);
    EXPECT_EQ(model().highlightedSlot(), 1);
    controller->step(WheelStepDirection::clockwise);
    EXPECT_EQ(model().highlightedSlot(), 2);
    controller->handleHover(1, files); // unchanged reading keeps the arrow-key highlight
    EXPECT_EQ(model().highlightedSlot(), 2);
    // The reading changes from wedge 1 to none, so the pointer takes over again and the highlight
    // set by the arrow key goes too.
    controller->handleHover(std::nullopt, {});
    EXPECT_EQ(model().highlightedSlot(), std::nullopt);
}

TEST_F(WheelControllerTest, FilesLearnedFromTheDragCanReplaceTheItems)
{
    int learned = 0;
    // Runs inside handleHover and calls back into the controller. That present clears the
    // highlight and summary, so handleHover has to set both after this callback returns. Wedge 1
    // and a filled summary below depend on that order.
    controller->onDragFiles = [&](const QStringList &paths) {
        ++learned;
        EXPECT_EQ(paths, files);
        controller->present(toolItems(4), {900, 900}); // the wheel is up: it stays in place
    };
    // The wheel can open with no items, before the files of the drag are known.
    controller->present({}, {500, 500});
    controller->handleHover(1, files);
    EXPECT_EQ(learned, 1);
    EXPECT_EQ(model().items(), toolItems(4));
    EXPECT_EQ(panel->rect.topLeft(), QPointF(292, 292));
    EXPECT_EQ(model().highlightedSlot(), 1);
    EXPECT_FALSE(model().dragSummary().isEmpty());
    // The files are the same as before, so the callback is not called again, although the wedge
    // changes.
    controller->handleHover(2, files);
    controller->handleHover(2, files);
    EXPECT_EQ(learned, 1);
    EXPECT_EQ(model().highlightedSlot(), 2);
}

TEST_F(WheelControllerTest, DwellOnMoreTurnsOncePerStay)
{
    // Thirteen items make pages of 6, 6 and 1. Slot 6 is the page turn on each of them: More,
    // More, then Back.
    controller->present(formatItems(13), {500, 500});
    controller->handleHover(6, files);
    EXPECT_EQ(model().dwellingSlot(), 6);
    // 340 ms is just short of the 350 ms dwell, and the next 20 ms pass it. No further hover
    // arrives in between, so the turn has to come from a scheduled task.
    advance(340ms);
    EXPECT_EQ(model().page(), 0);
    advance(20ms); // the dwell task turns the page while the pointer stands still
    EXPECT_EQ(model().page(), 1);
    EXPECT_EQ(model().dwellingSlot(), std::nullopt);
    advance(2s);
    controller->handleHover(6, files);
    EXPECT_EQ(model().page(), 1); // staying there does not turn again
    // Leaving the page-turn wedge for wedge 3 ends the stay, so coming back starts a new dwell
    // from zero.
    controller->handleHover(3, files);
    controller->handleHover(6, files);
    advance(400ms);
    EXPECT_EQ(model().page(), 2);
    // Page 2 holds the thirteenth item alone in slot 0. Slots 1 to 5 are padding and slot 6 is
    // Back.
    EXPECT_EQ(panel->emptySlots, (QSet<int>{1, 2, 3, 4, 5}));
    controller->handleHover(0, files);
    controller->handleHover(6, files); // Back on the last page
    advance(400ms);
    // Back leads from page 2 straight to page 0, not to page 1.
    EXPECT_EQ(model().page(), 0);
}

TEST_F(WheelControllerTest, DropOnItemDismissesAndReports)
{
    // The extra bit stands for a flag outside the named modifiers. It must reach the callback
    // unchanged, whereas keyboard mode drops modifiers held over from opening.
    platform.modifiers = ModifierBits::option | 0x10000;
    controller->present(formatItems(5), {500, 500});
    controller->handleDrop(3, files);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].item, formatItems(5)[3]);
    EXPECT_EQ(drops[0].paths, files);
    EXPECT_EQ(drops[0].modifiers, ModifierBits::option | 0x10000u); // unfiltered
    advance(1s);
    EXPECT_FALSE(panel->visible);
    // Slot 9 lies past the five wedges and the wheel has already gone, so nothing is added to the
    // one drop.
    controller->handleDrop(9, files);
    EXPECT_EQ(drops.size(), 1u);
}

// The wheel shows before the drag reaches it: an arrow key may come first, and the
// drag then arriving over the hub keeps that highlight.
TEST_F(WheelControllerTest, AnArrowHighlightOutlivesTheDragArrivingOverTheHub)
{
    controller->present(formatItems(5), {500, 500});
    controller->step(WheelStepDirection::clockwise);
    EXPECT_EQ(model().highlightedSlot(), 0);
    // The first reading over the hub equals the state after present, so it counts as no change and
    // leaves the arrow's choice alone. After a wedge, the same reading does clear the highlight,
    // as the end of this test shows.
    controller->handleHover(std::nullopt, files);
    controller->handleHover(std::nullopt, files);
    EXPECT_EQ(model().highlightedSlot(), 0);
    controller->step(WheelStepDirection::clockwise);
    EXPECT_EQ(model().highlightedSlot(), 1);
    // Moving onto a wedge and back to the hub is the pointer's say.
    controller->handleHover(3, files);
    EXPECT_EQ(model().highlightedSlot(), 3);
    controller->handleHover(std::nullopt, files);
    EXPECT_EQ(model().highlightedSlot(), std::nullopt);
}

TEST_F(WheelControllerTest, ReturnDuringADrag)
{
    controller->present(formatItems(8), {500, 500});
    // With nothing highlighted there is nothing to run. The result is false and the user gets a
    // hint instead, which lasts two seconds.
    EXPECT_FALSE(controller->confirmHighlighted(files));
    EXPECT_EQ(model().hint(), QStringLiteral("Choose a wedge with the arrow keys"));
    advance(2s);
    EXPECT_EQ(model().hint(), std::nullopt);

    // With no highlight, a counter-clockwise step starts at the last wedge. For eight items that
    // is slot 6, the page turn.
    controller->step(WheelStepDirection::counterClockwise); // More
    // Turning a page is not a drop, so the result is false here too. A caller must not read false
    // as "nothing happened".
    EXPECT_FALSE(controller->confirmHighlighted(files));
    EXPECT_EQ(model().page(), 1);

    // The highlight stayed on slot 6, now Back, and the step wraps round to slot 0. Page 1 starts
    // at item 6, hence formatItems(8)[6] below.
    controller->step(WheelStepDirection::clockwise); // wedge 0 of page 1
    EXPECT_TRUE(controller->confirmHighlighted(files));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].item, formatItems(8)[6]);
    // The command is reported at once, but the drag itself still has to end somewhere. The model
    // is dismissed while the panel stays up to take that drop.
    EXPECT_TRUE(controller->isAbsorbingDrop());
    EXPECT_TRUE(panel->absorbing);
    EXPECT_FALSE(model().isPresented());
    // The panel follows the pointer while the drop is on its way.
    platform.pointer = QPointF(1000, 700);
    advance(30ms);
    EXPECT_EQ(panel->rect.center(), QPointF(1000, 700));
    // While absorbing, a second Return is refused, so one drag cannot run two commands. Hints are
    // ignored as well, since the wheel no longer shows.
    EXPECT_FALSE(controller->confirmHighlighted(files));
    controller->showHint(QStringLiteral("dropped"));
    EXPECT_EQ(model().hint(), std::nullopt);
    // The arrival of the drop ends the absorbing state, after which the panel can be taken off the
    // screen.
    controller->handleAbsorbedDrop();
    advance(1s);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(panel->absorbing);
}

TEST_F(WheelControllerTest, HintsKeepTheirTwoSeconds)
{
    controller->present(formatItems(5), {500, 500});
    controller->showHint(QStringLiteral("A"));
    // The first "A" runs from 0 to 2000 ms. The repeat at 1500 ms does not extend it, so at 2100
    // ms it is gone.
    advance(1500ms);
    controller->showHint(QStringLiteral("A")); // not restarted
    advance(600ms);
    EXPECT_EQ(model().hint(), std::nullopt);
    controller->showHint(QStringLiteral("A"));
    advance(1500ms);
    controller->showHint(QStringLiteral("B")); // replaced and restarted
    // "B" came at 1500 ms with two seconds of its own. It is still there after 1900 ms and gone
    // after 2100 ms.
    advance(1900ms);
    EXPECT_EQ(model().hint(), QStringLiteral("B"));
    advance(200ms);
    EXPECT_EQ(model().hint(), std::nullopt);
}

TEST_F(WheelControllerTest, DragSummary)
{
    tovi::test::TempDir dir;
    const QString one = dir.write(QStringLiteral("one.bin"), QByteArray(1536, 'x'));
    // Takes the default size function from a short-lived controller, because SetUp replaced the
    // one in use. That controller is destroyed at the end of this statement, so the function must
    // not refer to it.
    controller->totalFileSize = WheelController(scheduler, platform, {}).totalFileSize;
    controller->present(formatItems(5), {500, 500});
    // The pointer stays over the hub in both calls. The summary follows the paths, so a change of
    // files updates it even when the wedge reading does not change.
    controller->handleHover(std::nullopt, {one});
    // Units are decimal: 1536 bytes are 1.536 KB, shown without decimals as 2 KB.
    EXPECT_EQ(model().dragSummary(), QStringLiteral("2 KB"));
    // The count includes the repeated path. With a folder in the list no size is shown, just the
    // number of items.
    controller->handleHover(std::nullopt, {one, one, dir.path()});
    EXPECT_EQ(model().dragSummary(), QStringLiteral("3 items"));

    // The count goes before the size for several files and is left out for one. MB get up to one
    // decimal and GB up to two, so 3,456,000,000 bytes become 3.46 GB, and a trailing zero is
    // dropped, as in 1 MB.
    EXPECT_EQ(WheelController::summary(3, 2'400'000), QStringLiteral("3 · 2.4 MB"));
    EXPECT_EQ(WheelController::summary(1, std::nullopt), QStringLiteral("1 item"));
    EXPECT_EQ(WheelController::summary(1, 999), QStringLiteral("999 bytes"));
    EXPECT_EQ(WheelController::summary(1, 1'000'000), QStringLiteral("1 MB"));
    EXPECT_EQ(WheelController::summary(1, 3'456'000'000), QStringLiteral("3.46 GB"));
}

TEST_F(WheelControllerTest, DropOnMoreHoldsTheWheelOpenInKeyboardMode)
{
    // Dropping on More goes on in keyboard mode, which asks this provider for the items of the
    // dropped files. The list for Tools equals the one on screen, and that is how the wheel gets
    // its kind and name.
    controller->itemsProvider = [](WheelKind kind, const QStringList &) {
        return kind == WheelKind::tools ? toolItems(9) : QList<WheelItem>();
    };
    controller->present(toolItems(9), {500, 500});
    // Nine items put six on page 0, so slot 6 is More. The files have already been dropped, and
    // the controller has to keep them for the later click.
    controller->handleDrop(6, files);
    EXPECT_EQ(model().page(), 1);
    EXPECT_EQ(model().highlightedSlot(), 6);
    EXPECT_TRUE(controller->isInKeyboardMode());
    EXPECT_EQ(model().wheelName(), QStringLiteral("Tools"));
    EXPECT_EQ(model().hint(), QStringLiteral("Click to run · Esc closes"));
    EXPECT_TRUE(panel->key);
    controller->handleClick(1);
    ASSERT_EQ(drops.size(), 1u);
    // Slot 1 of page 1 is item 6 + 1 = 7.
    EXPECT_EQ(drops[0].item, toolItems(9)[7]);
    EXPECT_EQ(drops[0].paths, files);
    EXPECT_FALSE(controller->isInKeyboardMode());

    // Files that do not give the wheel on screen close it.
    controller->present(formatItems(9), {500, 500});
    controller->handleDrop(6, files);
    EXPECT_FALSE(controller->isInKeyboardMode());
    advance(1s);
    EXPECT_FALSE(panel->visible);
}

// Adds the two callbacks that keyboard mode asks for items and for conversion options. The lambdas
// read the fields when called, so a test may change the lists up to the moment it opens the wheel.
class KeyboardModeTest : public WheelControllerTest
{
protected:
    void SetUp() override
    {
        // Must come first: it creates the controller that the lines below write to.
        WheelControllerTest::SetUp();
        controller->itemsProvider = [this](WheelKind kind, const QStringList &) {
            return kind == WheelKind::convert ? convertItems : toolsItems;
        };
        controller->hasConversionOptions = [this](const QList<WheelItem> &, const QStringList &) { return options; };
    }
    // Eight items give Convert two pages, the first ending in More. The five tools fit on one
    // page.
    QList<WheelItem> convertItems = formatItems(8);
    QList<WheelItem> toolsItems = toolItems(5);
    bool options = true;
};

TEST_F(KeyboardModeTest, OnlyToolsWheel)
{
    // Without convert items the wheel opens on Tools. The hint then names neither Tab nor
    // Alt+Return, although the options callback returns true.
    convertItems.clear();
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Tools"));
    EXPECT_EQ(model().hint(), QStringLiteral("Arrows choose · Return runs"));
    EXPECT_EQ(model().highlightedSlot(), 0);
    // Tab is taken by the wheel even with nothing to switch to, so it does not go on to other
    // handlers.
    EXPECT_TRUE(controller->handleKey(key(Qt::Key_Tab)));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Tools"));
}

TEST_F(KeyboardModeTest, NothingForTheFiles)
{
    convertItems.clear();
    toolsItems.clear();
    EXPECT_FALSE(controller->presentForKeyboard(files, {600, 400}));
    // The lists are checked before a panel is asked for, so a refused opening leaves nothing
    // behind.
    EXPECT_EQ(panel, nullptr);
    EXPECT_FALSE(controller->isInKeyboardMode());
}

TEST_F(KeyboardModeTest, TabSwitchesAndOptionsHint)
{
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    EXPECT_EQ(model().hint(), QStringLiteral("Return runs · Alt+Return for options · Tab switches wheel"));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Convert"));
    EXPECT_EQ(panel->rect.topLeft(), QPointF(392, 192));
    controller->handleKey(key(Qt::Key_Tab));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Tools"));
    // Switching replaces the opening hint. Tools has no options to mention, so it shows none,
    // while Convert gets a shorter text than at opening.
    EXPECT_EQ(model().hint(), std::nullopt);
    EXPECT_EQ(model().items(), toolsItems);
    controller->handleKey(key(Qt::Key_Backtab, ModifierBits::shift));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Convert"));
    EXPECT_EQ(model().hint(), QStringLiteral("Alt+Return for options"));
    EXPECT_EQ(panel->rect.topLeft(), QPointF(392, 192)); // stays in place
    EXPECT_EQ(model().highlightedSlot(), 0);
    advance(2100ms);
    EXPECT_EQ(model().hint(), std::nullopt);
}

TEST_F(KeyboardModeTest, ShortcutKeysHeldOverDoNotReachTheCommand)
{
    using namespace ModifierBits;
    // Stands for a shortcut whose keys are still down when the wheel opens. They belong to the
    // shortcut, so their release is not a tap, and a Return pressed with them still down passes no
    // modifiers to the command.
    platform.modifiers = control | option;
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    controller->handleKey(modifiers(control));
    controller->handleKey(modifiers(0)); // releasing them is no tap
    EXPECT_EQ(model().wheelName(), QStringLiteral("Convert"));

    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    controller->handleKey(key(Qt::Key_Return, control | option));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].modifiers, 0u);
    EXPECT_EQ(drops[0].item, convertItems[0]);

    platform.modifiers = control | option;
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    // Control goes up first and Option follows. After that, pressing Option is a fresh press, so
    // this time Return reports it.
    controller->handleKey(modifiers(option));
    controller->handleKey(modifiers(0));
    controller->handleKey(modifiers(option));
    controller->handleKey(key(Qt::Key_Return, option));
    ASSERT_EQ(drops.size(), 2u);
    EXPECT_EQ(drops[1].modifiers, option);
}

TEST_F(KeyboardModeTest, ModifierTapsSwitchWheels)
{
    using namespace ModifierBits;
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    // A tap is judged when the last key goes up and counts every modifier held since the first
    // went down. Shift, both, Option, none therefore gives Shift+Option, which is Tools, whichever
    // key is released first.
    controller->handleKey(modifiers(shift));
    controller->handleKey(modifiers(shift | option));
    controller->handleKey(modifiers(option));
    controller->handleKey(modifiers(0));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Tools"));
    // Shift, an arrow key, release: no switch.
    controller->handleKey(modifiers(shift));
    controller->handleKey(key(Qt::Key_Right, shift));
    controller->handleKey(modifiers(0));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Tools"));
    // The trigger of the wheel shown changes nothing; Shift alone names Convert.
    controller->handleKey(modifiers(shift | option));
    controller->handleKey(modifiers(0));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Tools"));
    controller->handleKey(modifiers(shift));
    controller->handleKey(modifiers(0));
    EXPECT_EQ(model().wheelName(), QStringLiteral("Convert"));
}

TEST_F(KeyboardModeTest, CommandDigitsAndBadges)
{
    using namespace ModifierBits;
    // The state is read from the platform at opening, because no modifiersChanged event arrives
    // for a key that was already down.
    platform.modifiers = command;
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    EXPECT_TRUE(model().showsBadges()); // Command already down at opening
    controller->handleKey(modifiers(0));
    EXPECT_FALSE(model().showsBadges());
    controller->handleKey(modifiers(command));
    EXPECT_TRUE(model().showsBadges());
    // Page 0 has badges 1 to 6 and 0. A digit without a badge returns false, so the key stays
    // available to others.
    EXPECT_FALSE(controller->handleKey(key(Qt::Key_9, command, QStringLiteral("9")))); // no such badge
    EXPECT_TRUE(controller->handleKey(key(Qt::Key_0, command, QStringLiteral("0"))));
    EXPECT_EQ(model().page(), 1);
    EXPECT_TRUE(controller->isInKeyboardMode());
    // Digits count from the page shown: 2 is slot 1 of page 1, which is item 6 + 1 = 7.
    EXPECT_TRUE(controller->handleKey(key(Qt::Key_2, command, QStringLiteral("2"))));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].item, convertItems[7]);
    EXPECT_FALSE(controller->isInKeyboardMode());
}

TEST_F(KeyboardModeTest, ArrowsEscapeAndOtherKeys)
{
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    // Keyboard mode opens with slot 0 highlighted, so a step to the left wraps round to slot 6,
    // which is More.
    EXPECT_TRUE(controller->handleKey(key(Qt::Key_Left)));
    EXPECT_EQ(model().highlightedSlot(), 6);
    EXPECT_TRUE(controller->handleKey(key(Qt::Key_Return))); // on More: turns the page
    EXPECT_EQ(model().page(), 1);
    EXPECT_TRUE(controller->isInKeyboardMode());
    // Down steps clockwise: from slot 6, now Back, it wraps to slot 0.
    EXPECT_TRUE(controller->handleKey(key(Qt::Key_Down)));
    EXPECT_EQ(model().highlightedSlot(), 0);
    EXPECT_FALSE(controller->handleKey(key(Qt::Key_A, 0, QStringLiteral("a"))));
    EXPECT_TRUE(controller->handleKey(key(Qt::Key_Escape)));
    EXPECT_FALSE(controller->isInKeyboardMode());
    // Keyboard input is given up as soon as the wheel closes, before the fade is over, so later
    // keys, such as the Return below, are not taken.
    EXPECT_FALSE(panel->keyboardMode);
    EXPECT_FALSE(panel->acceptsKeyboard);
    advance(1s);
    EXPECT_FALSE(panel->visible);
    EXPECT_TRUE(drops.empty());
    EXPECT_FALSE(controller->handleKey(key(Qt::Key_Return)));
}

TEST_F(KeyboardModeTest, PointerAndClicks)
{
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    controller->handleKey(key(Qt::Key_Left));
    controller->handleKey(key(Qt::Key_Return)); // page 1: two items, four empty, Back
    controller->handlePointerMoved(3);          // an empty wedge leaves the highlight
    EXPECT_EQ(model().highlightedSlot(), 6);
    // Item wedges do take the highlight. This also leaves slot 6, so moving there again counts as
    // a new stay and can start the dwell.
    controller->handlePointerMoved(1);
    EXPECT_EQ(model().highlightedSlot(), 1);
    controller->handleClick(4); // empty: nothing
    EXPECT_TRUE(controller->isInKeyboardMode());
    controller->handlePointerMoved(6); // resting on Back turns back to page 0
    advance(400ms);
    EXPECT_EQ(model().page(), 0);
    controller->handleClick(std::nullopt); // the hub closes it
    EXPECT_FALSE(controller->isInKeyboardMode());
    EXPECT_TRUE(drops.empty());
}

TEST_F(KeyboardModeTest, ResignKeyClosesAndANewSelectionReplaces)
{
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    // Losing the keyboard focus closes the wheel like Escape does, with the usual fade and without
    // running a command.
    controller->handleResignKey();
    EXPECT_FALSE(controller->isInKeyboardMode());
    advance(1s);
    EXPECT_FALSE(panel->visible);

    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    // Compared as a difference, because the wheel closed above has already been ordered out once.
    const int outs = panel->orderOuts;
    ASSERT_TRUE(controller->presentForKeyboard(files, {900, 500}));
    EXPECT_EQ(panel->orderOuts, outs + 1); // the old one vanished at once
    // 900 - 208 = 692 and 500 - 208 = 292. A new keyboard selection moves the wheel to its own
    // point, unlike a present while the wheel is up.
    EXPECT_EQ(panel->rect.topLeft(), QPointF(692, 292));
    EXPECT_TRUE(controller->isInKeyboardMode());

    // endKeyboardMode(hidingWheel:) before a drag's wheel.
    controller->endKeyboardMode(true);
    // Checked without advancing the clock: with true there is no fade, so the panel is free at
    // once.
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(model().isPresented());
}

TEST_F(KeyboardModeTest, DragWithoutFilesClosesOnlyOutsideKeyboardMode)
{
    ASSERT_TRUE(controller->presentForKeyboard(files, {600, 400}));
    // Ignored in keyboard mode, where the wheel works on files it was given at opening and does
    // not depend on the drag.
    controller->handleDragWithoutFiles();
    EXPECT_TRUE(controller->isInKeyboardMode());
    controller->endKeyboardMode(true);
    controller->present(formatItems(3), {600, 400});
    controller->handleDragWithoutFiles();
    advance(1s);
    EXPECT_FALSE(panel->visible);
}

} // namespace
