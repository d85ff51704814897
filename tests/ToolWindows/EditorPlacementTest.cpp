/*
 * Checks the arithmetic behind the tool windows without opening one: where a window and the colour
 * panel land, how a slider's number is rounded and written, and how large a window is for a tool
 * and a file count. The tests walk tables of cases and compare plain values, so a change in a rule
 * shows up as a failing row. In the placement test the frame is computed first and then passed on
 * to the anchor, so a wrong frame usually fails both checks.
 */
#include "ToolWindows/Framework/EditorPlacement.h"
#include "Foundation/FileTool.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovi;

namespace {

// Turns a rectangle into a string such as "430,190 420x420", so the expected value can be written
// as a literal and a failure prints something readable. Numbers get Qt's default six significant
// digits, which hides tiny floating-point noise.
std::string text(QRectF r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

TEST(EditorPlacement, WindowIsCentredOnThePointAndKeptInTheVisibleArea)
{
    const QRectF visible(0, 30, 1280, 770); // a panel of 30 at the top
    struct Case
    {
        QSizeF size;
        QPointF point;
        std::optional<QRectF> visible;
        const char *frame;
        QPointF anchor;
    };
    // The frame is the size centred on the point, then shifted into the area; the anchor is the
    // point's place in that frame as a fraction. For the point at x 1270 the centred left edge
    // would be 1270 - 210 = 1060 and the right edge 1480, past 1280, so the left edge becomes 1280
    // - 420 = 860 and the anchor (1270 - 860) / 420.
    const Case cases[] = {
        {{420, 420}, {640, 400}, visible, "430,190 420x420", {0.5, 0.5}},
        // 10 from the right edge: the right edge lies on it, the anchor moves right.
        {{420, 420}, {1270, 400}, visible, "860,190 420x420", {410.0 / 420, 0.5}},
        // Near the top-left corner: pushed down and right, the anchor may leave 0…1.
        {{440, 600}, {5, 5}, visible, "0,30 440x600", {5.0 / 440, -25.0 / 600}},
        // Taller than the area: the top edge stays on the area's top.
        {{440, 900}, {640, 700}, visible, "420,30 440x900", {0.5, 670.0 / 900}},
        // A second screen to the right, with its own area.
        {{600, 560}, {1500, 300}, QRectF(1280, 0, 1920, 1080), "1280,20 600x560", {220.0 / 600, 0.5}},
        // No screen at all: centred as it is.
        {{420, 250}, {-50, -50}, std::nullopt, "-260,-175 420x250", {0.5, 0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        const QRectF frame = EditorPlacement::frame(c.size, c.point, c.visible);
        EXPECT_EQ(text(frame), c.frame);
        const QPointF anchor = EditorPlacement::anchor(c.point, frame);
        // Fractions such as 410 / 420 have no exact binary form, hence a tolerance instead of
        // equality.
        EXPECT_NEAR(anchor.x(), c.anchor.x(), 1e-9);
        EXPECT_NEAR(anchor.y(), c.anchor.y(), 1e-9);
    }
}

TEST(EditorPlacement, ColourPanelGoesBesideTheWindow)
{
    const QRectF visible(0, 30, 1280, 770);
    struct Case
    {
        const char *name;
        QSizeF panel;
        QRectF window;
        QPointF origin;
    };
    // The gap to the window is 12. In the touching case 100 + 918 + 12 = 1030, and 1030 + 250 ends
    // exactly on 1280, which still counts as room. With the window's right edge at 1180 it does
    // not fit, so the panel goes to 760 - 12 - 250 = 498. Near the bottom, 500 + 500 would pass
    // 800, so the top moves up to 300.
    const Case cases[] = {
        {"room on the right", {250, 400}, {100, 100, 420, 420}, {532, 100}},
        {"exactly touching the right edge fits", {250, 400}, {100, 100, 918, 420}, {1030, 100}},
        {"right edge 100 away: left side", {250, 400}, {760, 100, 420, 420}, {498, 100}},
        {"too wide for either side: pushed to the left edge", {900, 400}, {200, 100, 420, 420}, {0, 100}},
        {"near the top: tops aligned", {250, 300}, {100, 30, 420, 420}, {532, 30}},
        {"near the bottom: pushed up", {250, 500}, {100, 500, 420, 300}, {532, 300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditorPlacement::colorPanelOrigin(c.panel, c.window, visible), c.origin);
    }
}

TEST(EditorReadout, RoundsHalvesAwayFromZeroAndNeverOverflows)
{
    struct Case
    {
        double value;
        qint64 shown;
    };
    // The last three rows matter because converting NaN or an out-of-range double to an integer is
    // undefined in C++: NaN must give 0, and values too large either way must stop at the limits
    // of qint64.
    const Case cases[] = {
        {7.5, 8},
        {-2.5, -3},
        {12.5, 13},
        {0.42 * 100, 42},
        {-0.4, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<qint64>::max()},
        {-1e300, std::numeric_limits<qint64>::min()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EditorReadout::rounded(c.value), c.shown) << c.value;
    EXPECT_EQ(EditorReadout::text(0.42 * 100, "%"), "42 %");
    EXPECT_EQ(EditorReadout::text(1.5, "px"), "2 px");
}

TEST(ToolTable, WindowSizesPerToolAndFileCount)
{
    struct Case
    {
        FileTool tool;
        QSize one;
        QSize three;
    };
    // Where a tool grows with several files, the extra height differs: 104 for crop, 60 for
    // splitPDF, 40 for trim. An empty pair of braces is a default QSize, which counts as empty and
    // stands for a tool without a window.
    const Case cases[] = {
        {FileTool::compress, {420, 420}, {420, 420}},
        {FileTool::metadata, {460, 620}, {460, 620}},
        {FileTool::crop, {440, 600}, {440, 704}},
        {FileTool::resize, {440, 470}, {440, 470}},
        {FileTool::removeBackground, {520, 560}, {520, 664}},
        {FileTool::ocr, {420, 250}, {420, 250}},
        {FileTool::combinePDF, {}, {}},
        {FileTool::organizePages, {620, 640}, {620, 744}},
        {FileTool::splitPDF, {440, 380}, {440, 440}},
        {FileTool::compressPDF, {440, 380}, {440, 380}},
        {FileTool::trim, {600, 560}, {600, 600}},
        {FileTool::compressVideo, {440, 420}, {440, 420}},
        {FileTool::mute, {}, {}},
    };
    // A tool added to the table without a row here stops the test at once.
    ASSERT_EQ(std::size(cases), FileTools::table().size());
    for (const Case &c : cases) {
        SCOPED_TRACE(FileTools::caseName(c.tool).toStdString());
        EXPECT_EQ(FileTools::windowSize(c.tool, 1), c.one);
        EXPECT_EQ(FileTools::windowSize(c.tool, 3), c.three);
        // Two files already get the larger size: what counts is one file or more than one.
        EXPECT_EQ(FileTools::windowSize(c.tool, 2), c.three);
        // Every tool has a symbol, and only the queued ones open no window.
        EXPECT_FALSE(FileTools::symbol(c.tool).isEmpty());
        EXPECT_EQ(c.one.isEmpty(), FileTools::row(c.tool).opening == ToolOpening::queued);
    }
}
