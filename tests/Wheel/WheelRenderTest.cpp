/*
 * Renders the wheel in many states to PNG files and probes a few pixels, then drives the real
 * panel with synthetic drag events. The painting tests go from model to settled frame to painter,
 * without a window. The drop tests build a controller on a manual scheduler and a fake platform,
 * send Qt's enter, move and drop to its panel, and look at what the onDrop callback recorded. The
 * last test checks which kind of blur the panel uses for each kind of compositor. Coordinates are
 * logical, in a 416 by 416 square whose centre is (208, 208).
 */
#include "Foundation/TaskScheduler.h"
#include "Platform/fake/FakePlatform.h"
#include "ToviKit/ToviMaterial.h"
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

// One wheel state to draw. The cases use designated initializers, which C++ accepts only in
// declaration order, so moving a field here means reordering the cases that name it. Fields left
// out keep the defaults below.
struct RenderCase
{
    const char *name = nullptr;
    bool tools = false;
    int items = 0;
    int page = 0;
    // A slot on the shown page, not an index into all the items. On a paged wheel slot 6 is More
    // or Back.
    std::optional<int> highlighted{};
    bool badges = false;
    std::optional<double> dwell{}; // progress of the More/Back ring
    const char *wheelName = nullptr;
    const char *hint = nullptr;
    const char *summary = nullptr;
    bool dark = false;
    bool translucent = false;
    QList<OutputFormat> formats{}; // the items instead of the first `items` formats
};

using F = OutputFormat;

// The counts sit around the page limit: 7 items fill one page, 8 need a second, and 13 need a
// third for the last item. Each name goes into the name of the saved picture, so it has to be
// unique or one case overwrites another's image.
const RenderCase kCases[] = {
    {.name = "convert-1", .items = 1},
    {.name = "convert-2", .items = 2},
    {.name = "convert-3", .items = 3, .summary = "3 · 2.4 MB"},
    {.name = "convert-4", .items = 4, .highlighted = 1},
    {.name = "convert-5", .items = 5},
    {.name = "convert-6", .items = 6, .highlighted = 3},
    {.name = "convert-6-dark", .items = 6, .dark = true},
    {.name = "convert-7", .items = 7},
    {.name = "convert-7-idle-dark", .items = 7, .summary = "2 items", .dark = true},
    {.name = "convert-12", .items = 12, .summary = "2 items"},
    {.name = "tools-1", .tools = true, .items = 1},
    {.name = "tools-3", .tools = true, .items = 3},
    {.name = "tools-5-dark", .tools = true, .items = 5, .highlighted = 2, .dark = true},
    {.name = "tools-7", .tools = true, .items = 7},
    {.name = "tools-12", .tools = true, .items = 12},
    {.name = "convert-7-highlighted", .items = 7, .highlighted = 2},
    {.name = "tools-7-highlighted", .tools = true, .items = 7, .highlighted = 0},
    {.name = "tools-7-highlighted-dark", .tools = true, .items = 7, .highlighted = 4, .dark = true},
    {.name = "convert-12-more-page", .items = 12, .page = 1, .highlighted = 1},
    {.name = "convert-13-last-page", .items = 13, .page = 2, .highlighted = 6},
    {.name = "convert-8-last-page", .items = 8, .page = 1},
    {.name = "convert-8-last-page-back-dark", .items = 8, .page = 1, .highlighted = 6, .dark = true},
    {.name = "convert-8-last-page-badges", .items = 8, .page = 1, .badges = true, .wheelName = "Convert"},
    {.name = "tools-7-keyboard-badges",
     .tools = true,
     .items = 7,
     .highlighted = 1,
     .badges = true,
     .wheelName = "Tools",
     .summary = "3 items"},
    {.name = "tools-7-keyboard-badges-dark",
     .tools = true,
     .items = 7,
     .highlighted = 4,
     .badges = true,
     .wheelName = "Tools",
     .dark = true},
    {.name = "convert-12-keyboard-badges-dark",
     .items = 12,
     .highlighted = 0,
     .badges = true,
     .wheelName = "Convert",
     .dark = true},
    {.name = "convert-5-keyboard-badges", .items = 5, .badges = true, .wheelName = "Convert"},
    {.name = "convert-13-dwell-0", .items = 13, .highlighted = 6, .dwell = 0.0},
    {.name = "convert-13-dwell-half", .items = 13, .highlighted = 6, .dwell = 0.5},
    {.name = "convert-13-dwell-full-dark", .items = 13, .highlighted = 6, .dwell = 1.0, .dark = true},
    {.name = "convert-long-labels", .highlighted = 1, .formats = {F::tgz, F::extract, F::xlsx, F::docx, F::tar}},
    {.name = "convert-long-labels-7-dark",
     .dark = true,
     .formats = {F::tgz, F::extract, F::xlsx, F::docx, F::tar, F::heic, F::webp}},
    {.name = "tools-7-translucent", .tools = true, .items = 7, .highlighted = 2, .translucent = true},
    {.name = "convert-7-translucent-dark", .items = 7, .highlighted = 5, .dark = true, .translucent = true},
};

