/*
 * Drives the settings widgets and their stored values from both ends: a click or choice must reach
 * Defaults, and a write to Defaults must reach the widget at once, without the event loop. Tests
 * that store something open their own Defaults in a fresh folder, so no key leaks between them.
 * The appearance controller, the application palette and the count of blink loops belong to the
 * whole process, so their tests first set or note a starting state. Tests that measure wrapping or
 * page width show the widget and process events before they read its geometry.
 */
#include "Foundation/Defaults.h"
#include "ToviKit/ToviAccessibility.h"
#include "ToviKit/ToviAppearanceController.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviZubo.h"
#include "ToviKit/WindowDragArea.h"

#include "support/TempDir.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

// Both palettes come from the kit's own builder, so isDark() and the adaptive label are tried on
// the colours the application really uses.
QPalette lightPalette()
{
    return ToviAppearances::palette(false, ToviTheme::accent());
}
QPalette darkPalette()
{
    return ToviAppearances::palette(true, ToviTheme::accent());
}

// Sends press and release straight to the widget, so it need not be shown. Both are needed: a
// button reports its click on the release. A disabled widget still drops them, as QWidget ignores
// mouse events while disabled.
void click(QWidget *w, QPoint at = {})
{
    // QPoint(0, 0) counts as null, so a click in the top left corner cannot be asked for; it lands
    // in the centre.
    if (at.isNull())
        at = w->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(w, &release);
}

} // namespace

TEST(ToviForm, StoredBoolReadsFallbackAndFollowsWrites)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    ToviStoredBool flag(defaults, "k", true);
    EXPECT_TRUE(flag.value());
    int changes = 0;
    QObject::connect(&flag, &ToviBoolBinding::valueChanged, [&](bool) { ++changes; });

    defaults.setString("k", "yes"); // not a Boolean: still the fallback
    EXPECT_TRUE(flag.value());
    // The value stayed true when the string was written, so no change may be reported, although
    // the key itself did change.
    EXPECT_EQ(changes, 0);
    defaults.setBoolean("k", false); // written elsewhere
    EXPECT_FALSE(flag.value());
    EXPECT_EQ(changes, 1);
    flag.setValue(true);
    EXPECT_EQ(defaults.boolean("k"), true);
    // One more, not two: the value set here is also written to Defaults, and hearing of its own
    // write must not report the change again.
    EXPECT_EQ(changes, 2);
}

TEST(ToviForm, ToggleWritesItsBindingAndFollowsIt)
{
    // Declared before the toggle, so it is destroyed after it and the toggle's pointer stays valid
    // throughout.
    ToviBoolState state(false);
    ToviToggle toggle(&state);
    toggle.resize(toggle.sizeHint());
    EXPECT_FALSE(toggle.isChecked());
    click(&toggle);
    EXPECT_TRUE(state.value());
    EXPECT_TRUE(toggle.isChecked());
    state.setValue(false);
    EXPECT_FALSE(toggle.isChecked());
    toggle.setEnabled(false);
    click(&toggle);
    // The state was already false, so a click that got through would have made it true.
    EXPECT_FALSE(state.value());
}

