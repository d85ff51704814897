#include "Foundation/TaskScheduler.h"
#include "Platform/fake/FakePlatform.h"
#include "Wheel/WheelController.h"
#include "Wheel/WheelPanel.h"
#include "WheelRenders.h"
#include "WheelTestItems.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tovi;
using namespace tovi::test;
using namespace std::chrono_literals;

namespace {

struct RenderCase
{
    const char *name = nullptr;
    bool tools = false;
    int items = 0;
    int page = 0;
    std::optional<int> highlighted{};
    bool badges = false;
    std::optional<double> dwell{}; // progress of the More/Back ring
    const char *wheelName = nullptr;
    const char *hint = nullptr;
    const char *summary = nullptr;
    bool dark = false;
    bool translucent = false;
};

const RenderCase kCases[] = {
    {"convert-1", false, 1},
    {"convert-3", false, 3, 0, std::nullopt, false, std::nullopt, nullptr, nullptr, "3 · 2.4 MB"},
    {"convert-7", false, 7},
    {"convert-12", false, 12, 0, std::nullopt, false, std::nullopt, nullptr, nullptr, "2 items"},
    {"tools-1", true, 1},
    {"tools-3", true, 3},
    {"tools-7", true, 7},
    {"tools-12", true, 12},
    {"convert-7-highlighted", false, 7, 0, 2},
    {"tools-7-highlighted", true, 7, 0, 0},
    {"tools-7-highlighted-dark", true, 7, 0, 4, false, std::nullopt, nullptr, nullptr, nullptr, true},
    {"convert-12-more-page", false, 12, 1, 1},
    {"convert-13-last-page", false, 13, 2, 6},
    {"tools-7-keyboard-badges", true, 7, 0, 1, true, std::nullopt, "Tools", nullptr, "3 items"},
    {"convert-12-keyboard-badges-dark", false, 12, 0, 0, true, std::nullopt, "Convert", nullptr, nullptr, true},
    {"convert-13-dwell-half", false, 13, 0, 6, false, 0.5},
    {"tools-7-hint", true, 7, 0, 3, false, std::nullopt, "Tools", "Arrows choose · Return runs · Tab switches wheel"},
    {"tools-7-translucent", true, 7, 0, 2, false, std::nullopt, nullptr, nullptr, nullptr, false, true},
    {"convert-7-translucent-dark", false, 7, 0, 5, false, std::nullopt, nullptr, nullptr, nullptr, true, true},
};

WheelFrame frameFor(const RenderCase &c)
{
    WheelModel model;
    model.show(c.tools ? toolItems(c.items) : formatItems(c.items));
    model.showPage(c.page);
    model.setHighlightedSlot(c.highlighted);
    model.setShowsBadges(c.badges);
    if (c.wheelName)
        model.setWheelName(QString::fromUtf8(c.wheelName));
    if (c.hint)
        model.setHint(QString::fromUtf8(c.hint));
    if (c.summary)
        model.setDragSummary(QString::fromUtf8(c.summary));
    model.setPresented(true);
    WheelFrame frame = settledFrame(model, c.dark, c.translucent);
    if (c.dwell && c.highlighted)
        frame.petals[*c.highlighted].dwellProgress = *c.dwell;
    return frame;
}

QColor pixel(const QImage &image, QPointF logical)
{
    const qreal r = image.devicePixelRatio();
    return image.pixelColor(int(logical.x() * r), int(logical.y() * r));
}

} // namespace

TEST(WheelRender, EveryStateAtOneAndTwo)
{
    WheelPainter painter;
    for (const RenderCase &c : kCases) {
        for (qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " @" << ratio);
            const WheelFrame frame = frameFor(c);
            const QImage image = renderWheel(painter, frame, ratio, c.dark);
            ASSERT_FALSE(image.isNull());
            const QString file =
                renderDirectory() + QStringLiteral("/wheel-%1@%2x.png").arg(QLatin1String(c.name)).arg(int(ratio));
            ASSERT_TRUE(image.save(file)) << file.toStdString();
            if (c.highlighted && !frame.petals[*c.highlighted].slot.isEmpty() && c.items > 1 && !c.dwell) {
                // The highlighted wedge is filled with the accent colour at its inner edge.
                const double step = 2 * std::numbers::pi / double(frame.petals.size());
                const QColor inside = pixel(image, polarPoint({208, 208}, 60, *c.highlighted * step));
                EXPECT_GT(inside.blue(), inside.red() + 60) << inside.name().toStdString();
            }
        }
    }
}

TEST(WheelRender, CaptionTexts)
{
    WheelModel model;
    model.show(formatItems(5));
    EXPECT_EQ(WheelAnimator::pillTitle(model), QStringLiteral("Drop"));
    model.show(formatItems(14));
    model.setDragSummary(QStringLiteral("2 items"));
    EXPECT_EQ(WheelAnimator::pillTitle(model), QStringLiteral("2 items · 1 of 3"));
    model.setHighlightedSlot(6);
    EXPECT_EQ(WheelAnimator::pillTitle(model), QStringLiteral("More · 2 of 3"));
    EXPECT_EQ(WheelAnimator::hubSymbol(model.highlighted()), QStringLiteral("ellipsis"));
    model.show(toolItems(5));
    model.setDragSummary(QStringLiteral("3 items"));
    model.setWheelName(QStringLiteral("Tools"));
    EXPECT_EQ(WheelAnimator::pillTitle(model), QStringLiteral("Tools · 3 items"));
    model.setHighlightedSlot(1);
    EXPECT_EQ(WheelAnimator::hubSymbol(model.highlighted()), QStringLiteral("crop"));
}