// Every hint the keyboard mode shows, each on its own wheel.
const char *const kHints[] = {
    "Arrows choose · Return runs",
    "Arrows choose · Return runs · Tab switches wheel",
    "Arrows choose · Return runs · Alt+Return for options",
    "Return runs · Alt+Return for options · Tab switches wheel",
    "Alt+Return for options",
    "Choose a wedge with the arrow keys",
};

// Builds a fresh model for the case, so no highlight, page or caption carries over from the one
// before, and returns the frame once its animations have settled.
WheelFrame frameFor(const RenderCase &c)
{
    WheelModel model;
    // Cases that list formats leave items at 0, because the listed formats are appended to this
    // list and do not replace it.
    QList<WheelItem> items = c.tools ? toolItems(c.items) : formatItems(c.items);
    for (OutputFormat format : c.formats)
        items.append(WheelItem{WheelCommand::convert(format), Formats::label(format), std::nullopt});
    // The items go in first, since the page and the highlighted slot refer to them.
    model.show(items);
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
    // The ring's progress is written straight into the finished frame, which allows an exact 0,
    // 0.5 or 1 without timing a hover. The highlighted slot indexes the petals, so it must exist
    // on the shown page.
    if (c.dwell && c.highlighted)
        frame.petals[*c.highlighted].dwellProgress = *c.dwell;
    return frame;
}

QColor pixel(const QImage &image, QPointF logical)
{
    // QImage addresses physical pixels, so a logical point is scaled first: (208, 208) becomes
    // (416, 416) at ratio 2.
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
            // The colour probe is skipped where its assumptions do not hold: an empty slot, a
            // wheel with a single petal, or a case that draws a dwell ring.
            if (c.highlighted && !frame.petals[*c.highlighted].slot.isEmpty() && frame.petals.size() > 1 && !c.dwell) {
                // The highlighted wedge is filled with the accent colour at its inner edge.
                const double step = 2 * std::numbers::pi / double(frame.petals.size());
                // Petals are spaced evenly and slot n is centred at n steps. With 6 petals and
                // slot 3 highlighted, the step is 60 degrees and the probe sits at 180 degrees, 60
                // units from the centre.
                const QColor inside = pixel(image, polarPoint({208, 208}, 60, *c.highlighted * step));
                EXPECT_GT(inside.blue(), inside.red() + 60) << inside.name().toStdString();
            }
        }
    }
}