TEST(ToviForm, RowLabelShowsSubtitleOnlyWhenPresent)
{
    ToviRowLabel none("Title");
    ToviRowLabel empty("Title", "");
    ToviRowLabel some("Title", "Detail");
    EXPECT_EQ(none.subtitleLabel(), nullptr);
    // An empty subtitle is treated like none at all: no label is made, so no blank line takes up
    // height.
    EXPECT_EQ(empty.subtitleLabel(), nullptr);
    ASSERT_NE(some.subtitleLabel(), nullptr);
    EXPECT_TRUE(some.subtitleLabel()->wordWrap());
    // Plain text keeps any markup in a subtitle from being rendered.
    EXPECT_EQ(some.subtitleLabel()->textFormat(), Qt::PlainText);

    // A long subtitle wraps and makes the row taller than the minimum.
    ToviSection section;
    // The states get the section as parent, so they live as long as the rows that point to them.
    section.addRow(new ToviToggleRow("Short", "", new ToviBoolState(true, &section)));
    section.addRow(new ToviToggleRow("Title",
                                     QString("A long detail line that needs several lines at this width. ").repeated(4),
                                     new ToviBoolState(false, &section)));
    // The first pass fixes the width so that the text can wrap. heightForWidth() gives -1 where
    // the height does not depend on the width, hence the 400 to fall back on.
    section.resize(320, section.heightForWidth(320) > 0 ? section.heightForWidth(320) : 400);
    section.show();
    QCoreApplication::processEvents();
    section.adjustSize();
    // adjustSize() may have changed the width, so 320 is set again, now with the height the
    // section asks for.
    section.resize(320, section.sizeHint().height());
    QCoreApplication::processEvents();
    // The height is read from the row's parent widget, the one that holds the row in the card.
    // With no subtitle it is exactly the minimum of 44.
    EXPECT_EQ(section.row(0)->parentWidget()->height(), 44);
    EXPECT_GT(section.row(1)->parentWidget()->height(), 44);
}

TEST(ToviForm, SectionCardAndSeparators)
{
    ToviSection empty("Header", "Footer");
    EXPECT_EQ(empty.rowCount(), 0);
    // A card without rows would be an empty box, so it stays hidden until the first addRow();
    // header and footer exist regardless.
    EXPECT_TRUE(empty.card()->isHidden());
    EXPECT_NE(empty.header(), nullptr);
    EXPECT_NE(empty.footer(), nullptr);

    ToviSection plain;
    EXPECT_EQ(plain.header(), nullptr);
    EXPECT_EQ(plain.footer(), nullptr);

    // Separators are recognised by shape: direct children of the card that are 1 high and may not
    // grow. The maximum matters, as a plain QWidget used as a row has a far larger one.
    auto separators = [](const ToviSection &s) {
        int n = 0;
        for (QObject *child : s.card()->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (w && w->height() == 1 && w->maximumHeight() == 1)
                ++n;
        }
        return n;
    };
    ToviSection one;
    one.addRow(new QWidget);
    EXPECT_FALSE(one.card()->isHidden());
    EXPECT_EQ(separators(one), 0);
    ToviSection three;
    for (int i = 0; i < 3; ++i)
        three.addRow(new QWidget);
    EXPECT_EQ(three.rowCount(), 3);
    // Lines go between rows only, so three rows have two and a single row has none.
    EXPECT_EQ(separators(three), 2);
    // The header carries 8 above the title and 10 before it.
    EXPECT_EQ(empty.header()->layout()->contentsMargins(), QMargins(10, 8, 0, 0));
}

TEST(ToviForm, PageLimitsItsColumnAndKeepsMargins)
{
    ToviSettingsPage page;
    auto *section = new ToviSection("Title");
    section->addRow(new ToviToggleRow("Row", "", new ToviBoolState(true, section)));
    page.addSection(section);
    page.resize(1200, 400);
    page.show();
    QCoreApplication::processEvents();
    // At 1200 the page is wider than the column's limit, so the column stops at 640 and is
    // centred.
    EXPECT_EQ(page.column()->width(), 640);
    // QRect::center() rounds to whole pixels, hence the tolerance.
    EXPECT_NEAR(page.column()->geometry().center().x(), page.viewport()->width() / 2.0, 2);
    page.resize(300, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.column()->x(), 16);
    // Now the margins decide: 16 on each side, so the column is 32 narrower than the viewport. The
    // viewport is measured, not the page, because a scroll bar could take some of the 300.
    EXPECT_EQ(page.column()->width(), page.viewport()->width() - 32);
}

