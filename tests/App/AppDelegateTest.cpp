/*
 * Tests how the application delegate joins its parts: the launch sequence, shortcut registration,
 * wheels opened by a drag or by the file manager's selection, the routing of commands, and the
 * toasts shown when there is nothing to offer. Each test fills the hooks it cares about, creates
 * the delegate, then plays the outside world through the fakes: it sets the pointer or drag
 * serial, finishes a selection copy or advances the clock. Results are read from the recording
 * sink, the fake panel, the wheel model and the list of conversions. Conversions alone run on real
 * worker threads, so those tests have to wait for them.
 */
#include "App/AppDelegate.h"
#include "Convert/ConversionRunner.h"
#include "Foundation/Defaults.h"
#include "Foundation/Preferences.h"
#include "Foundation/TaskScheduler.h"
#include "Platform/fake/FakePlatform.h"
#include "Wheel/FakeWheelPanel.h"

#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <mutex>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

using namespace tovi;
using namespace std::chrono_literals;

namespace {

// The arguments of one show() call, kept so that tests can check wording, duration and place.
struct Shown
{
    Toast toast;
    std::chrono::milliseconds duration;
    std::optional<QPoint> near;
};

// Records plain toasts only. Toasts given to present() and progress updates are dropped, so a
// conversion's progress never adds to the counts and titles the tests compare.
class RecordingSink final : public ToastSink
{
public:
    std::vector<Shown> shown;
    void present(const Toast &, const QPoint &, std::function<void()>) override {}
    void updateProgress(const ToastProgress &, const std::optional<QString> &) override {}
    void show(const Toast &toast, std::chrono::milliseconds duration, std::optional<QPoint> near) override
    {
        shown.push_back({toast, duration, near});
    }
};

struct Converted
{
    QStringList paths;
    OutputFormat format;
};

// The delegate over fakes: a desktop, a clock moved by hand, a panel that records,
// toasts that record and a queue whose conversions only record what they were asked.
class AppDelegateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        runner.setSink(&sink);
        runner.setScheduler(clock);
        // Stands in for the real conversion. It is called on a worker thread, hence the lock, and
        // returns an empty list because no file is written.
        runner.setConvertFunction([this](const QStringList &job, OutputFormat format, const OutputSettings &,
                                         const Progress &, const CancelToken &) {
            const std::lock_guard lock(convertedLock);
            converted.push_back({job, format});
            return QStringList();
        });
        platform.pointer = QPointF(500, 300);
    }
    // Runs before the fixture's members are destroyed, while the list and lock that the convert
    // function reaches through this still exist.
    void TearDown() override { runner.cancelAll(); }

    // Creates a delegate without launching it, so a test can look at the state before anything is
    // registered. Calling it again replaces the delegate but keeps the same platform, defaults and
    // sink, which is how a second launch is played.
    AppDelegate &make()
    {
        AppDelegate::Services services{platform, clock, preferences, defaults, sink, runner, [this](WheelController &) {
                                           auto made = std::make_unique<test::FakeWheelPanel>();
                                           // The caller of the factory owns the panel; the fixture
                                           // keeps a plain pointer to look inside it, valid only
                                           // as long as that owner keeps the panel.
                                           panel = made.get();
                                           return made;
                                       }};
        delegate = std::make_unique<AppDelegate>(services, hooks);
        return *delegate;
    }
    AppDelegate &launched()
    {
        make().applicationDidFinishLaunching();
        return *delegate;
    }
    // Every file holds the same single letter, so the different offers the tests expect for a PNG,
    // a ZIP or a Markdown file come from the name alone.
    QString file(const QString &name) { return dir.write(name, "x"); }
    // Runs the queue's work (worker threads report through the event loop).
    // The conversions record on the worker's thread: read them under the lock.
    bool waitForConversions(std::size_t count)
    {
        // The loop keeps handling events in slices of up to 20 ms, because sleeping here would
        // hold back the workers' reports. After 10 seconds it gives up and the result is false, so
        // a stuck queue fails the test instead of hanging it.
        const QDeadlineTimer deadline(10000);
        while (convertedCount() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return convertedCount() >= count;
    }
    std::size_t convertedCount()
    {
        const std::lock_guard lock(convertedLock);
        return converted.size();
    }
    QStringList titles() const
    {
        QStringList list;
        for (const Shown &s : sink.shown)
            list.append(s.toast.title);
        return list;
    }

    test::TempDir dir;
    FakePlatform platform;
    ManualScheduler clock;
    // Members are built in the order they are declared: the folder has to exist before the
    // defaults are placed in it, and the preferences read from those defaults.
    Defaults defaults{{}, dir.path() + "/config"};
    Preferences preferences{defaults};
    RecordingSink sink;
    ConversionRunner runner;
    AppDelegate::Hooks hooks;
    // Null until the delegate has called the panel factory.
    test::FakeWheelPanel *panel = nullptr;
    // Declared after the services it is given, so it is destroyed before them.
    std::unique_ptr<AppDelegate> delegate;
    std::mutex convertedLock;
    std::vector<Converted> converted;
};