// Over a busy desktop: the translucent disc alone lets every line beneath read
// through; on our frosted copy of the desktop nothing sharp shows.
TEST(WheelRender, OverABusyBackdropWithAndWithoutOurBlur)
{
    // The same painter is reused for all combinations, so a result left over from one theme, ratio
    // or backdrop would show up in the next.
    WheelPainter painter;
    for (const bool dark : {false, true}) {
        for (qreal ratio : {1.0, 2.0}) {
            const QImage desktop = busyBackdrop(QSize(416, 416), ratio, dark);
            const QImage frosted = ToviMaterial::frost(desktop);
            ASSERT_EQ(frosted.size(), desktop.size());
            // Indexed by the blur flag: 0 holds the sharp desktop's spread, 1 the frosted one's.
            int spreads[2] = {0, 0};
            for (const bool blur : {false, true}) {
                RenderCase c{.name = "busy", .tools = true, .items = 7, .highlighted = 2, .summary = "3 items"};
                c.dark = dark;
                c.translucent = true;
                WheelFrame frame = frameFor(c);
                // Without a backdrop the frame stays translucent and the desktop already in the
                // image shows through it.
                if (blur)
                    frame.backdrop = frosted;
                // The wheel is painted onto a copy, so the second pass starts again from the
                // untouched desktop.
                QImage image = desktop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                // With the ratio set on the image, the painter can draw in logical units at both
                // sizes.
                image.setDevicePixelRatio(ratio);
                {
                    // The inner scope ends the painter before the image is saved and read.
                    QPainter p(&image);
                    painter.paint(p, frame);
                }
                const QString file = renderDirectory()
                                     + QStringLiteral("/wheel-busy-%1%2@%3x.png")
                                           .arg(blur ? "frosted" : "sharp", dark ? "-dark" : "")
                                           .arg(int(ratio));
                ASSERT_TRUE(image.save(file));
                // The rim between the petals and the disc's edge, over the lines of text.
                int low = 255, high = 0;
                // Walks an arc of 1.2 radians in about 120 steps, 137 units from the centre, and
                // keeps the darkest and lightest grey. Lines showing through push the two apart,
                // while a smooth backdrop keeps them close.
                for (double a = -0.6; a <= 0.6; a += 0.01) {
                    const int l = qGray(pixel(image, polarPoint({208, 208}, 137, a)).rgb());
                    low = std::min(low, l), high = std::max(high, l);
                }
                spreads[blur] = high - low;
            }
            // The two limits leave a gap: a sharp backdrop must vary by more than 10 grey levels
            // and a frosted one by fewer than 8.
            EXPECT_GT(spreads[0], 10) << "the text beneath reads through the plain translucent disc";
            EXPECT_LT(spreads[1], 8) << "on the frosted copy it does not";
        }
    }
}

TEST(WheelRender, EveryHintAtItsWidth)
{
    WheelPainter painter;
    int index = 0;
    for (const char *hint : kHints) {
        RenderCase c{.name = "hint", .tools = true, .items = 7, .highlighted = 3, .wheelName = "Tools", .hint = hint};
        // Themes alternate, so hints at even indexes are drawn light and those at odd indexes
        // dark.
        c.dark = index % 2 == 1;
        const QImage image = renderWheel(painter, frameFor(c), 2.0, c.dark);
        const QString file =
            renderDirectory() + QStringLiteral("/wheel-hint-%1%2@2x.png").arg(index).arg(c.dark ? "-dark" : "");
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        ++index;
    }
}

TEST(WheelRender, CaptionTexts)
{
    WheelModel model;
    model.show(formatItems(5));
    // With no summary, no highlight and a single page, the caption falls back to a plain prompt.
    EXPECT_EQ(WheelAnimator::pillTitle(model), QStringLiteral("Drop"));
    // Fourteen items make three pages of 6, 6 and 2, because slot 6 is taken up by paging.
    model.show(formatItems(14));
    model.setDragSummary(QStringLiteral("2 items"));
    EXPECT_EQ(WheelAnimator::pillTitle(model), QStringLiteral("2 items · 1 of 3"));
    model.setHighlightedSlot(6);
    // A highlighted More replaces the summary and names the page it leads to, here 2, not the
    // current page 1.
    EXPECT_EQ(WheelAnimator::pillTitle(model), QStringLiteral("More · 2 of 3"));
    EXPECT_EQ(WheelAnimator::hubSymbol(model.highlighted()), QStringLiteral("ellipsis"));
    model.show(toolItems(5));
    model.setDragSummary(QStringLiteral("3 items"));
    model.setWheelName(QStringLiteral("Tools"));
    // Five items fit on one page, so the page count is gone, and so is the highlight on slot 6
    // that the previous items had.
    EXPECT_EQ(WheelAnimator::pillTitle(model), QStringLiteral("Tools · 3 items"));
    model.setHighlightedSlot(1);
    EXPECT_EQ(WheelAnimator::hubSymbol(model.highlighted()), QStringLiteral("crop"));
}

