/*
 * Opens real tool windows on a fake platform and drives them as a user would, by keys, clicks and
 * reported results, then checks frames, toasts and lifetimes. A window is built by present(),
 * which hands the builder an EditorActions; the content reports back through that record, and the
 * controller shows a toast and closes if something was saved. Closing is delayed, so the tests
 * wait for openWindows() to become empty before they go on or let their locals die. Later tests
 * take the controls on their own, without a window: slider, status line, chrome and filmstrip.
 */
#include "ToolRenders.h"
#include "ToolTestSupport.h"

#include "Foundation/ConversionError.h"
#include "Foundation/SaveError.h"
#include "Platform/fake/FakePlatform.h"
#include "ToolWindows/Framework/ColorPanel.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviMaterial.h"
#include "support/RenderPixels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// A fake platform with one 1280 × 800 screen (a panel of 30 at the top) and a sink for the window's toasts.
class EditorWindowTest : public testing::Test
{
protected:
    // The members live as long as one test, while the platform and the sink are registered
    // globally by SetUp. TearDown must therefore unregister both before the fixture is destroyed.
    // `previous` is read when the fixture is constructed, before the fake takes over.
    FakePlatform platform;
    Platform *previous = &Platform::current();
    RecordingSink toasts;

    void SetUp() override
    {
        // Whole screens first, then the parts windows may use. Just the first screen loses 30 to
        // its panel; the second is usable in full.
        platform.frames = {QRectF(0, 0, 1280, 800), QRectF(1280, 0, 1920, 1080)};
        platform.available = {QRectF(0, 30, 1280, 770), QRectF(1280, 0, 1920, 1080)};
        Platform::setCurrent(platform);
        EditorWindowController::setToastSink(&toasts);
    }
    void TearDown() override
    {
        // Closes whatever a test left open, also after a failed assertion. The wait that follows
        // comes before the sink and the platform are taken away, because windows still on their
        // way out may use them.
        for (EditorWindowController *window : EditorWindowController::openWindows())
            window->window()->close();
        waitFor([] { return EditorWindowController::openWindows().isEmpty(); });
        EditorWindowController::setToastSink(nullptr);
        Platform::setCurrent(*previous);
    }

    // A window whose content is a chrome around an empty view; `primary` counts presses.
    EditorWindowController *open(QPoint near, int *primary = nullptr, bool closesOnEscape = true,
                                 bool primaryEnabled = true, QSize size = {420, 420})
    {
        // The values are captured by copy because the button can be pressed long after open() has
        // returned. The integer behind `primary` is not copied, so it must outlive the window. The
        // empty braces before the counting function mean no reset action.
        return EditorWindowController::present(size, near, [=](const EditorActions &actions) {
            return new EditorChrome(
                "Compress", "Save", primaryEnabled, closesOnEscape, actions, {},
                [primary] {
                    if (primary)
                        ++*primary;
                },
                new QWidget);
        });
    }
};

EditorChrome *chromeOf(EditorWindowController *window)
{
    // Gives null if the content is not a chrome, so it suits windows made by open().
    return qobject_cast<EditorChrome *>(window->content());
}

} // namespace

TEST_F(EditorWindowTest, OpensAtThePointOnScreenAndGrowsOutOfIt)
{
    // The same numbers as in the placement test: centred on 1270 the window would reach 1480, so
    // it is moved left until it ends at 1280. The point then lies at 410 / 420 of its width, which
    // is why the anchor is right of the middle.
    EditorWindowController *window = open({1270, 400});
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_TRUE(window->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->window()->windowFlags() & Qt::FramelessWindowHint);
    // Kept inside the visible area: its right edge lies on the screen's.
    EXPECT_EQ(window->contentFrame(), QRect(860, 190, 420, 420));
    EXPECT_GT(window->anchor().x(), 0.5);
    EXPECT_TRUE(window->isPresented());
    EXPECT_EQ(EditorWindowController::openWindows(), QList<EditorWindowController *>{window});
    // The frame above is final as soon as the window opens; the presence is what runs up to 1
    // during the animation.
    ASSERT_TRUE(waitFor([&] { return window->presence() >= 0.999 && window->presence() <= 1.001; }, 3000));

    // A point on the second screen keeps the window on that screen.
    EditorWindowController *second = open({1300, 10}, nullptr, true, true, {600, 560});
    EXPECT_EQ(second->contentFrame(), QRect(1280, 0, 600, 560));
    EXPECT_EQ(EditorWindowController::openWindows().size(), 2);
}