TEST_F(AppDelegateTest, LaunchRunsInOrderAndOpensTheTourOnlyTheFirstTime)
{
    // Each hook appends its name, so the list shows the order of the calls. The checks inside the
    // hooks look at the state at that very moment, which could not be seen once the launch is
    // over.
    QStringList log;
    hooks.applyAppearance = [&] {
        // First of all: nothing else is made yet.
        EXPECT_EQ(platform.input.grabAttempts, 0);
        EXPECT_FALSE(platform.input.onLeftButtonPressed);
        log << "appearance";
    };
    hooks.installStatusMenu = [&] {
        // A failed ASSERT leaves only this hook, before it logs its name, so the comparison of the
        // order further down fails as well.
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->prewarms, 1);
        EXPECT_TRUE(platform.input.onLeftButtonPressed) << "the drag monitor starts before the status item";
        ASSERT_TRUE(platform.input.grabbed);
        EXPECT_EQ(platform.input.grabbed->first, 49u);
        EXPECT_EQ(platform.input.grabbed->second, ModifierBits::control | ModifierBits::option);
        log << "status";
    };
    hooks.makeUpdater = [&] { log << "updater"; };
    hooks.presentTour = [&](bool startingOver) {
        EXPECT_FALSE(startingOver);
        EXPECT_EQ(defaults.boolean("introductionShown"), true) << "the key is set before the tour shows";
        log << "tour";
    };
    launched();
    EXPECT_EQ(log, QStringList({"appearance", "status", "updater", "tour"}));
    // A repeated call on the same delegate must add nothing to the four entries.
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(log.size(), 4) << "the launch sequence runs once";

    // The second launch does not show the tour.
    log.clear();
    // The fake platform outlives the first delegate and the appearance hook expects no grab
    // attempt yet, so the counter starts again. The hook also expects no left-button handler, so
    // replacing the delegate must leave none behind.
    platform.input.grabAttempts = 0;
    launched();
    EXPECT_EQ(log, QStringList({"appearance", "status", "updater"}));

    // Without a tour to show, the key is left for the day there is one.
    test::TempDir other;
    // The fixture's own defaults hold the key by now, so this check needs a store of its own.
    Defaults fresh{{}, other.path()};
    AppDelegate::Hooks none;
    AppDelegate bare({platform, clock, preferences, fresh, sink, runner,
                      [](WheelController &) { return std::make_unique<test::FakeWheelPanel>(); }},
                     none);
    bare.applicationDidFinishLaunching();
    EXPECT_FALSE(fresh.contains("introductionShown"));
}