TEST(ToviForm, ButtonStyleBySize)
{
    EXPECT_TRUE(ToviButton::isNeutral(ToviControlSize::small));
    EXPECT_TRUE(ToviButton::isNeutral(ToviControlSize::mini));
    EXPECT_FALSE(ToviButton::isNeutral(ToviControlSize::regular));
    EXPECT_FALSE(ToviButton::isNeutral(ToviControlSize::large));
    ToviButton neutral("Reset", ToviControlSize::small);
    ToviButton prominent("Reset", ToviControlSize::regular);
    // Same text in both, so the difference comes from the style alone.
    EXPECT_LT(neutral.sizeHint().width(), prominent.sizeHint().width());
    EXPECT_LT(neutral.sizeHint().height(), prominent.sizeHint().height());
    int clicks = 0;
    QObject::connect(&prominent, &QAbstractButton::clicked, [&] { ++clicks; });
    prominent.resize(prominent.sizeHint());
    click(&prominent);
    EXPECT_EQ(clicks, 1);
    prominent.setEnabled(false);
    click(&prominent);
    EXPECT_EQ(clicks, 1);
}

TEST(ToviForm, PickerLabelsAndChecks)
{
    // The value 2 appears twice on purpose: a lookup by value takes the first match, "Two".
    const QList<ToviPickerOption> options{{1, "One"}, {2, "Two"}, {2, "Second two"}};
    EXPECT_EQ(ToviPicker::label(2, options), "Two");
    EXPECT_EQ(ToviPicker::label(9, options), "");
    ToviPicker picker(options, 9);
    // The selection 9 is in no option; the picker accepts it, checks nothing and has an empty
    // accessible name.
    EXPECT_EQ(picker.checkedIndex(), -1);
    EXPECT_EQ(picker.accessibleName(), "");
    QVariant chosen;
    QObject::connect(&picker, &ToviPicker::chosen, [&](const QVariant &v) { chosen = v; });
    // choose() takes an index, while the signal and selection() carry the value: index 1 holds the
    // value 2.
    picker.choose(1);
    EXPECT_EQ(chosen, QVariant(2));
    EXPECT_EQ(picker.checkedIndex(), 1);
    EXPECT_EQ(picker.accessibleName(), "Two");
    picker.choose(7); // out of range: nothing
    EXPECT_EQ(picker.selection(), QVariant(2));
}

TEST(ToviForm, AdaptiveLabelFollowsPalette)
{
    QWidget host;
    host.setPalette(lightPalette());
    auto *label = new ToviLabel("x", ToviSettingsMetrics::textPrimary(), ToviRow::titleFont(), &host);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), ToviSettingsMetrics::textPrimary().light);
    // The label is not touched directly: the new palette reaches it through its parent, and it
    // must then pick the dark variant of its colour.
    host.setPalette(darkPalette());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), ToviSettingsMetrics::textPrimary().dark);
}

TEST(ToviAppearance, ParsesStoresAndTitles)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    EXPECT_EQ(ToviAppearances::stored(defaults), ToviAppearance::system);
    defaults.setString("tovi.appearance", "Dark");
    // The match is exact, so "Dark" is not understood and reads as system, as does the number
    // stored below.
    EXPECT_EQ(ToviAppearances::stored(defaults), ToviAppearance::system);
    EXPECT_EQ(defaults.string("tovi.appearance"), "Dark"); // reading rewrites nothing
    defaults.setValue("tovi.appearance", QJsonValue(1));
    EXPECT_EQ(ToviAppearances::stored(defaults), ToviAppearance::system);
    defaults.setString("tovi.appearance", "dark");
    EXPECT_EQ(ToviAppearances::stored(defaults), ToviAppearance::dark);
    ToviAppearances::store(ToviAppearance::system, defaults);
    // Choosing system stores the word itself; the key is not removed.
    EXPECT_EQ(defaults.string("tovi.appearance"), "system");

    EXPECT_EQ(ToviAppearances::title(ToviAppearance::system, ToviLanguage::en), "Auto");
    EXPECT_EQ(ToviAppearances::title(ToviAppearance::dark, ToviLanguage::es), "Oscuro");
    EXPECT_EQ(ToviAppearances::title(ToviAppearance::system, ToviLanguage::pt), QString::fromUtf8("Automático"));
    EXPECT_FALSE(ToviAppearances::fromRawValue("Light"));
    // The second argument is the desktop's preference. An explicit choice wins over it, and only
    // system follows it.
    EXPECT_TRUE(ToviAppearances::effectiveDark(ToviAppearance::dark, false));
    EXPECT_FALSE(ToviAppearances::effectiveDark(ToviAppearance::light, true));
    EXPECT_TRUE(ToviAppearances::effectiveDark(ToviAppearance::system, true));
    EXPECT_TRUE(ToviAppearances::desktopPrefersDark(1));
    EXPECT_FALSE(ToviAppearances::desktopPrefersDark(0));
    EXPECT_FALSE(ToviAppearances::desktopPrefersDark(2));
    EXPECT_TRUE(ToviTheme::isDark(darkPalette()));
    EXPECT_FALSE(ToviTheme::isDark(lightPalette()));
}