TEST(WheelRender, BadgesOnlyWhileShown)
{
    WheelModel model;
    model.show(formatItems(12));
    model.setPresented(true);
    WheelFrame frame = settledFrame(model, false, false);
    for (const PetalFrame &petal : frame.petals)
        EXPECT_FALSE(petal.badge.has_value());
    model.setShowsBadges(true);
    frame = settledFrame(model, false, false);
    EXPECT_EQ(frame.petals[0].badge, QStringLiteral("1"));
    EXPECT_EQ(frame.petals[6].badge, QStringLiteral("0"));
}

// MARK: The panel as a drop target

class WheelPanelDropTest : public testing::Test
{
protected:
    void SetUp() override
    {
        controller = std::make_unique<WheelController>(scheduler, platform, WheelPanel::factory(platform));
        controller->onDrop = [this](const WheelItem &item, const QStringList &paths, ModifierFlags) {
            dropped.emplace_back(item, paths);
        };
        controller->totalFileSize = [](const QStringList &) { return std::optional<qint64>(); };
        controller->prewarm();
        panel = static_cast<WheelPanel *>(controller->panel());
    }

    // Sends enter, move and drop at a point of the panel; true when the drop was accepted.
    bool dragAndDrop(QPointF at, QMimeData *data, Qt::DropAction proposed = Qt::MoveAction)
    {
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &move);
        lastMoveAccepted = move.isAccepted();
        lastAction = move.dropAction();
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::ShiftModifier);
        drop.setDropAction(proposed);
        QCoreApplication::sendEvent(panel, &drop);
        lastAction = drop.dropAction();
        return drop.isAccepted();
    }

    static QMimeData *files(const QStringList &paths)
    {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        return data;
    }

    ManualScheduler scheduler;
    FakePlatform platform;
    std::unique_ptr<WheelController> controller;
    WheelPanel *panel = nullptr;
    std::vector<std::pair<WheelItem, QStringList>> dropped;
    bool lastMoveAccepted = false;
    Qt::DropAction lastAction = Qt::IgnoreAction;
};

TEST_F(WheelPanelDropTest, DropOnAWedgeRunsItsItemAsACopy)
{
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->acceptDrops());
    const auto items = formatItems(7);
    controller->present(items, {600, 400});
    EXPECT_TRUE(panel->QWidget::isVisible());
    const QStringList paths{QStringLiteral("/tmp/photo one.png")};
    std::unique_ptr<QMimeData> data(files(paths));
    // Wedge 2 lies right of the centre.
    ASSERT_TRUE(dragAndDrop(QPointF(208 + 90, 208 + 20), data.get()));
    EXPECT_EQ(lastAction, Qt::CopyAction);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].first, items[2]);
    EXPECT_EQ(dropped[0].second, paths);
}

TEST_F(WheelPanelDropTest, HubEmptyWedgesAndNonFilesAreRefused)
{
    controller->present(formatItems(8), {600, 400}); // page 0: six items and More
    controller->handleHover(6, {QStringLiteral("/tmp/a")});
    controller->model().showPage(1); // two items, four empty, Back
    controller->present(formatItems(8), {600, 400});
    std::unique_ptr<QMimeData> data(files({QStringLiteral("/tmp/a.png")}));
    EXPECT_FALSE(dragAndDrop(QPointF(208, 208), data.get())); // hub
    EXPECT_FALSE(lastMoveAccepted);
    EXPECT_FALSE(dragAndDrop(QPointF(5, 5), data.get())); // corner outside the ring
    EXPECT_TRUE(dropped.empty());

    // A web link and plain text offer no local file: the wheel closes quietly.
    auto *text = new QMimeData;
    text->setText(QStringLiteral("hello"));
    text->setUrls({QUrl(QStringLiteral("https://example.org/a.png"))});
    std::unique_ptr<QMimeData> link(text);
    EXPECT_FALSE(dragAndDrop(QPointF(208, 118), link.get()));
    scheduler.advance(1s);
    EXPECT_FALSE(panel->QWidget::isVisible());
    EXPECT_TRUE(dropped.empty());
}

TEST_F(WheelPanelDropTest, AbsorbingTakesTheDropAnywhere)
{
    const auto items = formatItems(5);
    controller->present(items, {600, 400});
    controller->step(WheelStepDirection::clockwise);
    EXPECT_TRUE(controller->confirmHighlighted({QStringLiteral("/tmp/a.png")}));
    ASSERT_EQ(dropped.size(), 1u);
    std::unique_ptr<QMimeData> data(files({QStringLiteral("/tmp/a.png")}));
    EXPECT_TRUE(dragAndDrop(QPointF(3, 3), data.get()));
    EXPECT_EQ(lastAction, Qt::CopyAction);
    EXPECT_EQ(dropped.size(), 1u); // swallowed, not run again
    scheduler.advance(1s);
    EXPECT_FALSE(panel->QWidget::isVisible());
}

TEST_F(WheelPanelDropTest, PanelPaintsItsFirstFrame)
{
    controller->present(toolItems(7), {600, 400});
    controller->handleHover(1, {QStringLiteral("/tmp/a.png")});
    const QImage grabbed = panel->grab().toImage();
    EXPECT_EQ(grabbed.size(), QSize(416, 416) * panel->devicePixelRatioF());
    grabbed.save(renderDirectory() + QStringLiteral("/panel-grab.png"));
}