TEST_F(AppDelegateTest, ShortcutRegistrationFollowsTheRules)
{
    // Not launched on purpose: a launch grabs the default shortcut, and the counts below have to
    // start at zero.
    AppDelegate &d = make();
    // No shortcut is a valid choice: the call succeeds without grabbing anything.
    EXPECT_TRUE(d.hotKey().registerCombo(std::nullopt));
    EXPECT_FALSE(platform.input.grabbed);
    // Shift and a key alone are never registered.
    EXPECT_FALSE(d.hotKey().registerCombo(KeyCombo{40, TriggerKeys::shiftBit, "K"}));
    // Zero attempts show that the combination was turned down before the platform was asked,
    // unlike the refused grab that follows.
    EXPECT_EQ(platform.input.grabAttempts, 0);
    // Held by another program: refused, nothing stays registered.
    platform.input.grabSucceeds = false;
    EXPECT_FALSE(d.hotKey().registerCombo(KeyCombo::defaultShortcut()));
    EXPECT_FALSE(d.hotKey().registered());
    platform.input.grabSucceeds = true;
    // The combination's own modifier bits have to arrive at the platform translated into its
    // modifier bits.
    EXPECT_TRUE(d.hotKey().registerCombo(KeyCombo{96, TriggerKeys::commandBit | TriggerKeys::shiftBit, "F5"}));
    EXPECT_EQ(platform.input.grabbed->second, ModifierBits::command | ModifierBits::shift);
    d.hotKey().unregister();
    EXPECT_FALSE(platform.input.grabbed);
    // Without global input (Wayland) nothing can be registered.
    platform.hasGlobalInput = false;
    EXPECT_FALSE(d.hotKey().registerCombo(KeyCombo::defaultShortcut()));
}

TEST_F(AppDelegateTest, WheelsWithNothingToOfferAnswerWithAToast)
{
    launched();
    const QString zip = file("b.zip"), png = file("c.png"), text = file("d.txt"), webm = file("e.webm");
    struct Case
    {
        WheelKind kind;
        QStringList paths;
        QString title;
        std::chrono::milliseconds duration;
    };
    // A ZIP and a PNG together have no conversion in common. The WebM case has to stay last,
    // because the subtitle check after the loop reads the toast it leaves in the sink.
    const std::vector<Case> cases{
        {WheelKind::convert, {}, "No conversions for this file", 1800ms},
        {WheelKind::convert, {zip, png}, "No conversions for this file", 1800ms},
        {WheelKind::tools, {text}, "No tools for this file yet", 1800ms},
        {WheelKind::tools, {webm}, "Convert to MP4 first", 3000ms},
    };
    for (const Case &c : cases) {
        sink.shown.clear();
        delegate->showWheel(c.kind, QPointF(10, 20), {DragOffer::Files::some, c.paths});
        // Stops the test here when no toast came, since the lines below read the first entry.
        ASSERT_EQ(sink.shown.size(), 1u) << c.title.toStdString();
        EXPECT_EQ(sink.shown[0].toast.title, c.title);
        EXPECT_EQ(sink.shown[0].duration, c.duration);
        EXPECT_EQ(sink.shown[0].near, QPoint(10, 20));
        EXPECT_FALSE(panel->visible);
    }
    // The convert-first toast names the Convert chord as it is set.
    EXPECT_EQ(sink.shown[0].toast.subtitle, "Tap Shift while dragging to convert");
    preferences.setTrigger(ModifierBits::control | ModifierBits::option, WheelKind::convert);
    sink.shown.clear();
    // The same files give a new subtitle once the chord has changed, so the text has to be made
    // from the preferences when the toast is shown.
    delegate->showWheel(WheelKind::tools, {}, {DragOffer::Files::some, {webm}});
    EXPECT_EQ(sink.shown.at(0).toast.subtitle, "Tap Ctrl+Alt while dragging to convert");
}