TEST(ToviAppearance, RowStoresAppliesAndFollows)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    auto &controller = ToviAppearanceController::instance();
    // The controller is shared by the process and may hold what an earlier test left, so the
    // desktop preference and the stored choice are both set before the first check.
    controller.setDesktopPrefersDark(false);
    controller.applyStored(defaults);
    EXPECT_FALSE(controller.isDark());

    ToviAppearanceRow row(defaults, ToviLanguage::es);
    EXPECT_EQ(row.label()->titleLabel()->text(), "Apariencia");
    // The picker lists light, dark, Auto, so Auto is index 2.
    EXPECT_EQ(row.picker()->checkedIndex(), 2); // nothing stored: Auto
    QStringList titles;
    for (const auto &o : row.picker()->options())
        titles << o.title;
    EXPECT_EQ(titles, (QStringList{"Claro", "Oscuro", QString::fromUtf8("Automático")}));

    // A choice must be stored, reach the controller and change the application palette, all before
    // choose() returns.
    row.picker()->choose(1); // dark
    EXPECT_EQ(defaults.string("tovi.appearance"), "dark");
    EXPECT_TRUE(controller.isDark());
    EXPECT_TRUE(ToviTheme::isDark(QApplication::palette()));

    defaults.setString("tovi.appearance", "light"); // written elsewhere: the row follows
    EXPECT_EQ(row.picker()->checkedIndex(), 0);

    row.picker()->choose(2); // system, following a dark desktop
    EXPECT_EQ(defaults.string("tovi.appearance"), "system");
    EXPECT_FALSE(controller.isDark());
    // No new choice is made here: with system selected, the change of the desktop alone must
    // switch the appearance.
    controller.setDesktopPrefersDark(true);
    EXPECT_TRUE(controller.isDark());
    // Also leaves the shared palette light for the tests that follow.
    controller.setDesktopPrefersDark(false);
    EXPECT_FALSE(ToviTheme::isDark(QApplication::palette()));
}

