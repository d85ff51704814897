#include "PDF/OCR.h"
#include "PDF/PageRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tovi;

namespace {

OCR::Line line(const char *text, double x, double y, double w, double h)
{
    return {QString::fromUtf8(text), QRectF(x, y, w, h)};
}

TEST(OCR, ReadingOrder)
{
    // Mid-heights apart by exactly half the smaller height: one row.
    EXPECT_TRUE(OCR::readsBefore(line("left", 0.125, 0.25, 0.25, 0.25), line("right", 0.5, 0.25, 0.25, 0.5)));
    EXPECT_FALSE(OCR::readsBefore(line("right", 0.5, 0.25, 0.25, 0.5), line("left", 0.125, 0.25, 0.25, 0.25)));
    // A hair more: the higher line first, wherever it starts.
    EXPECT_TRUE(OCR::readsBefore(line("high", 0.5, 0.2501, 0.25, 0.5), line("low", 0.125, 0.25, 0.25, 0.25)));

    std::vector<OCR::Line> lines = {line("c", 0.1, 0.1, 0.5, 0.05), line("b2", 0.6, 0.5, 0.3, 0.05),
                                    line("a", 0.1, 0.9, 0.5, 0.05), line("b1", 0.1, 0.51, 0.3, 0.05),
                                    line("same", 0.1, 0.51, 0.3, 0.05)};
    OCR::sortIntoReadingOrder(lines);
    QStringList order;
    for (const OCR::Line &l : lines)
        order.append(l.text);
    // Lines that compare neither way keep their order.
    EXPECT_EQ(order, (QStringList{"a", "b1", "same", "b2", "c"}));

    // A chain that breaks transitivity still sorts, and keeps every line.
    std::vector<OCR::Line> chain;
    for (int i = 0; i < 200; ++i)
        chain.push_back(line("x", (i * 37 % 100) / 100.0, 0.3 + (i % 7) * 0.02, 0.1, 0.05));
    OCR::sortIntoReadingOrder(chain);
    EXPECT_EQ(chain.size(), 200u);
}

TEST(OCR, Languages)
{
    EXPECT_EQ(OCR::recognitionLanguages({"pt-BR", "en-GB", "pt-PT"}, {"en-US", "pt-BR"}),
              (QStringList{"pt-BR", "en-US"}));
    EXPECT_EQ(OCR::recognitionLanguages({"fr-CA", "en-GB"}, {"fr-FR", "en-US"}), (QStringList{"fr-FR", "en-US"}));
    EXPECT_EQ(OCR::recognitionLanguages({"de"}, {"en-US"}), QStringList{});
    EXPECT_EQ(OCR::recognitionLanguages({"en"}, {}), QStringList{});

    struct Case
    {
        const char *tag;
        const char *tesseract;
    } cases[] = {{"en-US", "eng"},  {"de-DE", "deu"},          {"fr", "fra"},        {"pt-BR", "por"},
                 {"es-419", "spa"}, {"zh-Hans-CN", "chi_sim"}, {"zh-TW", "chi_tra"}, {"nb-NO", "nor"}};
    for (const Case &c : cases)
        EXPECT_EQ(OCR::tesseractLanguage(c.tag), c.tesseract) << c.tag;
    EXPECT_TRUE(OCR::installedLanguages().contains("eng"));
    EXPECT_FALSE(OCR::languages().isEmpty());
}

// Pages are read at 300 dpi, or at what fits the pixel and side limits; a page
// that fits only below the least resolution is not read at all.
TEST(OCR, ResolutionOfAPage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        QSizeF points;
        std::optional<double> dpi;
    } cases[] = {
        {{612, 792}, 300},                                                  // Letter
        {{2383.94, 3370.39}, std::sqrt(36e6 / (2383.94 * 3370.39 / 5184))}, // A0: the pixel limit
        {{14400, 72}, 32766 * 72.0 / 14400},                                // 200 × 1 inch: the side limit
        {{4000, 4000}, 108},                                                // still read, at 108 dpi
        {{6100, 6100}, std::nullopt},                                       // would need 71 dpi
        {{14400, 14400}, std::nullopt},
        {{0, 792}, std::nullopt},
        {{nan, 792}, std::nullopt},
        {{612, std::numeric_limits<double>::infinity()}, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<double> dpi = OCR::resolutionFor(c.points);
        ASSERT_EQ(dpi.has_value(), c.dpi.has_value()) << c.points.width() << " × " << c.points.height();
        if (!dpi)
            continue;
        EXPECT_NEAR(*dpi, *c.dpi, 1e-6) << c.points.width() << " × " << c.points.height();
        const double width = std::ceil(c.points.width() * *dpi / 72);
        const double height = std::ceil(c.points.height() * *dpi / 72);
        EXPECT_LE(width * height, double(OCR::maximumPixels) + width + height + 1);
        EXPECT_LE(std::max(width, height), OCR::maximumSide);
    }
}

// Readers run at once as memory allows: many for small pages, few for
// posters, always one, never more than there are pages.
TEST(OCR, ReadersWithinTheMemoryBudget)
{
    const qint64 letter = 2550LL * 3300;
    EXPECT_EQ(OCR::readersFor(letter, 64), int(OCR::memoryBudget / (OCR::readerBytes + OCR::bytesPerPixel * letter)));
    EXPECT_GE(OCR::readersFor(letter, 64), 8);
    EXPECT_EQ(OCR::readersFor(letter, 3), 3);
    EXPECT_EQ(OCR::readersFor(OCR::maximumPixels, 64), 4);
    EXPECT_LE(OCR::readersFor(OCR::maximumPixels, 64) * (OCR::readerBytes + OCR::bytesPerPixel * OCR::maximumPixels),
              OCR::memoryBudget);
    EXPECT_EQ(OCR::readersFor(OCR::memoryBudget, 64), 1);
    EXPECT_EQ(OCR::readersFor(0, 0), 1);
}

// The header of a drawn page, as the child writes it; anything else, or fewer
// pixels than announced, is no page.
TEST(PageRaster, GreyHeader)
{
    const struct
    {
        QByteArray bytes;
        std::optional<PageRaster::PgmHeader> header;
    } cases[] = {
        {"P5\n3 2\n255\nabcdef", PageRaster::PgmHeader{3, 2, 11}},
        {"P5 1 2 255 ab-and-more", PageRaster::PgmHeader{1, 2, 11}},
        {"P5\n# drawn\n3 1\n255\n\n\n\n", PageRaster::PgmHeader{3, 1, 19}},
        {"P5\n3 2\n255\nabcde", std::nullopt},      // a pixel short
        {"P6\n1 1\n255\nabc", std::nullopt},        // colour
        {"P5\n1 1\n65535\nab", std::nullopt},       // 16-bit
        {"P5\n0 1\n255\n", std::nullopt},           // empty
        {"P5\n1 1\n255", std::nullopt},             // no pixels
        {"P5\n1 1\n255x", std::nullopt},            // no white space after the maximum
        {"P5\n1234567890 1\n255\na", std::nullopt}, // ten digits
        {"P5\n99999 99999\n255\nab", std::nullopt}, // far more than there is
        {"P5\n-1 1\n255\na", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<PageRaster::PgmHeader> header = PageRaster::pgmHeader(c.bytes);
        ASSERT_EQ(header.has_value(), c.header.has_value()) << c.bytes.toStdString();
        if (header) {
            EXPECT_EQ(header->width, c.header->width) << c.bytes.toStdString();
            EXPECT_EQ(header->height, c.header->height) << c.bytes.toStdString();
            EXPECT_EQ(header->offset, c.header->offset) << c.bytes.toStdString();
        }
    }
}

// A thumbnail's header: the same, for three bytes a pixel.
TEST(PageRaster, ColourHeader)
{
    const struct
    {
        QByteArray bytes;
        std::optional<PageRaster::PgmHeader> header;
    } cases[] = {
        {"P6\n2 1\n255\nabcdef", PageRaster::PgmHeader{2, 1, 11}},
        {"P6 1 1 255 abc-and-more", PageRaster::PgmHeader{1, 1, 11}},
        {"P6\n2 1\n255\nabcde", std::nullopt}, // a byte short
        {"P6\n2 1\n255\nab", std::nullopt},    // as many bytes as grey pixels
        {"P5\n1 1\n255\nabc", std::nullopt},   // grey
        {"P6\n1 1\n65535\nabcdef", std::nullopt},
        {"P6\n99999 99999\n255\nabc", std::nullopt},
        {"P6", std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<PageRaster::PgmHeader> header = PageRaster::ppmHeader(c.bytes);
        ASSERT_EQ(header.has_value(), c.header.has_value()) << c.bytes.toStdString();
        if (header) {
            EXPECT_EQ(header->width, c.header->width) << c.bytes.toStdString();
            EXPECT_EQ(header->height, c.header->height) << c.bytes.toStdString();
            EXPECT_EQ(header->offset, c.header->offset) << c.bytes.toStdString();
        }
    }
}

} // namespace