TEST_F(AppDelegateTest, ADragChordOpensTheWheelForTheDraggedFiles)
{
    std::vector<TourEvent> events;
    hooks.recordTour = [&](const TourEvent &e) { events.push_back(e); };
    launched();
    const QString notes = file("notes.md");
    delegate->showWheel(WheelKind::convert, QPointF(700, 400), {DragOffer::Files::some, {notes}});
    EXPECT_TRUE(panel->visible);
    // The wheel opens around the pointer: the panel's centre, not its corner, lies at the given
    // position.
    EXPECT_EQ(panel->frame().center(), QPointF(700, 400));
    // The panel takes the files read as the drag began instead of asking the source again.
    EXPECT_EQ(panel->dragFiles, QStringList{notes});
    QStringList labels;
    for (const WheelItem &item : delegate->wheel().model().items())
        labels << item.title;
    EXPECT_EQ(labels, QStringList({"PDF", "DOCX", "TXT", "HTML", "RTF", "ZIP"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TourEvent::Kind::wheelOpened);
    EXPECT_EQ(events[0].paths, QStringList{notes});
    EXPECT_TRUE(sink.shown.empty());

    // Tools items carry their symbols.
    const QString photo = file("photo.png");
    delegate->showWheel(WheelKind::tools, QPointF(700, 400), {DragOffer::Files::some, {photo}});
    const auto items = delegate->wheel().model().items();
    // Without this check an empty wheel would pass, as the loop would have nothing to look at.
    ASSERT_FALSE(items.isEmpty());
    for (const WheelItem &item : items)
        EXPECT_TRUE(item.systemImage.has_value()) << item.title.toStdString();
}

// A Qt source tells its files only to its drop target: the wheel shows at the pointer
// and fills once the drag reaches the panel.
TEST_F(AppDelegateTest, FilesLearnedByThePanelFillAPendingWheel)
{
    launched();
    const QString notes = file("notes.md");
    // The serial tells one drag from the next. While it stays 7, files learned from the panel are
    // used again; the change to 8 further down has to bring back an empty wheel.
    platform.input.serial = 7;
    delegate->showWheel(WheelKind::convert, QPointF(300, 300), {DragOffer::Files::unknown, {}});
    EXPECT_TRUE(panel->visible);
    EXPECT_TRUE(delegate->wheel().model().items().isEmpty());
    EXPECT_TRUE(panel->dragFiles.isEmpty()) << "the panel asks the drag for its files";
    // Plays the panel's report that the drag has reached it: over no wedge yet, but with its files
    // now known.
    delegate->wheel().handleHover(std::nullopt, {notes});
    EXPECT_EQ(delegate->wheel().model().items().size(), 6);
    EXPECT_EQ(panel->dragFiles, QStringList{notes});
    EXPECT_EQ(panel->frame().center(), QPointF(300, 300));

    // The same drag asks for the other wheel: the learned files are used at once.
    delegate->showWheel(WheelKind::convert, QPointF(300, 300), {DragOffer::Files::unknown, {}});
    EXPECT_EQ(delegate->wheel().model().items().size(), 6);
    // Return during the drag runs on the learned files too.
    delegate->wheel().step(WheelStepDirection::clockwise);
    // One clockwise step from no highlight lands on the first wedge, which is PDF for a Markdown
    // file. The confirmation passes no files itself, so the path recorded below can only come from
    // what was learned.
    EXPECT_TRUE(delegate->dragMonitor().onConfirm({}));
    ASSERT_TRUE(waitForConversions(1));
    EXPECT_EQ(converted[0].paths, QStringList{notes});
    EXPECT_EQ(converted[0].format, OutputFormat::pdf);

    // A later drag does not reuse them; files with nothing to offer end in the toast.
    platform.input.serial = 8;
    sink.shown.clear();
    const QString zip = file("b.zip"), png = file("c.png");
    delegate->showWheel(WheelKind::convert, QPointF(300, 300), {DragOffer::Files::unknown, {}});
    EXPECT_TRUE(delegate->wheel().model().items().isEmpty());
    delegate->wheel().handleHover(std::nullopt, {zip, png});
    ASSERT_EQ(titles(), QStringList{"No conversions for this file"});
}

TEST_F(AppDelegateTest, CommandsGoToTheQueueTheOptionsWindowOrTheTool)
{
    std::vector<std::pair<QStringList, OutputFormat>> options;
    bool optionsOpen = true;
    // The returned value decides what follows: true means the window took the request, false sends
    // the files straight to the queue.
    hooks.presentOptions = [&](const QStringList &paths, OutputFormat format, QPointF) {
        options.push_back({paths, format});
        return optionsOpen;
    };
    std::vector<std::pair<FileTool, QPointF>> tools;
    hooks.openTool = [&](FileTool tool, const QStringList &, QPointF near) { tools.push_back({tool, near}); };
    std::vector<TourEvent> events;
    hooks.recordTour = [&](const TourEvent &e) { events.push_back(e); };
    launched();
    const QStringList clip{file("clip.mov")};

    // With Alt held and a window that opens, nothing is queued: the first conversion recorded
    // below is the ZIP, not this MP4.
    delegate->perform(WheelCommand::convert(OutputFormat::mp4), clip, ModifierBits::option);
    EXPECT_EQ(options.size(), 1u);
    optionsOpen = false; // a format without options: the window reports it did not open
    delegate->perform(WheelCommand::convert(OutputFormat::zip), clip, ModifierBits::option);
    // Without Alt the options hook is not asked at all, so its count stays at two.
    delegate->perform(WheelCommand::convert(OutputFormat::m4a), clip, 0);
    EXPECT_EQ(options.size(), 2u);
    ASSERT_TRUE(waitForConversions(2));
    // The fixed positions hold because the queue is expected to run jobs in the order they were
    // given.
    EXPECT_EQ(converted[0].format, OutputFormat::zip);
    EXPECT_EQ(converted[1].format, OutputFormat::m4a);

    // A tool ignores Alt and opens at the pointer as it is now.
    platform.pointer = QPointF(42, 43);
    delegate->perform(WheelCommand::tool(FileTool::trim), clip, ModifierBits::option);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].first, FileTool::trim);
    EXPECT_EQ(tools[0].second, QPointF(42, 43));
    EXPECT_EQ(options.size(), 2u);
    // Each command is reported, wherever it goes: MP4, ZIP, M4A and the tool, in that order. Entry
    // 2 is therefore the one performed without Alt.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].optionHeld);
    EXPECT_FALSE(events[2].optionHeld);
    EXPECT_EQ(events[3].command, WheelCommand::tool(FileTool::trim));
}