TEST(WheelRender, BadgesOnlyWhileShown)
{
    WheelModel model;
    // Twelve items give a paged wheel, so the badge on More can be checked along with those on the
    // items.
    model.show(formatItems(12));
    model.setPresented(true);
    WheelFrame frame = settledFrame(model, false, false);
    for (const PetalFrame &petal : frame.petals)
        EXPECT_FALSE(petal.badge.has_value());
    model.setShowsBadges(true);
    frame = settledFrame(model, false, false);
    EXPECT_EQ(frame.petals[0].badge, QStringLiteral("1"));
    // Badges count from 1 at slot 0, and the paging slot gets 0.
    EXPECT_EQ(frame.petals[6].badge, QStringLiteral("0"));
}

// MARK: The panel as a drop target

class WheelPanelDropTest : public testing::Test
{
protected:
    void SetUp() override
    {
        controller = std::make_unique<WheelController>(scheduler, platform, WheelPanel::factory(platform));
        // Records the item and paths in order and ignores the modifiers, so tests can tell both
        // what ran and how often.
        controller->onDrop = [this](const WheelItem &item, const QStringList &paths, ModifierFlags) {
            dropped.emplace_back(item, paths);
        };
        // Reports no size, so nothing here depends on whether the made-up paths exist.
        controller->totalFileSize = [](const QStringList &) { return std::optional<qint64>(); };
        // Creates the panel ahead of the first present(), so the pointer can be fetched here and
        // used by every test. The cast relies on the factory passed in above.
        controller->prewarm();
        panel = static_cast<WheelPanel *>(controller->panel());
    }

    // Sends enter, move and drop at a point of the panel; true when the drop was accepted.
    bool dragAndDrop(QPointF at, QMimeData *data, Qt::DropAction proposed = Qt::MoveAction)
    {
        // sendEvent delivers synchronously, so the panel's answer can be read from the event right
        // afterwards. A refused enter ends the sequence and leaves lastMoveAccepted and lastAction
        // as they were.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &move);
        // A refused move is recorded but does not stop the sequence, so the drop handler has to
        // refuse bad positions by itself.
        lastMoveAccepted = move.isAccepted();
        lastAction = move.dropAction();
        // Shift and the proposed move action both push towards a move. If the action reads as copy
        // afterwards, the panel chose it, and the source will not delete the user's files.
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::ShiftModifier);
        drop.setDropAction(proposed);
        QCoreApplication::sendEvent(panel, &drop);
        lastAction = drop.dropAction();
        return drop.isAccepted();
    }

    // The caller owns the result. Drag events keep just a pointer to it, so it must outlive the
    // whole sequence.
    static QMimeData *files(const QStringList &paths)
    {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        return data;
    }

    // Members are destroyed in reverse order, so the controller goes before the scheduler and
    // platform it was built with. The panel pointer is borrowed from the controller.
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
    // The qualified call asks Qt's own widget state.
    EXPECT_TRUE(panel->QWidget::isVisible());
    const QStringList paths{QStringLiteral("/tmp/photo one.png")};
    std::unique_ptr<QMimeData> data(files(paths));
    // Wedge 2 lies right of the centre.
    ASSERT_TRUE(dragAndDrop(QPointF(208 + 90, 208 + 20), data.get()));
    EXPECT_EQ(lastAction, Qt::CopyAction);
    ASSERT_EQ(dropped.size(), 1u);
    // With wedge 0 centred at the top, wedge 2 of 7 is centred at 2 × 51.4 = 102.9 degrees
    // clockwise. The offset (90, 20) points at about 102.5 degrees, 92 units out, so it lands
    // almost on the wedge's middle line.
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
    // This point is about 287 units from the centre, while the panel's edge is just 208 away.
    EXPECT_FALSE(dragAndDrop(QPointF(5, 5), data.get())); // corner outside the ring
    EXPECT_TRUE(dropped.empty());

    // A web link and plain text offer no local file: the wheel closes quietly.
    auto *text = new QMimeData;
    text->setText(QStringLiteral("hello"));
    text->setUrls({QUrl(QStringLiteral("https://example.org/a.png"))});
    std::unique_ptr<QMimeData> link(text);
    // The point lies 90 units above the centre, about as far out as the accepted drop in the test
    // before, so here the data is what gets refused.
    EXPECT_FALSE(dragAndDrop(QPointF(208, 118), link.get()));
    // Moves the manual clock on so that the closing finishes without real waiting.
    scheduler.advance(1s);
    EXPECT_FALSE(panel->QWidget::isVisible());
    EXPECT_TRUE(dropped.empty());
}

