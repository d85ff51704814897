// The Wheels, Output, General and About panes, driven as the user does,
// checked through the stored preferences and the fakes.

#include "FakeServices.h"

#include "Settings/AboutSettingsPane.h"
#include "Settings/GeneralSettingsPane.h"
#include "Settings/OutputSettingsPane.h"
#include "Settings/WheelsSettingsPane.h"
#include "ToviKit/ToviAboutView.h"
#include "ToviKit/ToviForm.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Reads the picker as one string. The order is that of TriggerKeys::all(), not of the clicks, so
// the result can be compared with a fixed text such as "Alt+Shift".
QString litChips(TriggerPicker *picker)
{
    QStringList lit;
    for (TriggerKey key : TriggerKeys::all()) {
        if (picker->chip(key)->isOn())
            lit.append(TriggerKeys::symbol(key));
    }
    return lit.join('+');
}

// Reads the raw number from the defaults, past the Preferences object, so a test sees what was
// really written.
std::uint32_t storedTrigger(Defaults &d, WheelKind kind)
{
    return std::uint32_t(d.integer(Preferences::triggerKey(kind)));
}

// Keeps the order of the options, so comparing the result checks their sequence along with their
// wording.
QStringList titles(const QList<ToviPickerOption> &options)
{
    QStringList list;
    for (const ToviPickerOption &o : options)
        list.append(o.title);
    return list;
}

} // namespace

// --- Wheels ---------------------------------------------------------------------

TEST(WheelsPane, ChordsConflictsAndTheLastChip)
{
    ServicesFixture f;
    WheelsSettingsPane pane(f.preferences, &f.registrar);
    TriggerRow *convert = pane.triggerRow(WheelKind::convert);
    TriggerRow *tools = pane.triggerRow(WheelKind::tools);
    // Nothing stored: Shift, and Alt+Shift.
    EXPECT_EQ(litChips(convert->picker()), "Shift");
    EXPECT_EQ(litChips(tools->picker()), "Alt+Shift");
    EXPECT_FALSE(convert->showsWarning());

    // The same chord on both wheels warns on both rows…
    tools->picker()->chip(TriggerKey::option)->click();
    // Switching off the chip shown as Alt leaves Shift alone, stored as 0x20000, which is the
    // chord the other wheel already has.
    EXPECT_EQ(storedTrigger(f.defaults, WheelKind::tools), 0x20000u);
    EXPECT_TRUE(convert->showsWarning());
    EXPECT_TRUE(tools->showsWarning());
    EXPECT_EQ(convert->warning()->text(), "Same keys as another wheel");
    // …until either changes.
    convert->picker()->chip(TriggerKey::control)->click();
    // Control is added to the Shift that was lit: 0x40000 and 0x20000 make 0x60000. Only this row
    // changed, yet the warning has to leave both.
    EXPECT_EQ(storedTrigger(f.defaults, WheelKind::convert), 0x60000u);
    EXPECT_FALSE(convert->showsWarning());
    EXPECT_FALSE(tools->showsWarning());

    // The last lit chip stays lit and nothing is written.
    f.defaults.remove(Preferences::triggerKey(WheelKind::tools));
    tools->picker()->chip(TriggerKey::shift)->click();
    EXPECT_EQ(litChips(tools->picker()), "Shift");
    EXPECT_FALSE(f.defaults.contains(Preferences::triggerKey(WheelKind::tools)));
}