TEST_F(AppDelegateTest, TheEndOfADragClosesTheWheelUnlessItIsInKeyboardMode)
{
    launched();
    const QString notes = file("notes.md");
    delegate->showWheel(WheelKind::convert, QPointF(300, 300), {DragOffer::Files::some, {notes}});
    delegate->dragMonitor().onDragEnded();
    // The wheel stays for 200 ms after the drag ends: still there at 199 ms, gone one millisecond
    // later.
    clock.advance(199ms);
    EXPECT_TRUE(delegate->wheel().model().isPresented());
    clock.advance(1ms);
    EXPECT_FALSE(delegate->wheel().model().isPresented());

    ASSERT_TRUE(delegate->wheel().presentForKeyboard({notes}, QPointF(300, 300)));
    delegate->dragMonitor().onDragEnded();
    // Five times the closing delay, so a close wrongly scheduled for the keyboard wheel would have
    // run by now.
    clock.advance(1s);
    EXPECT_TRUE(delegate->wheel().model().isPresented());
    EXPECT_TRUE(delegate->wheel().isInKeyboardMode());
}

// The boundary: a second empty press within 2 s (inclusive) opens Settings.
TEST_F(AppDelegateTest, ASecondEmptyPressWithinTwoSecondsOpensSettings)
{
    int settings = 0;
    hooks.showSettings = [&] { ++settings; };
    launched();
    // A terminal is not a file manager, so each press counts as empty at once, with no selection
    // copy to finish.
    platform.input.windowClass = {"xterm", "XTerm"};
    struct Case
    {
        Duration gap;
        bool opensSettings;
    };
    // A pair in time gives one toast, from the first press, and then Settings. A pair too far
    // apart, as at 2010 ms, gives two toasts and no Settings.
    for (const Case &c : {Case{1500ms, true}, Case{2000ms, true}, Case{2010ms, false}, Case{1ms, true}}) {
        settings = 0;
        sink.shown.clear();
        // The clock does not move between cases. Without this, the second press of the 2010 ms
        // case would still be remembered and the first press of the 1 ms case would already open
        // Settings.
        delegate->emptyShortcutPresses().clear();
        delegate->openWheelForSelection();
        clock.advance(c.gap);
        delegate->openWheelForSelection();
        EXPECT_EQ(settings, c.opensSettings ? 1 : 0) << c.gap.count();
        EXPECT_EQ(sink.shown.size(), c.opensSettings ? 1u : 2u) << c.gap.count();
    }
    // After Settings opened, the next press starts a new pair.
    sink.shown.clear();
    delegate->openWheelForSelection();
    EXPECT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].toast.title, "Select files in the file manager first");
    EXPECT_EQ(sink.shown[0].toast.subtitle, "Press Ctrl+Alt+Space again for Settings");
    EXPECT_EQ(sink.shown[0].duration, 2000ms);

    // A failure clears the memory, so the press after it does not open Settings.
    settings = 0;
    // The clock has not moved since the press above, so only the cleared memory keeps the next
    // press from completing a pair.
    delegate->handleSelection(SelectionOutcome::failed("The file manager didn’t answer."), {});
    delegate->openWheelForSelection();
    EXPECT_EQ(settings, 0);
    // With the shortcut off the toast has no subtitle.
    preferences.setOpenWheelShortcut(std::nullopt);
    sink.shown.clear();
    // Moves past the 2 seconds, so that this press gives a toast and does not pair with the one
    // before.
    clock.advance(5s);
    delegate->openWheelForSelection();
    EXPECT_EQ(sink.shown.at(0).toast.subtitle, std::nullopt);
}

