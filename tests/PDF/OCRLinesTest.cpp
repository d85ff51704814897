#include "PDF/OCR.h"

#include <gtest/gtest.h>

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

} // namespace