TEST(WheelsPane, RecordingAShortcut)
{
    ServicesFixture f;
    WheelsSettingsPane pane(f.preferences, &f.registrar);
    ShortcutRecorder *r = pane.recorder();
    EXPECT_EQ(r->mainButton()->text(), "Ctrl+Alt+Space");
    // The button is hidden because the default shortcut is already in use. The test asks
    // isHidden() because the pane is never shown here, and isVisible() would be false for every
    // child.
    EXPECT_TRUE(r->defaultButton()->isHidden());
    EXPECT_FALSE(r->turnOffButton()->isHidden());

    // Escape: back to the stored shortcut, registered again.
    r->mainButton()->click();
    EXPECT_TRUE(r->isRecording());
    EXPECT_EQ(r->mainButton()->text(), "Type a shortcut…");
    EXPECT_EQ(r->mainButton()->accessibleName(), "Recording shortcut");
    // The whole list is compared: building the pane registers nothing, and recording starts by
    // letting go of the current shortcut.
    EXPECT_EQ(f.registrar.calls, QStringList({"unregister"}));
    r->handleKeyPress(Qt::Key_Escape, Qt::NoModifier, false);
    EXPECT_FALSE(r->isRecording());
    EXPECT_EQ(f.registrar.calls.last(), "register Ctrl+Alt+Space");
    EXPECT_EQ(f.preferences.openWheelShortcut(), KeyCombo::defaultShortcut());

    // A, then Shift+A, ask for a modifier; Ctrl+A is stored and registered.
    r->startRecording();
    // A rejected key does not end the recording. It sets the message and waits for the next key;
    // Shift does not count as the required modifier.
    r->handleKeyPress(Qt::Key_A, Qt::NoModifier, false);
    EXPECT_TRUE(r->isRecording());
    EXPECT_EQ(r->problem(), "Include Ctrl, Alt or Super in the shortcut.");
    r->handleKeyPress(Qt::Key_A, Qt::ShiftModifier, false);
    EXPECT_TRUE(r->isRecording());
    // A modifier pressed alone is not a key press of its own.
    r->handleKeyPress(Qt::Key_Control, Qt::ControlModifier, false);
    EXPECT_TRUE(r->isRecording());
    r->handleKeyPress(Qt::Key_A, Qt::ControlModifier, false);
    EXPECT_FALSE(r->isRecording());
    // The message from the rejected keys has to be gone once a combination is accepted.
    EXPECT_EQ(r->problem(), "");
    // The key code of A is 0, so a code of zero is a real key and must not be read as "no key".
    // 0x40000 is the flag for Ctrl.
    EXPECT_EQ(f.preferences.openWheelShortcut(), (KeyCombo{0, 0x40000, "A"}));
    EXPECT_EQ(f.defaults.string(Preferences::shortcutKey), KeyCombo({0, 0x40000, "A"}).jsonText());
    EXPECT_EQ(f.registrar.live, (KeyCombo{0, 0x40000, "A"}));
    EXPECT_EQ(r->mainButton()->text(), "Ctrl+A");
    EXPECT_EQ(r->mainButton()->accessibleName(), "Shortcut Ctrl+A");
    EXPECT_FALSE(r->defaultButton()->isHidden());

    // Turn Off stores "off", leaves nothing registered, and shows Default.
    r->turnOffButton()->click();
    // The word is stored instead of the key being removed, because an absent key means the default
    // shortcut, as at the start of this test.
    EXPECT_EQ(f.defaults.string(Preferences::shortcutKey), "off");
    EXPECT_FALSE(f.registrar.live);
    EXPECT_EQ(r->mainButton()->text(), "Off");
    EXPECT_EQ(r->mainButton()->accessibleName(), "Shortcut off");
    EXPECT_TRUE(r->turnOffButton()->isHidden());
    EXPECT_FALSE(r->defaultButton()->isHidden());
    r->defaultButton()->click();
    EXPECT_EQ(f.preferences.openWheelShortcut(), KeyCombo::defaultShortcut());
    // Back at the default there is nothing left to restore, so the button hides itself again.
    EXPECT_TRUE(r->defaultButton()->isHidden());
}

TEST(WheelsPane, TakenShortcutsAndLeavingWhileRecording)
{
    ServicesFixture f;
    const KeyCombo altK{40, 0x80000, "K"};
    f.registrar.taken.append(altK);
    WheelsSettingsPane pane(f.preferences, &f.registrar);
    // The pane has to be really visible, because Qt sends no hide event to a widget that was never
    // shown, and the end of this test depends on one.
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isVisible(); }));
    ShortcutRecorder *r = pane.recorder();
    r->startRecording();
    r->handleKeyPress(Qt::Key_K, Qt::AltModifier, false);
    // Another program holds it: the message shows and the preference keeps it.
    EXPECT_EQ(r->problem(), "Another app already uses that shortcut.");
    EXPECT_EQ(f.preferences.openWheelShortcut(), altK);
    // The preference and the registration differ here on purpose: Alt+K is stored, but nothing is
    // live while the registrar refuses it.
    EXPECT_FALSE(f.registrar.live);

    // Leaving the pane while recording ends the recording and registers again.
    f.registrar.taken.clear();
    r->startRecording();
    // Starting again clears the message of the last attempt.
    EXPECT_EQ(r->problem(), "");
    pane.hide();
    EXPECT_FALSE(r->isRecording());
    EXPECT_EQ(f.registrar.live, altK);
}

