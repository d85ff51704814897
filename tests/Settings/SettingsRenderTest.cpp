// Renders the Settings panes, the About page and the conversion-options window
// in both appearances under $TOVI_BUILD_DIR/renders/ for review.

#include "FakeServices.h"

#include "Convert/ConversionRunner.h"
#include "Settings/ConvertOptionsView.h"
#include "Settings/SettingsWindowController.h"
#include "Settings/WheelsSettingsPane.h"
#include "ToviKit/ToviAboutInfo.h"
#include "ToviKit/ToviAboutView.h"
#include "ToviKit/ToviAppearance.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsWindow.h"
#include "ToviKit/ToviTheme.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QIcon>
#include <QSet>
#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// TOVI_BUILD_DIR must be set: an unset variable reads as empty and the path becomes /renders at
// the root. The directory is created on the way, and mkpath also succeeds when it is already
// there, so callers can save straight into the result.
QString rendersDir()
{
    const QString dir = qEnvironmentVariable("TOVI_BUILD_DIR") + "/renders";
    QDir().mkpath(dir);
    return dir;
}

// Looks at one pixel in four, every second column of every second row, which is enough to tell a
// drawn window from a blank one. The result is a lower bound on the colours in the image.
int distinctColours(const QImage &img)
{
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            seen.insert(img.pixel(x, y));
    return int(seen.size());
}

// Pending events run first, so layouts and updates still queued are in the picture. The image
// holds dpr times the widget's size in pixels, so 460 by 353 becomes 920 by 706 at 2, while the
// ratio set on it lets the widget draw in its own coordinates. The fill is needed because a new
// QImage starts with undefined pixels.
QImage grab(QWidget *w, qreal dpr = 2)
{
    QApplication::processEvents();
    QImage img(w->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(w->palette().color(QPalette::Window));
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return img;
}

void save(const QImage &img, const QString &name)
{
    // An image of nothing but the window colour counts as 1 here, so a pane that failed to draw
    // fails the test instead of leaving an empty picture.
    EXPECT_GT(distinctColours(img), 20) << name.toStdString();
    EXPECT_TRUE(img.save(rendersDir() + "/" + name + ".png")) << name.toStdString();
}

struct Appearance
{
    bool dark;
    const char *name;
};
constexpr Appearance appearances[] = {{false, "light"}, {true, "dark"}};

void applyAppearance(bool dark)
{
    // The palette belongs to the whole application and outlasts the test that set it. The tests
    // below therefore set it before they build their windows and go back to light at their end.
    QApplication::setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
}

} // namespace