// The drop view takes the files read as the drag began, and reads the drag's data
// only when none were read for this drag (a cancelled source can keep that read
// waiting for seconds).
TEST_F(WheelPanelDropTest, FilesReadAsTheDragBeganWinOverTheDragsData)
{
    const QStringList read{QStringLiteral("/tmp/read at start.md")};
    const QStringList offered{QStringLiteral("/tmp/offered.md")};
    const QStringList late{QStringLiteral("/tmp/read after the wheel showed.md")};
    const struct
    {
        const char *name;
        // Passed to present(), and valid for the drag that is current at that moment.
        QStringList known;
        bool newDrag;        // another drag began after the wheel was shown
        QStringList readNow; // what the global input has read of the drag by now
        QStringList expected;
    } cases[] = {
        {"read at start", read, false, {}, read},
        {"nothing read", {}, false, {}, offered},
        {"read for an earlier drag", read, true, {}, offered},
        {"read after the wheel showed", {}, false, late, late},
    };
    const auto items = formatItems(7);
    for (const auto &c : cases) {
        dropped.clear();
        // Clears what the case before left in the fake input, which would otherwise count as
        // already read for this one.
        platform.input.offer = {};
        controller->present(items, {600, 400}, c.known);
        // Raising the serial after present() makes the known files belong to an older drag, so the
        // drop has to fall back to the offered ones.
        if (c.newDrag)
            ++platform.input.serial;
        // Set after present(), so these files can be found only by looking at the input again when
        // the drop arrives.
        if (!c.readNow.isEmpty())
            platform.input.offer = {DragOffer::Files::some, c.readNow};
        std::unique_ptr<QMimeData> data(files(offered));
        ASSERT_TRUE(dragAndDrop(QPointF(208 + 90, 208 + 20), data.get())) << c.name;
        ASSERT_EQ(dropped.size(), 1u) << c.name;
        EXPECT_EQ(dropped[0].second, c.expected) << c.name;
        // Lets this wheel finish closing before the next case presents it again.
        scheduler.advance(1s);
    }
}

TEST_F(WheelPanelDropTest, AbsorbingTakesTheDropAnywhere)
{
    const auto items = formatItems(5);
    controller->present(items, {600, 400});
    // Gives the wheel a highlight, which confirming needs.
    controller->step(WheelStepDirection::clockwise);
    EXPECT_TRUE(controller->confirmHighlighted({QStringLiteral("/tmp/a.png")}));
    // Confirming runs the item at once, before any drop event reaches the panel.
    ASSERT_EQ(dropped.size(), 1u);
    std::unique_ptr<QMimeData> data(files({QStringLiteral("/tmp/a.png")}));
    // A corner like this is refused in normal use. It is accepted now because the item has already
    // run, and the drag still under way must end here without running it twice.
    EXPECT_TRUE(dragAndDrop(QPointF(3, 3), data.get()));
    EXPECT_EQ(lastAction, Qt::CopyAction);
    EXPECT_EQ(dropped.size(), 1u); // swallowed, not run again
    scheduler.advance(1s);
    EXPECT_FALSE(panel->QWidget::isVisible());
}

