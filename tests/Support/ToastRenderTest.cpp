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
};

QImage render(ToastPainter &painter, const ToastCase &c, qreal ratio)
{
    QImage image(QSize(int(300 * ratio), int(92 * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    p.fillRect(QRectF(0, 0, 300, 92), c.dark ? QColor(44, 46, 58) : QColor(224, 230, 238));
    ToastFrame frame;
    frame.toast = c.toast;
    frame.dark = c.dark;
    frame.bar = c.bar;
    frame.indeterminatePhase = 0.45;
    frame.mascotVisible = c.mascotVisible;
    painter.paint(p, frame);
    return image;
}

} // namespace

TEST(ToastRender, EveryKindAtOneAndTwo)
{
    const std::optional<QString> none;
    const ToastCase cases[] = {
        {"saved-mascot", {"checkmark", "Saved", QStringLiteral("Holiday photo.png"), std::nullopt, "done"}},
        {"saved-mascot-dark", {"checkmark", "Saved 3 files", none, std::nullopt, "done"}, true},
        {"saved-mascot-off",
         {"checkmark", "Saved", QStringLiteral("Holiday photo.png"), std::nullopt, "done"},
         false,
         0,
         false},
        {"failure",
         {"xmark", "Couldn’t convert", QStringLiteral("report.docx: The file is damaged and could not be read at all"),
          std::nullopt, ""}},
        {"failure-dark",
         {"xmark", "Couldn’t convert", QStringLiteral("report.docx: The file is damaged"), std::nullopt, ""},
         true},
        {"notice", {"nosign", "No conversions for this file", none, std::nullopt, ""}},
        {"convert-first",
         {"arrow.triangle.2.circlepath", "Convert to MP4 first", QStringLiteral("Tap Shift while dragging to convert"),
          std::nullopt, ""}},
        {"progress",
         {"arrow.triangle.2.circlepath", "Converting to PNG", QStringLiteral("2 of 5"), ToastProgress::determinate(0.4),
          ""},
         false,
         0.4},
        {"progress-dark",
         {"arrow.triangle.2.circlepath", "Converting to MP4", QStringLiteral("1 of 1"),
          ToastProgress::determinate(0.75), ""},
         true,
         0.75},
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
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    controller.show({"checkmark", "Saved", std::nullopt, std::nullopt, "done"}, 1800ms, QPoint(100, 100));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    panel->settle();
    panel->grab().save(renderDirectory() + QStringLiteral("/toast-panel-grab.png"));
}
