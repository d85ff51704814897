#include "Convert/ConversionRunner.h"
#include "Foundation/TaskScheduler.h"
#include "Platform/fake/FakePlatform.h"
#include "Support/ToastController.h"
#include "Support/ToastView.h"
#include "Wheel/WheelRenders.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::renderDirectory;
using namespace std::chrono_literals;

namespace {

struct ToastCase
{
    const char *name;
    Toast toast;
    bool dark = false;
    double bar = 0;
    bool mascotVisible = true;
    ToastFrame::Button cancel = ToastFrame::Button::normal;
};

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
         {"exclamationmark.triangle", "Couldn't read the file manager's selection",
          QStringLiteral("The file manager didn't answer."), std::nullopt, ""},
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

TEST(ToastRender, FailureReasonsWrapWhole)
{
    const QString reason = QStringLiteral("report.docx: the file is damaged and could not be read at all");
    const QStringList lines = ToastPainter::subtitleLines(reason);
    ASSERT_GE(lines.size(), 2);
    EXPECT_LE(lines.size(), 3);
    EXPECT_EQ(lines.join(QLatin1Char(' ')), reason); // nothing cut from a reason that fits three lines
    const QStringList capped = ToastPainter::subtitleLines(reason.repeated(6));
    EXPECT_EQ(capped.size(), 3);
    EXPECT_TRUE(capped.last().endsWith(QChar(0x2026)));
    EXPECT_EQ(ToastPainter::subtitleLines(QStringLiteral("photo.png")), QStringList{QStringLiteral("photo.png")});
    const Toast failure{"exclamationmark.triangle", "Something went wrong", reason.repeated(6), std::nullopt, ""};
    EXPECT_LE(ToastPainter::contentSize(failure).height() + 8, 92);
}

TEST(ToastRender, ContentFitsThePanel)
{
    const Toast card{"arrow.triangle.2.circlepath", "Converting to PNG", QStringLiteral("2 of 5"),
                     ToastProgress::determinate(0.4), ""};
    const QSizeF size = ToastPainter::contentSize(card);
    EXPECT_EQ(size.width(), 268);
    EXPECT_LE(size.height() + 8, 92);
    const Toast pill{"checkmark", "Saved", QStringLiteral("a very long file name that goes on and on and on.png"),
                     std::nullopt, ""};
    EXPECT_LE(ToastPainter::contentSize(pill).width(), 9 + 30 + 10 + 220 + 14 + 1);
    // The longest titles the program shows fit whole.
    for (const char *title : {"Select files in the file manager first", "Couldn't read the file manager's selection",
                              "This system can’t read this file", "No conversions for this file"}) {
        const Toast notice{"nosign", QString::fromUtf8(title), std::nullopt, std::nullopt, ""};
        EXPECT_LE(ToastPainter::contentSize(notice).width() + 8, ToastController::panelSize.width()) << title;
    }
}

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
    EXPECT_TRUE(panel->QWidget::isVisible());
    EXPECT_EQ(panel->pos(), QPoint(114, 114));
    const QPointF at = ToastPainter::cancelRect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, panel->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &press);
    EXPECT_FALSE(cancelled); // a button runs on release
    EXPECT_EQ(panel->frame().cancel, ToastFrame::Button::pressed);
    QMouseEvent release(QEvent::MouseButtonRelease, at, panel->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &release);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(panel->frame().cancel, ToastFrame::Button::hovered);

    // Pressed, then let go away from the button: nothing runs.
    cancelled = false;
    QCoreApplication::sendEvent(panel, &press);
    const QPointF away(200, 60);
    QMouseEvent releaseAway(QEvent::MouseButtonRelease, away, panel->mapToGlobal(away), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &releaseAway);
    EXPECT_FALSE(cancelled);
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
    Platform::setCurrent(platform);
    {
        ToastController controller(scheduler, platform, ToastPanel::factory());
        const Toast saved{"checkmark", "Saved", std::nullopt, std::nullopt, "done"};
        controller.show(saved, 1800ms, QPoint(100, 100));
        ASSERT_FALSE(platform.blurRequests.empty());
        const QRegion card = platform.blurRequests.back();
        const QSizeF size = ToastPainter::contentSize(saved);
        EXPECT_TRUE(card.contains(QPoint(int(size.width() / 2), int(size.height() / 2))));
        EXPECT_FALSE(card.contains(QPoint(int(size.width()) + 8, 2))) << "only the card";
        EXPECT_FALSE(card.contains(QPoint(5, 5))) << "rounded corners";
    }
    Platform::setCurrent(Platform::qt());
}