TEST_F(WheelPanelDropTest, PanelPaintsItsFirstFrame)
{
    controller->present(toolItems(7), {600, 400});
    // Hovering first puts a highlighted wedge into the painted picture.
    controller->handleHover(1, {QStringLiteral("/tmp/a.png")});
    const QImage grabbed = panel->grab().toImage();
    // The grabbed image is measured in physical pixels, hence the factor: 832 by 832 at ratio 2.
    EXPECT_EQ(grabbed.size(), QSize(416, 416) * panel->devicePixelRatioF());
    grabbed.save(renderDirectory() + QStringLiteral("/panel-grab.png"));
}

// Where the compositor blurs, the panel asks for a blur behind its disc and withdraws
// it while it only absorbs a drop. Elsewhere it reads the screen beneath it once,
// before it shows, for glass of its own; without a compositor its window is then
// shaped to the disc and its shadow, past which nothing of it shows.
TEST(WheelPanelBlur, CompositorBlurOrGlassOfItsOwn)
{
    struct Case
    {
        bool compositor, blurs;
    };
    // Blurring without a compositor is left out, as the blur is the compositor's work.
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "compositor " << c.compositor << " blurs " << c.blurs);
        ManualScheduler scheduler;
        FakePlatform platform;
        platform.compositor = c.compositor;
        platform.blurs = c.blurs;
        platform.screen = QImage(1440, 900, QImage::Format_RGB32);
        // A single flat colour makes the expected backdrop the same wherever the panel ends up on
        // the screen.
        platform.screen.fill(QColor(200, 40, 40));
        WheelController controller(scheduler, platform, WheelPanel::factory(platform));
        controller.onDrop = [](const WheelItem &, const QStringList &, ModifierFlags) {};
        controller.totalFileSize = [](const QStringList &) { return std::optional<qint64>(); };
        controller.present(formatItems(5), {600, 400});
        auto *panel = static_cast<WheelPanel *>(controller.panel());
        const int r = int(WheelMetrics::discDiameter / 2);
        if (!c.blurs) {
            EXPECT_TRUE(platform.blurRequests.empty());
            EXPECT_EQ(platform.grabs, 1) << "the screen beneath is read once, before showing";
            EXPECT_TRUE(panel->glass().hasBackdrop());
            EXPECT_EQ(panel->glass().backdrop().size(), QSize(416, 416));
            // Averaging equal pixels changes nothing, so even a softened copy must still have this
            // exact colour.
            EXPECT_EQ(panel->glass().backdrop().pixelColor(5, 5), QColor(200, 40, 40));
            if (!c.compositor) {
                const QRegion shape = panel->mask();
                // This point is 20 units below the disc's edge; a mask cut to the disc alone would
                // clip the shadow.
                EXPECT_TRUE(shape.contains(QPoint(208, 208 + r + 20))) << "the disc's shadow";
                EXPECT_TRUE(shape.contains(QPoint(208, 40))) << "the caption";
                EXPECT_FALSE(shape.contains(QPoint(8, 408))) << "not the corners";
            }
            continue;
        }
        EXPECT_EQ(platform.grabs, 0) << "the compositor's blur needs no copy of the screen";
        ASSERT_FALSE(platform.blurRequests.empty());
        const QRegion disc = platform.blurRequests.back();
        EXPECT_TRUE(disc.contains(QPoint(208, 208)));
        // This point and the next lie 3 units inside and outside the top edge, which pins the
        // radius without depending on how the edge is rounded.
        EXPECT_TRUE(disc.contains(QPoint(208, 208 - r + 3)));
        EXPECT_FALSE(disc.contains(QPoint(208, 208 - r - 3))) << "only the disc";
        // Inside the disc's bounding square but outside the circle, so a rectangular blur region
        // would fail here.
        EXPECT_FALSE(disc.contains(QPoint(208 - r + 10, 208 - r + 10))) << "corners stay sharp";
        controller.step(WheelStepDirection::clockwise);
        EXPECT_TRUE(controller.confirmHighlighted({QStringLiteral("/tmp/a.png")}));
        // An empty region as the latest request is how the blur is withdrawn once the wheel merely
        // absorbs the drop.
        EXPECT_TRUE(platform.blurRequests.back().isEmpty());
    }
}