TEST(ToviZubo, MoodsAndPreference)
{
    EXPECT_EQ(ZuboMoods::all.size(), 11u);
    EXPECT_EQ(ZuboMoods::rawValue(ZuboMood::surprised), "surprised");
    EXPECT_EQ(ZuboMoods::fromRawValue("waving"), ZuboMood::waving);
    EXPECT_FALSE(ZuboMoods::fromRawValue("Idle"));
    EXPECT_FALSE(ZuboMoods::fromRawValue(""));
    int looping = 0;
    // Each true adds one, so this counts the moods that loop: five of the eleven.
    for (ZuboMood m : ZuboMoods::all)
        looping += ZuboMoods::loops(m);
    EXPECT_EQ(looping, 5);
    EXPECT_TRUE(ZuboMoods::loops(ZuboMood::music));
    EXPECT_FALSE(ZuboMoods::blinks(ZuboMood::sleeping));
    EXPECT_TRUE(ZuboMoods::blinks(ZuboMood::surprised));

    TempDir dir;
    Defaults defaults({}, dir.path());
    EXPECT_TRUE(ToviZuboPreference::isVisible(defaults, true));
    EXPECT_FALSE(ToviZuboPreference::isVisible(defaults, false));
    // A string is not a Boolean, so "no" does not hide the mascot; the fallback still answers.
    // Only the stored false below overrides it.
    defaults.setString("tovi.zubo.visible", "no");
    EXPECT_TRUE(ToviZuboPreference::isVisible(defaults, true));
    defaults.setBoolean("tovi.zubo.visible", false);
    EXPECT_FALSE(ToviZuboPreference::isVisible(defaults, true));

    // The frame is larger than the size asked for: 16 × 1.75 = 28 wide and 16 × 1.42 = 22.72 high.
    const QSizeF frame = ZuboView::frame(16);
    EXPECT_DOUBLE_EQ(frame.width(), 28);
    EXPECT_DOUBLE_EQ(frame.height(), 22.72);
}

TEST(ToviZubo, SwayAndColoursByMood)
{
    // The second argument is the phase: from 0 to 1 the angle goes from one extreme to the other,
    // here -3 to 3. A mood without sway, such as happy, gives 0.
    EXPECT_DOUBLE_EQ(ZuboFigure::swayAngle(ZuboMood::working, 0), -3);
    EXPECT_DOUBLE_EQ(ZuboFigure::swayAngle(ZuboMood::working, 1), 3);
    EXPECT_DOUBLE_EQ(ZuboFigure::swayAngle(ZuboMood::music, 1), 7);
    EXPECT_DOUBLE_EQ(ZuboFigure::swayAngle(ZuboMood::happy, 1), 0);
    // An invalid colour means that the mood has no tint.
    EXPECT_FALSE(ZuboFigure::tint(ZuboMood::idle).isValid());
    EXPECT_EQ(ZuboFigure::tint(ZuboMood::looking), ToviTheme::accent());
    EXPECT_EQ(ZuboFigure::light(ZuboMood::music), QColor(255, 111, 181));
    EXPECT_EQ(ZuboFigure::light(ZuboMood::done), ToviTheme::statusGranted());
}

TEST(ToviZubo, BlinkLoopsCountShownFiguresAndReduceMotionHoldsStill)
{
    // The count covers every figure in the process, so the checks compare with this starting
    // value.
    const int before = ZuboView::liveBlinkLoops();
    {
        qputenv("TOVI_REDUCE_MOTION", "1");
        ZuboView working(ZuboMood::working, 18);
        working.show();
        // The loop is counted for a shown figure even with Reduce Motion on; only the pose is held
        // still.
        EXPECT_EQ(ZuboView::liveBlinkLoops(), before + 1);
        EXPECT_TRUE(working.pose().reduceMotion);
        EXPECT_EQ(working.pose().phase, 0);
        working.setMood(ZuboMood::done); // a fresh figure: no hop with Reduce Motion
        EXPECT_EQ(working.pose().hop, 0);
        // The new figure must take over from the old one: a loop left running would make this
        // before + 2.
        EXPECT_EQ(ZuboView::liveBlinkLoops(), before + 1);
        working.hide();
        EXPECT_EQ(ZuboView::liveBlinkLoops(), before);
        qunsetenv("TOVI_REDUCE_MOTION");
        working.show();
        EXPECT_EQ(ZuboView::liveBlinkLoops(), before + 1);
    }
    // The view was still shown when its scope ended, so its destruction must stop the loop just as
    // hide() does.
    EXPECT_EQ(ZuboView::liveBlinkLoops(), before);
}

