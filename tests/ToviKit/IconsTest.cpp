/*
 * Checks icon drawing by reading rendered pixels: every listed symbol appears in its tint at two
 * pixel ratios, unknown names and a zero size draw nothing, and the stroke width scales the ink.
 * No reference pictures are compared, so a redrawn symbol passes while its coverage and colour
 * stay in bounds. The first two tests share one pixel counter, and the last sums alpha itself.
 */
#include "ToviKit/Icons.h"

#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tovi;

namespace {
// Opaque-ish pixels and whether they all carry the tint's colour.
int coveredPixels(const QImage &img, const QColor &tint, bool *allTinted)
{
    // Faint edge pixels are skipped because colour read back at low alpha is too coarse for the
    // tolerance of 2. With nothing covered the flag stays true, so callers must check the count
    // too.
    int covered = 0;
    *allTinted = true;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 100) {
                ++covered;
                if (std::abs(c.red() - tint.red()) > 2 || std::abs(c.green() - tint.green()) > 2
                    || std::abs(c.blue() - tint.blue()) > 2)
                    *allTinted = false;
            }
        }
    }
    return covered;
}
} // namespace

TEST(Icons, EverySymbolRendersTintedAtOneAndTwoX)
{
    const QColor tint(52, 153, 255);
    ASSERT_GE(Icons::table().size(), 50);
    for (const auto &[symbol, file] : Icons::table()) {
        ASSERT_TRUE(QFile::exists(Icons::resourcePath(symbol))) << symbol.toStdString();
        for (qreal dpr : {1.0, 2.0}) {
            const QImage img = Icons::image(symbol, 16, tint, dpr);
            ASSERT_FALSE(img.isNull()) << symbol.toStdString();
            EXPECT_EQ(img.width(), int(16 * dpr));
            EXPECT_EQ(img.devicePixelRatio(), dpr);
            bool tinted = false;
            const int covered = coveredPixels(img, tint, &tinted);
            // A real drawing: some pixels, far from a filled box.
            EXPECT_GT(covered, 2 * dpr) << symbol.toStdString();
            // At 16 points the limit is 204.8 of 256 pixels at 1x and 819.2 of 1024 at 2x.
            EXPECT_LT(covered, img.width() * img.height() * 0.8) << symbol.toStdString();
            EXPECT_TRUE(tinted) << symbol.toStdString();
        }
    }
}

TEST(Icons, UnknownSymbolsDrawNothing)
{
    EXPECT_FALSE(Icons::contains("no.such.symbol"));
    EXPECT_TRUE(Icons::resourcePath("no.such.symbol").isEmpty());
    EXPECT_TRUE(Icons::image("no.such.symbol", 16, Qt::black).isNull());
    EXPECT_TRUE(Icons::icon("no.such.symbol", 16, Qt::black).isNull());
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    Icons::paint(p, QRectF(0, 0, 20, 20), "no.such.symbol", Qt::black);
    p.end();
    bool tinted = false;
    EXPECT_EQ(coveredPixels(canvas, Qt::black, &tinted), 0);
    // The name is known here, so the null image comes from the zero size alone.
    EXPECT_TRUE(Icons::image("checkmark", 0, Qt::black).isNull());
}

TEST(Icons, StrokeWidthChangesWeight)
{
    // Summing alpha counts a partly covered pixel by its share, so changes of less than a pixel
    // still show.
    auto ink = [](const QImage &img) {
        double sum = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                sum += img.pixelColor(x, y).alphaF();
        return sum;
    };
    const double thin = ink(Icons::image("xmark", 32, Qt::white, 1, 1.0));
    const double regular = ink(Icons::image("xmark", 32, Qt::white, 1));
    const double bold = ink(Icons::image("xmark", 32, Qt::white, 1, 3.0));
    // The call without a width must match a stroke of about 2.0. Dividing by the thin drawing
    // cancels the stroke length.
    EXPECT_NEAR(regular / thin, 2.0, 0.2);
    EXPECT_NEAR(bold / thin, 3.0, 0.3);
}
