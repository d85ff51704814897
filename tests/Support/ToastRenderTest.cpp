/*
 * Pictures toasts for viewing and checks what can be measured: text fitting, mouse handling, blur,
 * reading of the screen and window shape. The painting tests fill a ToastFrame and hand it to
 * ToastPainter, with no window or timer involved. The panel tests give a ToastController the real
 * panel factory with a FakePlatform and a ManualScheduler, then look at the ToastPanel it made.
 * Where the fake also has to be the current platform, it is set before the controller is built,
 * and the Qt one is put back after the controller has gone.
 */
#include "Convert/ConversionRunner.h"
#include "Foundation/TaskScheduler.h"
#include "Platform/fake/FakePlatform.h"
#include "Support/ToastController.h"
#include "Support/ToastView.h"
#include "ToviKit/ToviMaterial.h"
#include "Wheel/WheelRenders.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::renderDirectory;
using namespace std::chrono_literals;

namespace {

// The defaults let a case name just what differs from a light toast in its normal state. The
// values are given by position, so a new member belongs at the end, or the existing cases would
// shift. The bar is apart from the toast's own progress because the frame takes the drawn length
// separately.
struct ToastCase
{
    const char *name;
    Toast toast;
    bool dark = false;
    double bar = 0;
    bool mascotVisible = true;
    ToastFrame::Button cancel = ToastFrame::Button::normal;
};

// The area is 360 by 92 in the toast's coordinates, which at a ratio of 2 gives an image of 720 by
// 184 pixels. The ratio is set before the painter opens, so the drawing code uses the same
// coordinates at either scale.
QImage render(ToastPainter &painter, const ToastCase &c, qreal ratio)
{
    // A light or dark desktop: the toast must stand out against either.
    QImage image(QSize(int(360 * ratio), int(92 * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    p.fillRect(QRectF(0, 0, 360, 92), c.dark ? QColor(44, 46, 58) : QColor(224, 230, 238));
    ToastFrame frame;
    frame.toast = c.toast;
    frame.dark = c.dark;
    frame.bar = c.bar;
    // A moving bar is caught at one fixed point, so the picture doesn't depend on when it was
    // taken.
    frame.indeterminatePhase = 0.45;
    frame.mascotVisible = c.mascotVisible;
    frame.cancel = c.cancel;
    painter.paint(p, frame);
    return image;
}

} // namespace

TEST(ToastRender, EveryKindAtOneAndTwo)
{
    const std::optional<QString> none;
    // Goes through the runner's own resultToast, so these pictures show the symbol and wording
    // that a finished request really gets for its saved files, failures and cancellation.
    auto result = [](QStringList saved, QStringList failures, bool cancelled) {
        RequestResult r;
        r.saved = saved;
        r.failures = failures;
        r.cancelled = cancelled;
        return ConversionRunner::resultToast(r, QStringLiteral("as PNG"));
    };
    const QString reason =
        QStringLiteral("report.docx: LibreOffice couldn’t open “report.docx”: the file is damaged or isn’t a "
                       "Word document. Open it in a word processor and save it again.");
    // Progress cases give their fraction twice, in the toast and as the bar. One goes past the end
    // with 1.7 to show how an overfull bar is drawn. The names become file names and must differ,
    // or a later picture would replace an earlier one.
    const ToastCase cases[] = {
        {"saved-mascot", {"checkmark", "Saved", QStringLiteral("Holiday photo.png"), std::nullopt, "done"}},
        {"saved-mascot-dark", {"checkmark", "Saved 3 files", none, std::nullopt, "done"}, true},
        {"saved-mascot-off",
         {"checkmark", "Saved", QStringLiteral("Holiday photo.png"), std::nullopt, "done"},
         false,
         0,
         false},
        {"failure", result({}, {reason}, false)},
        {"failure-dark", result({}, {reason}, false), true},
        {"failure-short", result({}, {QStringLiteral("notes.md: “notes.md” couldn’t be read.")}, false)},
        {"failures-many", result({QStringLiteral("/tmp/a.png")}, {reason, reason, reason}, false)},
        {"failures-many-dark", result({}, {reason, reason}, false), true},
        {"cancelled", result({QStringLiteral("/tmp/a.png"), QStringLiteral("/tmp/b.png")}, {}, true)},
        {"cancelled-dark", result({}, {}, true), true},
        {"notice", {"nosign", "No conversions for this file", none, std::nullopt, ""}},
        {"notice-tools-dark", {"nosign", "No tools for this file yet", none, std::nullopt, ""}, true},
        {"notice-nothing-to-do", {"nosign", "Nothing to do with these files", none, std::nullopt, ""}},
        {"selection-empty",
         {"cursorarrow.click", "Select files in the file manager first",
          QStringLiteral("Press Ctrl+Alt+Space again for Settings"), std::nullopt, ""}},
        {"selection-failed-dark",
         {"exclamationmark.triangle", "Couldn’t read the file manager’s selection",
          QStringLiteral("The file manager didn’t answer."), std::nullopt, ""},
         true},
        {"only-zip",
         {"nosign", "This system can’t read this file", QStringLiteral("Only ZIP is offered for it"), std::nullopt,
          ""}},
        {"convert-first",
         {"arrow.triangle.2.circlepath", "Convert to MP4 first", QStringLiteral("Tap Shift while dragging to convert"),
          std::nullopt, ""}},
        {"progress-0",
         {"arrow.triangle.2.circlepath", "Converting to PNG", QStringLiteral("0 of 5 saved"),
          ToastProgress::determinate(0), ""},
         false,
         0},
        {"progress",
         {"arrow.triangle.2.circlepath", "Converting to PNG", QStringLiteral("2 of 5 saved"),
          ToastProgress::determinate(0.4), ""},
         false,
         0.4},
        {"progress-full",
         {"arrow.triangle.2.circlepath", "Converting to PNG", QStringLiteral("5 of 5 saved"),
          ToastProgress::determinate(1), ""},
         false,
         1},
        {"progress-past-one-dark",
         {"arrow.triangle.2.circlepath", "Converting to MP4", QStringLiteral("1 of 1 saved"),
          ToastProgress::determinate(1.7), ""},
         true,
         1.7},
        {"progress-dark",
         {"arrow.triangle.2.circlepath", "Converting to MP4", QStringLiteral("0 of 1 saved"),
          ToastProgress::determinate(0.75), ""},
         true,
         0.75},
        {"progress-cancel-hovered",
         {"arrow.triangle.2.circlepath", "Converting to PNG", QStringLiteral("2 of 5 saved"),
          ToastProgress::determinate(0.4), ""},
         false,
         0.4,
         true,
         ToastFrame::Button::hovered},
        {"progress-cancel-pressed-dark",
         {"arrow.triangle.2.circlepath", "Converting to PNG", QStringLiteral("2 of 5 saved"),
          ToastProgress::determinate(0.4), ""},
         true,
         0.4,
         true,
         ToastFrame::Button::pressed},
        {"progress-indeterminate",
         {"arrow.triangle.2.circlepath", "Combining into PDF", none, ToastProgress::indeterminate(), ""}},
    };
    ToastPainter painter;
    for (const ToastCase &c : cases) {
        for (qreal ratio : {1.0, 2.0}) {
            const QImage image = render(painter, c, ratio);
            const QString file =
                renderDirectory() + QStringLiteral("/toast-%1@%2x.png").arg(QLatin1String(c.name)).arg(int(ratio));
            ASSERT_TRUE(image.save(file));
        }
    }
}

// Over a busy desktop, with and without our frosted copy of it beneath the material.
TEST(ToastRender, OverABusyBackdropWithAndWithoutOurBlur)
{
    ToastPainter painter;
    const Toast saved{QStringLiteral("checkmark"), QStringLiteral("Saved 3 files"),
                      QStringLiteral("Converted to PNG next to the originals"), std::nullopt, QString()};
    const Toast progress{QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Converting 2 of 5…"),
                         QStringLiteral("holiday-photo.heic"), ToastProgress::determinate(0.4), QString()};
    for (const bool dark : {false, true}) {
        for (qreal ratio : {1.0, 2.0}) {
            // Made once for each ratio and appearance and shared by the four pictures below, so
            // frosted and sharp versions can be compared over the same desktop. The frosting is
            // computed from it too.
            const QImage desktop = test::busyBackdrop(QSize(360, 92), ratio, dark);
            for (const bool blur : {false, true}) {
                for (const Toast &toast : {saved, progress}) {
                    // A copy for this picture alone. Painting on it leaves the desktop as it was
                    // for the next one.
                    QImage image = desktop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    ToastFrame frame;
                    frame.toast = toast;
                    frame.dark = dark;
                    frame.translucent = true;
                    frame.bar = 0.4;
                    // Without a backdrop the translucent material lies straight over the sharp
                    // desktop already in the image.
                    if (blur)
                        frame.backdrop = ToviMaterial::frost(desktop);
                    {
                        // The inner block ends the painter before the image is saved and its
                        // pixels are read.
                        QPainter p(&image);
                        painter.paint(p, frame);
                    }
                    const QString file =
                        renderDirectory()
                        + QStringLiteral("/toast-busy-%1-%2%3@%4x.png")
                              .arg(toast.progress ? "card" : "pill", blur ? "frosted" : "sharp", dark ? "-dark" : "")
                              .arg(int(ratio));
                    ASSERT_TRUE(image.save(file));
                    if (toast.progress)
                        continue;
                    // The pill's end past its text.
                    const QRectF pill = ToastPainter::outline(toast).boundingRect();
                    // Started at the opposite ends, so the first sample sets both.
                    int low = 255, high = 0;
                    for (int y = -4; y <= 4; ++y) {
                        const QPointF at(pill.right() - 9, pill.center().y() + y);
                        const int l = qGray(image.pixel((at * ratio).toPoint()));
                        low = std::min(low, l), high = std::max(high, l);
                    }
                    if (blur) {
                        // Over frosted glass the samples may differ by less than 8 of 255 grey
                        // levels. The sharp version has no such limit, since the desktop's detail
                        // may show through it.
                        EXPECT_LT(high - low, 8) << "nothing sharp through the frosted pill";
                    }
                }
            }
        }
    }
}

TEST(ToastRender, FailureReasonsWrapWhole)
{
    const QString reason = QStringLiteral("report.docx: the file is damaged and could not be read at all");
    const QStringList lines = ToastPainter::subtitleLines(reason);
    // At least two lines are needed for the wrapping to be tested at all, and a failed check must
    // stop here, before the lines are joined and compared.
    ASSERT_GE(lines.size(), 2);
    EXPECT_LE(lines.size(), 3);
    EXPECT_EQ(lines.join(QLatin1Char(' ')), reason); // nothing cut from a reason that fits three lines
    // Six times the text can't fit in three lines, so this one has to be cut and must end with an
    // ellipsis to show it.
    const QStringList capped = ToastPainter::subtitleLines(reason.repeated(6));
    EXPECT_EQ(capped.size(), 3);
    EXPECT_TRUE(capped.last().endsWith(QChar(0x2026)));
    // The cut ends at a word of the reason, never inside one.
    const QString kept = capped.last().chopped(1);
    // The repeats follow one another without a space, so "allreport.docx:" counts as one word
    // here. Splitting the same repeated text gives the list those joined words as well, so a cut
    // right after one is accepted.
    const QStringList words = reason.repeated(6).split(QLatin1Char(' '));
    EXPECT_TRUE(words.contains(kept.split(QLatin1Char(' ')).last())) << kept.toStdString();
    EXPECT_EQ(ToastPainter::subtitleLines(QStringLiteral("photo.png")), QStringList{QStringLiteral("photo.png")});
    const Toast failure{"exclamationmark.triangle", "Something went wrong", reason.repeated(6), std::nullopt, ""};
    // Even a reason cut at three lines, with its title, has to leave 8 of the panel's height of 92
    // free.
    EXPECT_LE(ToastPainter::contentSize(failure).height() + 8, 92);
}

TEST(ToastRender, ContentFitsThePanel)
{
    const Toast card{"arrow.triangle.2.circlepath", "Converting to PNG", QStringLiteral("2 of 5"),
                     ToastProgress::determinate(0.4), ""};
    const QSizeF size = ToastPainter::contentSize(card);
    // A card's width is fixed and doesn't follow its text, unlike that of the pills below.
    EXPECT_EQ(size.width(), 268);
    EXPECT_LE(size.height() + 8, 92);
    const Toast pill{"checkmark", "Saved", QStringLiteral("a very long file name that goes on and on and on.png"),
                     std::nullopt, ""};
    // The sum is 284. A long file name may widen the pill up to that and no further.
    EXPECT_LE(ToastPainter::contentSize(pill).width(), 9 + 30 + 10 + 220 + 14 + 1);
    // The longest titles the program shows fit whole.
    for (const char *title : {"Select files in the file manager first", "Couldn’t read the file manager’s selection",
                              "This system can’t read this file", "No conversions for this file"}) {
        const Toast notice{"nosign", QString::fromUtf8(title), std::nullopt, std::nullopt, ""};
        // The same allowance of 8 as for the height, here against the panel's width. A title that
        // outgrows this would not fit the window it is drawn in.
        EXPECT_LE(ToastPainter::contentSize(notice).width() + 8, ToastController::panelSize.width()) << title;
    }
}

// Sends the mouse events straight to the panel, so the path from the button to the callback is
// tested without a real pointer. The toast is a card, as a pill lets the mouse through.
TEST(ToastPanel, CancelButtonReachesTheAction)
{
    ManualScheduler scheduler;
    FakePlatform platform;
    ToastController controller(scheduler, platform, ToastPanel::factory());
    bool cancelled = false;
    controller.present({"arrow.triangle.2.circlepath", "Converting", std::nullopt, ToastProgress::indeterminate(), ""},
                       QPoint(100, 100), [&] { cancelled = true; });
    auto *panel = dynamic_cast<ToastPanel *>(controller.panel());
    ASSERT_NE(panel, nullptr);
    // Asks the widget itself whether it is shown. The panel also answers isVisible for the
    // controller's port, and that answer could differ from the window's state.
    EXPECT_TRUE(panel->QWidget::isVisible());
    EXPECT_EQ(panel->pos(), QPoint(114, 114));
    // The button's rectangle is in the panel's own coordinates, so its centre can serve as the
    // local position of the events. The global position is worked out from it.
    const QPointF at = ToastPainter::cancelRect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, panel->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &press);
    EXPECT_FALSE(cancelled); // a button runs on release
    EXPECT_EQ(panel->frame().cancel, ToastFrame::Button::pressed);
    // Qt reports the buttons still held after the event, so a release of the left button carries
    // none.
    QMouseEvent release(QEvent::MouseButtonRelease, at, panel->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &release);
    EXPECT_TRUE(cancelled);
    // The pointer hasn't moved off the button, so after the release it counts as hovered and not
    // as normal.
    EXPECT_EQ(panel->frame().cancel, ToastFrame::Button::hovered);

    // Pressed, then let go away from the button: nothing runs.
    cancelled = false;
    // The same press event is sent again. The button is armed as before, and what differs is where
    // it is let go.
    QCoreApplication::sendEvent(panel, &press);
    const QPointF away(200, 60);
    QMouseEvent releaseAway(QEvent::MouseButtonRelease, away, panel->mapToGlobal(away), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &releaseAway);
    EXPECT_FALSE(cancelled);
    // Cancelling doesn't remove the card by itself: the panel still takes the mouse until the pill
    // below replaces it.
    EXPECT_FALSE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    controller.show({"checkmark", "Saved", std::nullopt, std::nullopt, "done"}, 1800ms, QPoint(100, 100));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    panel->settle();
    panel->grab().save(renderDirectory() + QStringLiteral("/toast-panel-grab.png"));
}

// With a compositor the toast asks for a blur behind its card, sized to the card.
TEST(ToastPanel, BlurBehindTheCard)
{
    ManualScheduler scheduler;
    FakePlatform platform;
    platform.compositor = true;
    platform.blurs = true;
    // The controller has its own reference, but the panel's code may ask for the current platform,
    // so the fake is set there as well. It lives on this function's stack, which is why the Qt
    // platform has to be restored before the test ends.
    Platform::setCurrent(platform);
    {
        ToastController controller(scheduler, platform, ToastPanel::factory());
        const Toast saved{"checkmark", "Saved", std::nullopt, std::nullopt, "done"};
        controller.show(saved, 1800ms, QPoint(100, 100));
        ASSERT_FALSE(platform.blurRequests.empty());
        // The latest request counts, in case the panel asked more than once while it was being
        // shown.
        const QRegion card = platform.blurRequests.back();
        const QSizeF size = ToastPainter::contentSize(saved);
        EXPECT_TRUE(card.contains(QPoint(int(size.width() / 2), int(size.height() / 2))));
        EXPECT_FALSE(card.contains(QPoint(int(size.width()) + 8, 2))) << "only the card";
        // This point is inside the card's bounding rectangle and is left out because the corner is
        // cut round. A plain rectangle as the blur region would fail here.
        EXPECT_FALSE(card.contains(QPoint(5, 5))) << "rounded corners";
        EXPECT_EQ(platform.grabs, 0) << "the compositor's blur needs no copy of the screen";
    }
    Platform::setCurrent(Platform::qt());
}

// Without a compositor a window of ours that just went away stays on the screen until
// what it covered is drawn again: a toast over it reads the screen once that is done.
TEST(ToastPanel, WaitsForAWindowThatJustWentAwayBeneathIt)
{
    // The toast will stand at 114, 114 and measures at most 360 by 92, so it ends at 474, 206. The
    // first window covers all of that, and the second begins at 1200, 700 and doesn't touch it.
    struct Case
    {
        const char *name;
        QRect gone;
        bool waits;
    };
    const Case cases[] = {
        {"beneath the toast", QRect(0, 0, 800, 600), true},
        {"elsewhere", QRect(1200, 700, 100, 100), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Past the windows of earlier tests.
        for (QDeadlineTimer settled(200); !settled.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ManualScheduler scheduler;
        FakePlatform platform;
        // A screen of one plain colour that the panel can read. Leaving this image out would mean
        // a screen that can't be read.
        platform.screen = QImage(1440, 900, QImage::Format_RGB32);
        platform.screen.fill(QColor(30, 160, 90));
        Platform::setCurrent(platform);
        {
            ToastController controller(scheduler, platform, ToastPanel::factory());
            QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
            window.setGeometry(c.gone);
            window.show();
            // Gives the window the chance to appear before it is hidden. The toast is shown right
            // after the hide with no events in between, which is the moment this test is about.
            QCoreApplication::processEvents();
            window.hide();
            controller.show(Toast{"checkmark", "Saved", std::nullopt, std::nullopt, QString()}, 1800ms,
                            QPoint(100, 100));
            auto *panel = static_cast<ToastPanel *>(controller.panel());
            // Checked before more events run: over the place just vacated the panel isn't shown
            // yet, while elsewhere it is shown straight away.
            EXPECT_EQ(panel->isVisible(), !c.waits);
            // The scheduler is never advanced in this test, so the delay has to end through the
            // real event loop. The panel gets 250 ms for it.
            for (QDeadlineTimer late(250); !late.hasExpired();)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_TRUE(panel->isVisible());
            EXPECT_TRUE(panel->glass().hasBackdrop());
        }
        Platform::setCurrent(Platform::qt());
    }
}

// A shown toast reads the screen again, once it has been drawn, when what lies beneath
// it changes: a window of ours opens beneath it or goes away, or the toast moves. A
// window elsewhere changes nothing.
TEST(ToastPanel, ReadsTheScreenAgainWhenWhatLiesBeneathChanges)
{
    // The fields windowFirst and moves choose the one change made after the toast is up. When
    // moves is set the window is never shown, so the move is all that can cause another read.
    struct Case
    {
        const char *name;
        QRect window;
        bool windowFirst; // shown before the toast, hidden after it
        bool moves;
        bool readsAgain;
    };
    const QRect beneath(50, 50, 600, 300), elsewhere(1200, 700, 100, 100);
    const Case cases[] = {
        {"a window opens beneath", beneath, false, false, true},
        {"a window beneath goes away", beneath, true, false, true},
        {"a window opens elsewhere", elsewhere, false, false, false},
        {"a window elsewhere goes away", elsewhere, true, false, false},
        {"the toast moves", elsewhere, false, true, true},
    };
    auto wait = [](int ms) {
        for (QDeadlineTimer until(ms); !until.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wait(200); // past the windows of earlier tests
        ManualScheduler scheduler;
        FakePlatform platform;
        platform.screen = QImage(1440, 900, QImage::Format_RGB32);
        platform.screen.fill(QColor(30, 160, 90));
        Platform::setCurrent(platform);
        {
            ToastController controller(scheduler, platform, ToastPanel::factory());
            QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
            window.setGeometry(c.window);
            if (c.windowFirst) {
                window.show();
                // Lets the opening of the window pass before the toast appears, so that it isn't
                // mistaken for a change beneath a shown toast.
                wait(200);
            }
            controller.show(Toast{"checkmark", "Saved", std::nullopt, std::nullopt, QString()}, 1800ms,
                            QPoint(100, 100));
            auto *panel = static_cast<ToastPanel *>(controller.panel());
            ASSERT_TRUE(panel->isVisible());
            // The toast has read the screen for its first appearance by now. Only reads beyond
            // this count belong to the change that follows.
            const int grabs = platform.grabs;
            if (c.moves) {
                // Far enough to leave the old place entirely: the toast began at 114, 114 and is
                // at most 360 wide, so the two areas don't overlap.
                panel->moveTo(QPointF(500, 400));
                panel->orderFront();
            } else {
                // Opens the window if it wasn't there before the toast and hides it if it was.
                window.setVisible(!c.windowFirst);
            }
            wait(300);
            EXPECT_TRUE(panel->isVisible());
            // Asks whether there were more reads, not how many, because a single change may lead
            // to several. The message gives the number when the check fails.
            EXPECT_EQ(platform.grabs > grabs, c.readsAgain) << platform.grabs - grabs << " more reads";
        }
        Platform::setCurrent(Platform::qt());
    }
}

// Without a compositor the toast's window is shaped to its pill: with a copy of the
// screen beneath, the shape takes in the shadow drawn over it; without one, the pill
// alone. Nothing of the window's rectangle shows around it either way.
TEST(ToastPanel, ShapedToItsPillWithoutACompositor)
{
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "screen read" : "screen unreadable");
        ManualScheduler scheduler;
        FakePlatform platform;
        // In the other round the platform keeps no screen image, and the panel has to do without a
        // backdrop.
        if (readable) {
            platform.screen = QImage(1440, 900, QImage::Format_RGB32);
            platform.screen.fill(QColor(30, 160, 90));
        }
        Platform::setCurrent(platform);
        {
            ToastController controller(scheduler, platform, ToastPanel::factory());
            const Toast saved{"checkmark", "Saved", std::nullopt, std::nullopt, QString()};
            controller.show(saved, 1800ms, QPoint(100, 100));
            auto *panel = static_cast<ToastPanel *>(controller.panel());
            EXPECT_EQ(panel->glass().hasBackdrop(), readable);
            // The mask is in the panel's coordinates, like the painter's outline, so points of one
            // can be looked up in the other.
            const QRegion shape = panel->mask();
            const QRectF pill = ToastPainter::outline(saved).boundingRect();
            EXPECT_TRUE(shape.contains(pill.center().toPoint()));
            // Six below the pill there is shadow and nothing else. It can be drawn cleanly over a
            // copy of the screen, so the shape includes it then. With no copy the shape ends at
            // the pill and the same point lies outside.
            EXPECT_EQ(shape.contains(QPoint(int(pill.center().x()), int(pill.bottom()) + 6)), readable)
                << "the shadow under the pill";
            EXPECT_FALSE(shape.contains(QPoint(350, 85))) << "not the window's far corner";
            panel->settle();
            const QImage drawn = panel->grab().toImage();
            if (readable) {
                // The point is outside the mask, yet the panel paints it with the copied screen. A
                // grey here would mean that the backdrop didn't reach the window's corner.
                EXPECT_EQ(drawn.pixelColor(350, 85), QColor(30, 160, 90)) << "the screen beneath, not grey";
            }
        }
        Platform::setCurrent(Platform::qt());
    }
}