TEST(WheelsPane, KeysReachTheRecorderAndNothingElse)
{
    ServicesFixture f;
    WheelsSettingsPane pane(f.preferences, &f.registrar);
    auto *other = new QLineEdit(&pane);
    pane.show();
    pane.activateWindow();
    ASSERT_TRUE(waitFor([&] { return pane.isVisible(); }));
    other->setFocus();
    pane.recorder()->startRecording();
    // The event is sent straight to the line edit, which also has the focus, so the recorder has
    // to catch it before the field handles it.
    QTest::keyClick(other, Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_FALSE(pane.recorder()->isRecording());
    // The flags of both modifiers are joined: 0x40000 for Ctrl and 0x100000 for Super make
    // 0x140000.
    EXPECT_EQ(f.preferences.openWheelShortcut(), (KeyCombo{7, 0x140000, "X"}));
    EXPECT_EQ(other->text(), "");
    // Once recorded, typing works as before.
    QTest::keyClick(other, Qt::Key_X);
    EXPECT_EQ(other->text(), "x");
}

// --- Output ---------------------------------------------------------------------

TEST(OutputPane, ResetCustomRateAndStoredChoices)
{
    ServicesFixture f;
    OutputSettingsPane pane(f.preferences);
    // Reset is offered only while the settings differ from the automatic ones, and here nothing is
    // stored yet.
    EXPECT_FALSE(pane.resetButton()->isEnabled());
    EXPECT_FALSE(pane.showsBitrate());

    ToviPicker *quality = pane.picker("Video", "Quality");
    ASSERT_NE(quality, nullptr);
    quality->choose(int(OutputSettings::qualities().indexOf(OutputSettings::Quality::best)));
    EXPECT_EQ(f.preferences.output().video.quality, OutputSettings::Quality::best);
    // The live settings were checked above; this decodes the stored text, so a choice kept only in
    // memory would fail.
    EXPECT_EQ(OutputSettings::decode(f.defaults.string(Preferences::outputKey)).video.quality,
              OutputSettings::Quality::best);
    EXPECT_TRUE(pane.resetButton()->isEnabled());

    // Custom adds the rate row with the stored rate; another quality removes it.
    quality->choose(int(OutputSettings::qualities().indexOf(OutputSettings::Quality::custom)));
    EXPECT_TRUE(pane.showsBitrate());
    // Nobody has typed a rate yet, so the field shows the 8 that comes with the automatic
    // settings.
    EXPECT_EQ(pane.bitrateField()->field()->text(), "8");
    pane.bitrateField()->commit("12.5");
    EXPECT_DOUBLE_EQ(f.preferences.output().video.customMbps, 12.5);
    quality->choose(int(OutputSettings::qualities().indexOf(OutputSettings::Quality::balanced)));
    EXPECT_FALSE(pane.showsBitrate());
    // The row is gone but its rate stays stored, so returning to custom quality brings back 12.5
    // and not 8.
    EXPECT_DOUBLE_EQ(f.preferences.output().video.customMbps, 12.5);

    pane.keepMetadata()->click();
    EXPECT_FALSE(OutputSettings::decode(f.defaults.string(Preferences::outputKey)).image.keepsMetadata);
    // What is stored survives a new start.
    Preferences again(f.defaults);
    EXPECT_FALSE(again.output().image.keepsMetadata);

    pane.resetButton()->click();
    // Reset covers every group, including the rate and the metadata switch changed above. The
    // pane's own controls have to follow, which the next lines check.
    EXPECT_EQ(f.preferences.output(), OutputSettings::automatic());
    EXPECT_FALSE(pane.resetButton()->isEnabled());
    EXPECT_TRUE(pane.keepMetadata()->isChecked());
    EXPECT_EQ(quality->selection(), int(OutputSettings::Quality::automatic));
}

TEST(OutputPane, MbpsClampAndTyping)
{
    // Finite numbers are limited to 0.1 through 200, with both ends allowed. NaN and infinity are
    // not pulled to an end but become the default of 8.
    const std::pair<double, double> cases[] = {{0, 0.1},   {500, 200}, {12.5, 12.5},      {-3, 0.1},
                                               {0.1, 0.1}, {200, 200}, {std::nan(""), 8}, {INFINITY, 8}};
    for (const auto &[typed, stored] : cases)
        EXPECT_DOUBLE_EQ(MbpsField::clamp(typed), stored) << typed;

    // Typed numbers depend on the locale's decimal sign, so it is fixed before "12.5" is entered.
    QLocale::setDefault(QLocale::c());
    double value = 8;
    // The field keeps no value of its own: it reads and writes through these two functions, so the
    // local variable shows what was stored.
    MbpsField field({[&] { return value; }, [&](const double &v) { value = v; }});
    // The rows build on each other because they share one field. The last two are not numbers and
    // must leave the 12.5 from the row before them in place.
    for (const auto &[typed, stored] : std::initializer_list<std::pair<const char *, double>>{
             {"0", 0.1}, {"500", 200}, {"12.5", 12.5}, {"nonsense", 12.5}, {"", 12.5}}) {
        field.commit(QString::fromLatin1(typed));
        EXPECT_DOUBLE_EQ(value, stored) << typed;
    }
    // After the rejected entries the text has to return to the stored value, not keep what was
    // typed.
    EXPECT_EQ(field.field()->text(), "12.5");
}

TEST(OutputPane, OptionLists)
{
    // The percentages are written by the default locale, so it is fixed before the lists are
    // compared with plain digits.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(titles(OutputOptionTitles::codecs()), QStringList({"Automatic", "H.264", "HEVC (H.265)"}));
    EXPECT_EQ(titles(OutputOptionTitles::maxSizes()), QStringList({"Original", "4K", "1080p", "720p", "480p"}));
    EXPECT_EQ(titles(OutputOptionTitles::imageQualities()),
              QStringList({"Automatic", "100%", "90%", "80%", "70%", "60%", "50%", "40%"}));
    EXPECT_EQ(titles(OutputOptionTitles::audioBitRates()),
              QStringList({"Automatic", "96 kb/s", "128 kb/s", "160 kb/s", "192 kb/s", "256 kb/s", "320 kb/s"}));
    EXPECT_EQ(titles(OutputOptionTitles::gifFrameRates()), QStringList({"10 fps", "12 fps", "15 fps", "24 fps"}));
    EXPECT_EQ(titles(OutputOptionTitles::gifWidths()),
              QStringList({"480 px", "720 px", "1080 px", "Original (up to 1920 px)"}));
    // The locale of the moment writes the number.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_NE(ImageQualityPicker::percent(0.9), "90%");
    EXPECT_TRUE(ImageQualityPicker::percent(0.9).contains(QLocale().toString(90)));
    // The default locale belongs to the whole process, so it is set back for the tests that run
    // afterwards.
    QLocale::setDefault(QLocale::c());
}

// --- General --------------------------------------------------------------------

TEST(GeneralPane, OpenAtLogin)
{
    ServicesFixture f;
    {
        // Each services() call returns a new set of pointers to the same members, so panes made
        // one after the other share a single login item.
        GeneralSettingsPane pane(f.services());
        EXPECT_FALSE(pane.opensAtLogin());
        pane.loginToggle()->click();
        EXPECT_TRUE(pane.opensAtLogin());
        // Asked of the login item itself, so the switch is compared with the entry on disk and not
        // just with the pane's own state.
        EXPECT_EQ(f.loginItem.status(), LoginItem::Status::enabled);
    }
    {
        // A pane made later shows what is there, and turning it off removes it.
        GeneralSettingsPane pane(f.services());
        EXPECT_TRUE(pane.opensAtLogin());
        pane.loginToggle()->click();
        EXPECT_FALSE(QFile::exists(f.loginItem.entryPath()));
    }
    {
        // Refused: the autostart folder is a file. The switch goes back, no message.
        f.dir.write("blocked", "not a folder");
        // Declared before the pane, which holds a pointer to it, so that it is destroyed after the
        // pane.
        LoginItem blocked("com.orvane.tovi.convert", f.dir.file("blocked"), "/usr/bin/toviconvert");
        SettingsServices s = f.services();
        s.loginItem = &blocked;
        GeneralSettingsPane pane(s);
        pane.loginToggle()->click();
        // Both are checked because the pane's answer and the switch on screen could drift apart
        // after a failed attempt.
        EXPECT_FALSE(pane.opensAtLogin());
        EXPECT_FALSE(pane.loginToggle()->isChecked());
    }
}

TEST(GeneralPane, IntroductionAndFileManagers)
{
    ServicesFixture f;
    f.fileManagers.refused.append("dolphin");
    GeneralSettingsPane pane(f.services());
    // Compared with the string table in the current language, so the test does not depend on the
    // language it runs in.
    EXPECT_EQ(pane.introductionButton()->text(),
              ToviKitStrings::text(ToviKitText::reviewIntroduction, ToviLanguages::current()));
    pane.introductionButton()->click();
    EXPECT_EQ(f.reviews, 1);

    ASSERT_NE(pane.fileManagerSection(), nullptr);
    EXPECT_EQ(pane.fileManagerSection()->rowCount(), 2);
    // Nautilus starts as not installed, so this click asks for an installation, and the fake
    // accepts it.
    pane.fileManagerToggle("nautilus")->click();
    EXPECT_TRUE(f.fileManagers.list[0].installed);
    // A refused removal leaves the switch where the files are.
    pane.fileManagerToggle("dolphin")->click();
    // Dolphin starts as installed. The fake refuses the change, so the switch has to be read back
    // from the service and must not stay where the click put it.
    EXPECT_TRUE(pane.fileManagerToggle("dolphin")->isChecked());

    // The section is decided when a pane is built, so the empty list is tried on a new one. It is
    // left out altogether, not shown without rows.
    f.fileManagers.list.clear();
    GeneralSettingsPane none(f.services());
    EXPECT_EQ(none.fileManagerSection(), nullptr);
}

// --- About ----------------------------------------------------------------------

TEST(AboutPane, InfoAndUpdateSwitches)
{
    const ToviAboutInfo info = AboutSettingsPane::info("2.0");
    EXPECT_EQ(info.appName, "Tovi Convert");
    EXPECT_EQ(info.tagline, "Convert files at your cursor, without uploading anything.");
    EXPECT_EQ(info.version, "2.0");
    EXPECT_EQ(info.slug, "convert");
    EXPECT_EQ(info.upstreamName, "Larkmoor");
    EXPECT_EQ(info.upstreamYear, "2026");
    EXPECT_EQ(info.upstreamAuthor, "Larkmoor contributors");

    // No update feed: the page says where updates come from; no button or switch
    // that could not act.
    ServicesFixture f;
    {
        AboutSettingsPane pane(f.services());
        EXPECT_EQ(pane.page()->updateButton(), nullptr);
        EXPECT_EQ(pane.checksToggle(), nullptr);
        EXPECT_EQ(pane.installsToggle(), nullptr);
        ASSERT_NE(pane.packageManagerRow(), nullptr);
        ASSERT_NE(pane.packageManagerRow()->subtitleLabel(), nullptr);
        EXPECT_EQ(pane.packageManagerRow()->subtitleLabel()->text(),
                  "From your system’s package manager, with the rest of the system.");
        // Two rows without an update feed, four with one further down: the package manager row
        // gives way to controls that can act.
        EXPECT_EQ(pane.page()->firstSection()->rowCount(), 2);
        for (const QAbstractButton *button : pane.findChildren<QAbstractButton *>())
            EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }

    // Set before the next pane is built, so its constructor already finds a feed, checking
    // switched off and installing switched on.
    f.updates.canCheck = true;
    f.updates.checks = false;
    f.updates.downloads = true;
    AboutSettingsPane checking(f.services());
    EXPECT_EQ(checking.packageManagerRow(), nullptr);
    EXPECT_EQ(checking.page()->firstSection()->rowCount(), 4);
    // Checking off: the second switch is disabled and keeps its value.
    EXPECT_FALSE(checking.checksToggle()->isChecked());
    EXPECT_TRUE(checking.installsToggle()->isChecked());
    // Disabled is not the same as off: the switch still shows the stored choice while checking is
    // off, so nothing is lost when checking returns.
    EXPECT_FALSE(checking.installsToggle()->isEnabled());
    checking.checksToggle()->click();
    EXPECT_TRUE(f.updates.checks);
    // Turning on the first switch has to release the second in the same pane, without building a
    // new one.
    EXPECT_TRUE(checking.installsToggle()->isEnabled());
    checking.installsToggle()->click();
    EXPECT_FALSE(f.updates.downloads);
    EXPECT_TRUE(checking.page()->updateButton()->isEnabled());
    checking.page()->updateButton()->click();
    // Exactly one call: neither building the pane nor switching checks on may start a check by
    // itself.
    EXPECT_EQ(f.updates.checkCalls, 1);
}