TEST_F(AppDelegateTest, TheShortcutReadsTheFileManagersSelection)
{
    std::vector<TourEvent> events;
    hooks.recordTour = [&](const TourEvent &e) { events.push_back(e); };
    int settings = 0;
    hooks.showSettings = [&] { ++settings; };
    launched();
    platform.input.windowClass = {"org.gnome.Nautilus", "org.gnome.Nautilus"};
    const QString notes = file("notes.md");

    // The copy stays pending until the test finishes it, which leaves room to press again in
    // between.
    delegate->openWheelForSelection();
    ASSERT_EQ(platform.input.pendingCopies.size(), 1);
    delegate->openWheelForSelection(); // a press while the copy runs is ignored
    EXPECT_EQ(platform.input.pendingCopies.size(), 1);
    platform.input.finishCopy({SelectionCopy::Result::files, {notes}, {}});
    EXPECT_TRUE(delegate->wheel().isInKeyboardMode());
    EXPECT_TRUE(panel->key);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TourEvent::Kind::selectionWheelOpened);

    // Files no wheel has anything for.
    delegate->wheel().endKeyboardMode(true);
    // Neither conversions nor tools cover these two together, so the toast comes from the
    // selection path and not from one kind of wheel.
    const QString zip = file("b.zip"), png = file("c.png");
    delegate->openWheelForSelection();
    platform.input.finishCopy({SelectionCopy::Result::files, {zip, png}, {}});
    EXPECT_EQ(titles(), QStringList{"Nothing to do with these files"});
    EXPECT_EQ(sink.shown[0].duration, 1800ms);

    // Nothing selected, then a failure: two different toasts, no Settings.
    sink.shown.clear();
    // The clock stands still through all these presses. Neither the files with nothing to do nor
    // the failure may count as half of a pair, or Settings would open here.
    delegate->openWheelForSelection();
    platform.input.finishCopy({SelectionCopy::Result::nothing, {}, {}});
    delegate->openWheelForSelection();
    platform.input.finishCopy({SelectionCopy::Result::failed, {}, "The file manager didn’t answer."});
    EXPECT_EQ(titles(),
              QStringList({"Select files in the file manager first", "Couldn’t read the file manager’s selection"}));
    EXPECT_EQ(sink.shown[1].toast.subtitle, "The file manager didn’t answer.");
    EXPECT_EQ(settings, 0);
}

// A known name is enough in either part of the window class, or alone. It has to match as a whole:
// "nautilus-preview" only begins with one and is refused, as is an empty class.
TEST_F(AppDelegateTest, FileManagerClassesAreRecognised)
{
    for (const QStringList &known :
         {QStringList{"nautilus", "Nautilus"}, QStringList{"org.gnome.Nautilus"}, QStringList{"nemo", "Nemo"},
          QStringList{"Thunar", "Thunar"}, QStringList{"dolphin", "dolphin"}, QStringList{"org.kde.dolphin"}})
        EXPECT_TRUE(FileManagerSelection::isFileManager(known)) << known.join(',').toStdString();
    for (const QStringList &other : {QStringList{}, QStringList{"xterm", "XTerm"}, QStringList{"nautilus-preview"},
                                     QStringList{"firefox", "Navigator"}})
        EXPECT_FALSE(FileManagerSelection::isFileManager(other)) << other.join(',').toStdString();
}

} // namespace