TEST(SettingsRenders, PanesInBothAppearances)
{
    for (const Appearance &a : appearances) {
        applyAppearance(a.dark);
        // Built anew for each appearance, so preferences and the remembered pane of the light
        // round don't reach the dark one.
        ServicesFixture f;
        f.updates.checks = true;
        f.preferences.setTrigger(0x20000, WheelKind::tools); // a conflict, to show the warning
        SettingsServices services = f.services();
        services.appIcon = SettingsServices::applicationIcon();
        QCoreApplication::setApplicationVersion(ToviAboutInfo::buildVersion());
        // Lists peek and clip whatever is installed on the machine, so the family entries handed
        // to the settings are the same on each run.
        services.siblings = [] {
            QList<ToviFamilySibling> list;
            for (const ToviFamilyApp &app : ToviFamily::apps()) {
                if (app.id == "peek" || app.id == "clip")
                    list.append({app, "/x/" + app.id + ".desktop", "Tovi " + app.id, {}});
            }
            return list;
        };
        SettingsWindowController settings(services);
        // Must be set before the first show: when this answers false, show starts waiting for the
        // application to become active.
        settings.isApplicationActive = [] { return true; };
        for (SettingsTab tab : SettingsTabs::all) {
            settings.show(tab);
            // The window's own size for the pane, once its resize has settled.
            const QSize size =
                ToviSettingsWindowController::windowSize(settings.controller()->tabs()->panes()[int(tab)].contentSize);
            // windowSize counts the toolbar in, while resizeToContent takes the pane's part alone,
            // so the toolbar's height comes off first. The wait below needs both visibility and
            // the exact size, or the picture could catch the window half resized.
            settings.controller()->resizeToContent(size - QSize(0, ToviSettingsTabsController::toolbarHeight()));
            ASSERT_TRUE(waitFor([&] { return settings.window()->isVisible() && settings.window()->size() == size; }));
            save(grab(settings.window()), QString("settings-%1-%2").arg(SettingsTabs::paneID(tab), a.name));
        }
        // About with a link row under the pointer, and during its greeting.
        settings.show(SettingsTab::about);
        auto *about = settings.window()->findChild<ToviAboutView *>();
        ASSERT_NE(about, nullptr);
        ASSERT_FALSE(about->linkButtons().isEmpty());
        QAbstractButton *link = about->linkButtons().front();
        // No real pointer is over the row, so the attribute that Qt keeps for hovering is set by
        // hand. Setting it doesn't repaint, hence the update, and it is cleared again before the
        // greeting is pictured.
        link->setAttribute(Qt::WA_UnderMouse, true);
        link->update();
        QApplication::processEvents();
        save(grab(about->linksSection()), QString("about-link-hovered-%1").arg(a.name));
        link->setAttribute(Qt::WA_UnderMouse, false);
        about->setCelebrating(true);
        // Lets the greeting run for 1.5 seconds of real time, in slices of at most 20 ms, so the
        // picture shows it under way and not its first frame.
        for (QDeadlineTimer lit(1500); !lit.hasExpired();)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        save(grab(settings.window()), QString("settings-about-greeting-%1").arg(a.name));
        about->setCelebrating(false);

        // The shortcut recorder idle and waiting for keys: it keeps its width, so the
        // row's label stays as it was.
        settings.show(SettingsTab::wheels);
        auto *recorder = settings.window()->findChild<ShortcutRecorder *>();
        ASSERT_NE(recorder, nullptr);
        QWidget *row = recorder->parentWidget();
        QApplication::processEvents();
        // Taken after the events have run, when the layout has given the button its final width.
        // The same button is measured again while recording.
        const int width = recorder->mainButton()->width();
        save(grab(row), QString("recorder-idle-%1").arg(a.name));
        recorder->mainButton()->click();
        ASSERT_TRUE(recorder->isRecording());
        QApplication::processEvents();
        EXPECT_EQ(recorder->mainButton()->width(), width);
        EXPECT_TRUE(recorder->mainButton()->isProminent());
        save(grab(row), QString("recorder-recording-%1").arg(a.name));
        recorder->mainButton()->click();
        settings.window()->hide();
    }
    applyAppearance(false);
}

TEST(SettingsRenders, OptionsWindowInBothAppearances)
{
    for (const Appearance &a : appearances) {
        applyAppearance(a.dark);
        ServicesFixture f;
        ConversionRunner runner;
        // Answers with a function from settings to a size, as a real probe would, but without
        // opening the file. The paths under /in need not exist for it, and the two fixed sizes
        // keep the pictures alike from run to run.
        const VideoProber prober = [](const QString &, const CancelToken &) -> VideoEstimate {
            return [](const OutputSettings &s) {
                return s.video.quality == OutputSettings::Quality::smaller ? 2.4e7 : 1.37e8;
            };
        };
        struct Case
        {
            QStringList files;
            OutputFormat format;
            const char *name;
        };
        const Case cases[] = {{{"/in/Holiday 2024.mov", "/in/b.mov"}, OutputFormat::mp4, "mp4"},
                              {{"/in/Mountain Lake.png"}, OutputFormat::jpg, "jpg"},
                              {{"/in/voice memo.m4a"}, OutputFormat::m4a, "m4a"},
                              {{"/in/clip.mov"}, OutputFormat::gif, "gif"}};
        for (const Case &c : cases) {
            EditorWindowController *window =
                ConvertOptionsView::present(c.files, c.format, {400, 400}, f.preferences, runner, prober);
            ASSERT_NE(window, nullptr);
            auto *view = window->window()->findChild<ConvertOptionsView *>();
            // The options load after the window is presented, so a picture taken at once could
            // show the loading state.
            ASSERT_TRUE(waitFor([&] { return !view->model()->isLoading(); }));
            save(grab(window->window()), QString("options-%1-%2").arg(c.name, a.name));
            window->dismiss();
        }
        // The windows were given the runner and the fixture's preferences, both of which end with
        // this round of the loop. All windows must be gone before that.
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    }
    applyAppearance(false);
}