TEST_F(EditorWindowTest, EscapeClosesReturnPressesThePrimaryButton)
{
    struct Case
    {
        const char *name;
        bool closesOnEscape;
        bool primaryEnabled;
        Qt::Key key;
        bool closes;
        int presses;
    };
    // Each row changes one thing: whether the chrome takes Escape, which key is sent, or whether
    // the primary button is enabled. Return leaves the window open, since pressing the button here
    // just counts.
    const Case cases[] = {
        {"Escape closes", true, true, Qt::Key_Escape, true, 0},
        {"Escape not taken", false, true, Qt::Key_Escape, false, 0},
        {"Return presses", true, true, Qt::Key_Return, false, 1},
        {"Return on a disabled button", true, false, Qt::Key_Return, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The window holds a pointer to this counter, so the wait at the end of the loop body must
        // see the window gone before the counter goes out of scope.
        int presses = 0;
        EditorWindowController *window = open({400, 400}, &presses, c.closesOnEscape, c.primaryEnabled);
        // Becomes null when the controller is deleted, which makes it the proof of closing. The
        // raw pointer must not be used after that without asking this one.
        QPointer<EditorWindowController> alive(window);
        // The key goes to whatever has focus inside the window and reaches the chrome.
        QTest::keyClick(chromeOf(window), c.key);
        // Longer than the closing delay, so a window that closes is gone by now and one that is
        // still there was really meant to stay.
        QTest::qWait(EditorWindowController::closeDelayMs + 200);
        EXPECT_EQ(alive.isNull(), c.closes);
        EXPECT_EQ(presses, c.presses);
        // A disabled primary button takes no click either.
        if (!c.primaryEnabled && alive) {
            QTest::mouseClick(chromeOf(window)->primaryButton(), Qt::LeftButton);
            EXPECT_EQ(presses, 0);
        }
        if (alive)
            window->dismiss();
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    }
}

TEST_F(EditorWindowTest, DismissClosesOnceAndLateCallbacksDoNothing)
{
    EditorWindowController *window = open({400, 400});
    // Taken as a copy while the window exists, because it is used below after the controller has
    // gone.
    const EditorActions actions = window->actions();
    int closed = 0;
    QObject::connect(window, &EditorWindowController::closed, [&] { ++closed; });
    window->dismiss();
    // The second call falls into the closing delay and must not start another closing; the counter
    // checks that the signal came once.
    window->dismiss();
    EXPECT_TRUE(window->isClosing());
    ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    EXPECT_EQ(closed, 1);
    // The record outlives its window: close and focus do nothing, finished only shows its toast.
    actions.close();
    actions.focus();
    actions.saved({"/out/a.png"});
    ASSERT_EQ(toasts.shown.size(), 1);
    EXPECT_EQ(toasts.shown[0].toast.title, "Saved");
}

TEST_F(EditorWindowTest, FinishedAndFailedShowTheirToasts)
{
    struct Case
    {
        const char *name;
        std::function<void(const EditorActions &)> report;
        bool windowStays;
        Toast toast;
        std::chrono::milliseconds duration;
    };
    const SaveError full = SaveError::diskFull();
    // Three rules are spread over the rows. The window closes only if at least one file was saved.
    // One saved file is named below the title, while mixed results are counted in it, as in "2
    // saved · 1 unchanged". The toast stays 3000 ms when unchanged files are mentioned and 1800 ms
    // otherwise.
    const Case cases[] = {
        {"one saved", [](const EditorActions &a) { a.saved({"/out/Lake Compressed.jpg"}); }, false,
         Toast{"checkmark", "Saved", QString("Lake Compressed.jpg"), std::nullopt, "done"},
         std::chrono::milliseconds(1800)},
        {"saved and unchanged",
         [](const EditorActions &a) {
             SaveOutcome outcome;
             outcome.saved = {"/out/a.jpg", "/out/b.jpg"};
             outcome.unchanged = 1;
             a.finished(outcome);
         },
         false, Toast{"checkmark", "2 saved · 1 unchanged", std::nullopt, std::nullopt, "done"},
         std::chrono::milliseconds(3000)},
        {"nothing saved",
         [](const EditorActions &a) {
             SaveOutcome outcome;
             outcome.unchanged = 2;
             a.finished(outcome);
         },
         true, Toast{"info.circle", "Nothing saved", QString("All 2 unchanged"), std::nullopt, {}},
         std::chrono::milliseconds(3000)},
        {"empty save", [](const EditorActions &a) { a.saved({}); }, true,
         Toast{"info.circle", "Nothing saved", std::nullopt, std::nullopt, {}}, std::chrono::milliseconds(1800)},
        {"failed", [full](const EditorActions &a) { a.failed(full); }, true,
         Toast{"exclamationmark.triangle", "Couldn’t save", full.description(), std::nullopt, {}},
         std::chrono::milliseconds(1800)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The sink is shared by all rows; without clearing it, the count of one below would fail
        // from the second row on.
        toasts.shown.clear();
        EditorWindowController *window = open({400, 400});
        QPointer<EditorWindowController> alive(window);
        c.report(window->actions());
        // Stops here if there is no toast, since the next lines read the first entry.
        ASSERT_EQ(toasts.shown.size(), 1);
        EXPECT_EQ(toasts.shown[0].toast, c.toast);
        EXPECT_EQ(toasts.shown[0].duration, c.duration);
        EXPECT_EQ(toasts.shown[0].near, std::nullopt); // at the pointer, wherever it is now
        // The toast is there at once, but the closing is delayed, so whether the window stays can
        // be judged only after the delay.
        QTest::qWait(EditorWindowController::closeDelayMs + 150);
        EXPECT_EQ(!alive.isNull(), c.windowStays);
        if (alive)
            window->dismiss();
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    }
}

TEST_F(EditorWindowTest, FrontmostWindowIsTheKeyOneElseTheNewest)
{
    EXPECT_EQ(EditorWindowController::frontmostWindow(), nullptr);
    EditorWindowController *older = open({300, 300});
    EditorWindowController *newer = open({700, 400});
    // The older window is made the active one, so the answer cannot come from the opening order
    // alone.
    older->focus();
    QApplication::setActiveWindow(older->window());
    EXPECT_EQ(EditorWindowController::frontmostWindow(), older->window());
    QApplication::setActiveWindow(nullptr);
    // With no active window the newest wins, although the older one was active last.
    EXPECT_EQ(EditorWindowController::frontmostWindow(), newer->window());
}

TEST_F(EditorWindowTest, ColourPanelOpensBesideTheFrontmostWindow)
{
    // Centred on 900, the window covers x 690 to 1110. That leaves 170 on its right, or 158 after
    // the gap of 12.
    EditorWindowController *window = open({900, 400});
    QColorDialog *panel = ColorPanel::shared();
    panel->show();
    const QRect glass = window->contentFrame();
    // Too little room on the right of a window near the right edge: on its left, tops aligned.
    const int panelWidth = panel->frameGeometry().width();
    const bool fitsRight = glass.right() + 1 + 12 + panelWidth <= 1280;
    EXPECT_EQ(panel->frameGeometry().x(), fitsRight ? glass.right() + 1 + 12 : glass.left() - 12 - panelWidth);
    // Moving the window afterwards leaves the panel alone.
    const QPoint placed = panel->pos();
    window->window()->move(window->window()->pos() + QPoint(-50, 20));
    // Delivers the pending move events, so a panel that followed the window would have moved by
    // now.
    QApplication::processEvents();
    EXPECT_EQ(panel->pos(), placed);
    panel->hide();
}

TEST(EditorControls, SliderReadoutAndStatusLine)
{
    EditorSlider percent("Quality", 0.42, 0, 1, "%", [](double v) { return v * 100; });
    EXPECT_EQ(percent.readoutText(), "42 %");
    EXPECT_EQ(percent.readoutLabel()->width(), EditorSlider::readoutWidth);
    EXPECT_EQ(percent.label()->width(), EditorRow::labelWidth);
    // Outside the slider's range, so a signal that never arrives cannot pass for a value.
    double reported = -1;
    QObject::connect(&percent, &EditorSlider::valueChanged, [&](double v) { reported = v; });
    // The inner slider counts whole steps from 0 to `steps`; its last step must map to exactly the
    // upper bound, 1.0, and show as "100 %".
    percent.slider()->setValue(EditorSlider::steps); // the user drags to the end
    EXPECT_DOUBLE_EQ(reported, 1.0);
    EXPECT_EQ(percent.readoutText(), "100 %");

    // Without a display function the value is shown as it is. Halves go away from zero, so 7.5
    // reads 8 and, further down, -2.5 reads -3.
    EditorSlider identity("Angle", 7.5, -10, 10, "°");
    EXPECT_EQ(identity.readoutText(), "8 °");
    identity.setValue(-2.5);
    EXPECT_EQ(identity.readoutText(), "-3 °");
    identity.setValue(99); // clamped to the bounds
    EXPECT_DOUBLE_EQ(identity.value(), 10);

    // Two lines of height with or without a message; a long message is cut to two lines.
    EditorStatusLine status({}, "exclamationmark.triangle", Qt::red, 2);
    // The height is taken while there is no message, so the comparison at the end proves that a
    // message appearing does not change it.
    status.resize(200, status.sizeHint().height());
    const int height = status.height();
    EXPECT_GT(height, 20);
    EXPECT_TRUE(status.visibleLines().isEmpty());
    status.setMessage(QString("This picture is larger than the result would be, so it was left as it is. ").repeated(3),
                      "info.circle", Qt::darkGray);
    EXPECT_EQ(status.visibleLines().size(), 2);
    // 0x2026 is the ellipsis, the sign that the text was cut and did not just happen to end on the
    // second line.
    EXPECT_TRUE(status.visibleLines().last().endsWith(QChar(0x2026)));
    EXPECT_EQ(status.height(), height);
}

TEST(EditorControls, ChromeWithoutResetHasOnlyThePrimaryButton)
{
    EditorActions actions;
    int resets = 0;
    // An empty reset function means no button is created at all, rather than a disabled one. The
    // content may be null here, as the test looks at the header and the buttons alone.
    EditorChrome plain(
        "Crop", "Save", true, true, actions, {}, [] {}, nullptr);
    EXPECT_EQ(plain.resetButton(), nullptr);
    EditorChrome withReset(
        "Crop", "Save", true, true, actions, [&] { ++resets; }, [] {}, nullptr);
    ASSERT_NE(withReset.resetButton(), nullptr);
    withReset.resetButton()->click();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(withReset.closeButton()->toolTip(), "Close without saving");
    EXPECT_EQ(withReset.closeButton()->accessibleName(), "Close");
    // The title lets drags through to the header, which moves the window.
    EXPECT_TRUE(withReset.titleLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The close button's cross stands out of its disc as a control must (3:1), in
// both appearances and at both scales.
TEST(EditorControls, CloseButtonsCrossReadsOnItsDisc)
{
    EditorActions actions;
    for (const RenderAppearance &a : renderAppearances) {
        // Applied before the chrome is built, so the button gets the colours of the appearance
        // under test.
        applyRenderAppearance(a.dark);
        EditorChrome chrome(
            "Crop", "Save", true, true, actions, {}, [] {}, nullptr);
        QAbstractButton *close = chrome.closeButton();
        for (const qreal dpr : {1.0, 2.0}) {
            const QImage img = renderOver(*close, dpr, ToviMaterial::tint(a.dark, false));
            const QRect whole = devicePixels(QRect(QPoint(), close->size()), dpr);
            // The disc fills most of the button, so its colour is found as the commonest one, with
            // no need to know the value.
            const QColor disc = commonest(img, whole);
            // Cuts 6 from every side, so that the rim of the disc against the background is not
            // mistaken for the cross.
            const QRect cross = devicePixels(QRect(QPoint(), close->size()).adjusted(6, 6, -6, -6), dpr);
            EXPECT_GE(strongestContrast(img, cross, disc), 3.0) << a.name << " at " << dpr << "x";
        }
    }
    applyRenderAppearance(false);
}

TEST(EditorFilmstripTest, CounterStepsAndMarks)
{
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg",
                               "A very long name of a holiday picture taken at the lake in 2024.jpg"};
    // Declared before the strip, which writes to it through a pointer, so it is destroyed after
    // it.
    ToviBoolState same(false);
    EditorFilmstrip strip(names, &same);
    strip.resize(420, EditorFilmstrip::height);
    QList<int> chosen;
    QObject::connect(&strip, &EditorFilmstrip::selectionChanged, [&](int i) { chosen.append(i); });

    EXPECT_EQ(strip.counterText(), "1 of 5");
    EXPECT_FALSE(strip.previousButton()->isEnabled());
    EXPECT_TRUE(strip.nextButton()->isEnabled());
    strip.nextButton()->click();
    strip.nextButton()->click();
    EXPECT_EQ(strip.counterText(), "3 of 5");
    strip.thumbnailButton(4)->click();
    // Starting at index 0, two steps forward give 1 and 2, and the click on the thumbnail gives 4.
    // Stepping and clicking report through the same signal, once per change.
    EXPECT_EQ(chosen, QList<int>({1, 2, 4}));
    // The strip does not wrap round: the next button is off at the last file, as the previous one
    // was at the first.
    EXPECT_FALSE(strip.nextButton()->isEnabled());
    EXPECT_TRUE(strip.previousButton()->isEnabled());
    // The label may have to shorten a long name; the tooltip carries it in full.
    EXPECT_EQ(strip.nameLabel()->toolTip(), names.last());

    strip.setEdited(1, true);
    EXPECT_EQ(strip.thumbnailButton(1)->accessibleDescription(), "Edited");
    EXPECT_TRUE(strip.thumbnailButton(0)->accessibleDescription().isEmpty());
    // Asked before the picture is set, so the check after it shows that setThumbnail made the
    // difference.
    EXPECT_FALSE(strip.hasThumbnail(2));
    QImage picture(80, 60, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    strip.setThumbnail(2, picture);
    EXPECT_TRUE(strip.hasThumbnail(2));
    ASSERT_NE(strip.sameForAllToggle(), nullptr);
    // The toggle writes straight into the state passed to the constructor; the caller reads it
    // there.
    strip.sameForAllToggle()->click();
    EXPECT_TRUE(same.value());

    // Without a state to write to, the strip has no toggle, even with several files.
    EditorFilmstrip plain(names.mid(0, 2));
    EXPECT_EQ(plain.sameForAllToggle(), nullptr);
}