TEST(ToviZubo, CameoAndToggleRowFollowTheSetting)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    ToviZuboCameo cameo(ZuboMood::done, 18, true, defaults);
    cameo.resize(32, 30);
    cameo.show();
    EXPECT_TRUE(cameo.isShown());
    ToviZuboToggleRow row(true, defaults, ToviLanguage::es);
    EXPECT_EQ(row.label()->titleLabel()->text(), "Mostrar a Zubo");
    EXPECT_TRUE(row.toggle()->isChecked());
    // Showing the row with its fallback must not write it, or a later change of the fallback would
    // have no effect.
    EXPECT_FALSE(defaults.contains("tovi.zubo.visible"));

    row.toggle()->resize(row.toggle()->sizeHint());
    click(row.toggle());
    EXPECT_EQ(defaults.boolean("tovi.zubo.visible"), false);
    // The cameo does not know the row; the change reaches it through the Defaults they share.
    EXPECT_FALSE(cameo.isShown());
    // A hidden cameo asks for no room, so it leaves no gap in a layout.
    EXPECT_EQ(cameo.sizeHint(), QSize(0, 0));

    defaults.setBoolean("tovi.zubo.visible", true);
    EXPECT_TRUE(cameo.isShown());
    EXPECT_TRUE(row.toggle()->isChecked());

    ToviZuboToggleRow pt(true, defaults, ToviLanguage::pt);
    EXPECT_EQ(pt.label()->titleLabel()->text(), "Mostrar o Zubo");
    // Its own Defaults in another folder holds no setting, so the fallback false decides. The
    // cameo is its parent and outlives hidden, which keeps the reference valid.
    ToviZuboCameo hidden(ZuboMood::idle, 18, false, *new Defaults({}, dir.path() + "/other", &cameo));
    EXPECT_FALSE(hidden.isShown());
}

TEST(WindowDragArea, MovesItsWindowByThePointer)
{
    QWidget window;
    window.setGeometry(100, 100, 200, 100);
    auto *area = new WindowDragArea(&window);
    // The area must move the window itself here; the made-up events below are no real drag that
    // the window system could take over.
    area->setUseSystemMove(false);
    area->setGeometry(0, 0, 200, 30);
    window.show();
    // Read after show(), since the window system may have placed the window elsewhere than asked.
    const QPoint start = window.pos();

    const QPoint local(10, 10);
    const QPointF global = area->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(area, &press);
    EXPECT_TRUE(area->isDragging());
    // The local point stays the same and only the global one shifts, so the move can only come
    // from the global position.
    QMouseEvent move(QEvent::MouseMove, local, global + QPointF(25, -7), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(area, &move);
    EXPECT_EQ(window.pos(), start + QPoint(25, -7));
    QMouseEvent release(QEvent::MouseButtonRelease, local, global + QPointF(25, -7), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(area, &release);
    EXPECT_FALSE(area->isDragging());
    // A move after the release moves nothing.
    QMouseEvent stray(QEvent::MouseMove, local, global + QPointF(80, 80), Qt::NoButton, Qt::LeftButton, {});
    // This event still claims that the left button is held, so it is the ended drag, not the
    // button state, that must stop the move.
    QCoreApplication::sendEvent(area, &stray);
    EXPECT_EQ(window.pos(), start + QPoint(25, -7));
}

TEST(ToviAccessibility, HeadingsAndAnnouncements)
{
    ToviSection section("Links");
    auto *title = section.header()->findChild<QLabel *>();
    ASSERT_NE(title, nullptr);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(title);
    ASSERT_NE(iface, nullptr);
    // The role lets a screen reader treat the section's title as a heading and not as ordinary
    // text.
    EXPECT_EQ(iface->role(), QAccessible::Heading);
    EXPECT_EQ(iface->text(QAccessible::Name), "Links");

    // Without an accessibility bridge (offscreen) the alert goes nowhere;
    // the toast still carries the text as its name.
    QWidget toast;
    ToviAccessibility::announce(&toast, "Saved");
    EXPECT_EQ(toast.accessibleName(), "Saved");
    // A null widget must be accepted without effect; reaching the end of the test is the check.
    ToviAccessibility::announce(nullptr, "ignored");
}
