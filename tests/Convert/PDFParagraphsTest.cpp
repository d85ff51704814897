#include "Convert/PDFParagraphs.h"
#include "Convert/FontTable.h"
#include "PDF/PopplerDocument.h"
#include "support/QtPrint.h"

#include <QFontDatabase>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

using Word = PopplerDocument::Word;
using Line = PopplerDocument::Line;

Word word(const QString &text, qreal x, qreal y, bool spaceAfter = true, const QString &font = QStringLiteral("Serif"),
          qreal size = 10)
{
    Word w;
    w.text = text;
    w.box = QRectF(x, y, 6 * text.size(), 1.2 * size);
    w.fontName = font;
    w.fontSize = size;
    w.spaceAfter = spaceAfter;
    return w;
}

QStringList texts(const std::vector<Line> &lines)
{
    QStringList out;
    for (const Line &line : lines)
        out.append(line.text);
    return out;
}

// A line of one font from x to x + width at y.
Line line(const QString &text, qreal x, qreal y, qreal width, qreal size = 10,
          const QString &font = QStringLiteral("LiberationSerif"))
{
    Line l;
    l.text = text;
    l.runs = {{text, font, size}};
    l.box = QRectF(x, y, width, 1.2 * size);
    l.firstRow = l.box;
    l.lastRow = l.box;
    return l;
}

QStringList texts(const std::vector<PDFParagraphs::Paragraph> &paragraphs)
{
    QStringList out;
    for (const auto &p : paragraphs)
        out.append((p.bullet.isNull() ? QString() : QString(p.bullet) + u' ') + p.text());
    return out;
}

} // namespace

TEST(PDFTextLines, LinesFollowThePageTextNotTheRowsOfWords)
{
    // Two blocks side by side on the same rows (an option and what it does)
    // stay two lines, each with its own words and spaces.
    const std::vector<Word> words{word(QStringLiteral("-c,"), 50, 100), word(QStringLiteral("--check"), 70, 100, false),
                                  word(QStringLiteral("checks"), 250, 100), word(QStringLiteral("the"), 290, 100),
                                  word(QStringLiteral("syntax"), 310, 100, false)};
    const auto lines = PopplerDocument::lines(QStringLiteral("-c, --check\n\nchecks the syntax\n\n"), words);
    EXPECT_EQ(texts(lines), (QStringList{QStringLiteral("-c, --check"), QStringLiteral("checks the syntax")}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].endsBlock);
    EXPECT_EQ(lines[1].box.left(), 250);
}

TEST(PDFTextLines, RightToLeftScriptComesInReadingOrder)
{
    // Words as the page draws them, left to right, each spelt backwards;
    // poppler's text wraps the turned stretches in direction marks.
    const std::vector<Word> words{word(QStringLiteral("."), 50, 100, false), word(QStringLiteral("صن"), 56, 100),
                                  word(QStringLiteral("اذه"), 80, 100), word(QStringLiteral("."), 110, 100, false),
                                  word(QStringLiteral("ابحرم"), 116, 100, false)};
    const QString pageText = QStringLiteral(".\u202B هذا نص\u202C.\u202Bمرحبا\u202C\n");
    const auto lines = PopplerDocument::lines(pageText, words);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, QStringLiteral("مرحبا. هذا نص."));
    EXPECT_TRUE(lines[0].rightToLeft);

    // Latin inside a right-to-left line, and Arabic inside a left-to-right one.
    const std::vector<Word> mixed{word(QStringLiteral("ابج"), 50, 100), word(QStringLiteral("PDF"), 80, 100),
                                  word(QStringLiteral("ادهو"), 110, 100), word(QStringLiteral("وهد"), 140, 100, false)};
    EXPECT_EQ(texts(PopplerDocument::lines(QStringLiteral("دهو وهدا PDF جبا\n"), mixed)),
              QStringList{QStringLiteral("دهو وهدا PDF جبا")});
    const std::vector<Word> latin{word(QStringLiteral("the"), 50, 100), word(QStringLiteral("word"), 80, 100),
                                  word(QStringLiteral("مالس"), 110, 100), word(QStringLiteral("means"), 140, 100),
                                  word(QStringLiteral("peace"), 180, 100, false)};
    EXPECT_EQ(texts(PopplerDocument::lines(QStringLiteral("the word \u202Bسلام\u202C means peace\n"), latin)),
              QStringList{QStringLiteral("the word سلام means peace")});
}

TEST(PDFTextLines, LamAlefLigaturesComeApartInReadingOrder)
{
    // What poppler reads in a list LibreOffice wrote: each word drawn left to
    // right; the lam-alef ligatures ("لأ" in "الأول", "لا") mapped to their two
    // letters on the two even halves of one glyph, which poppler's own text
    // gets backwards ("األول", "ال"). "ال" and "قال" are glyphs apart.
    const auto drawn = [](const QString &text, qreal x, qreal y, std::vector<double> widths) {
        Word w;
        w.text = text;
        qreal width = 0;
        for (const double part : widths)
            width += part;
        w.box = QRectF(x, y, width, 15.6);
        w.fontName = QStringLiteral("DejaVuSans");
        w.fontSize = 12;
        w.spaceAfter = true;
        w.charWidths = std::move(widths);
        return w;
    };
    const std::vector<Word> words{
        drawn(QStringLiteral("لولأا"), 491.1, 71.8, {8.7, 5.784, 3.42, 3.468, 3.324}),
        drawn(QStringLiteral("دنبلا"), 519.576, 71.8, {6.288, 3.6, 3.6, 3.684, 3.324}),
        drawn(QStringLiteral("ملعملا"), 486.5, 85.8, {7.992, 3.984, 5.784, 6.9, 3.684, 3.324}),
        drawn(QStringLiteral("لاق"), 521.948, 85.8, {8.7, 3.684, 5.736}),
        drawn(QStringLiteral("ءيش"), 503.8, 99.8, {5.604, 9.996, 10.044}),
        drawn(QStringLiteral("لا"), 533.296, 99.8, {3.42, 3.42}),
    };
    const QString pageText = QStringLiteral("\u202Bالبند األول\u202C\n\u202Bقال المعلم\u202C\n\u202Bال شيء\u202C\n");
    EXPECT_EQ(texts(PopplerDocument::lines(pageText, words)),
              (QStringList{QStringLiteral("البند الأول"), QStringLiteral("قال المعلم"), QStringLiteral("لا شيء")}));
    // Presentation forms decompose into lam, then alef.
    for (const char16_t ligature : {u'\uFEF5', u'\uFEF7', u'\uFEF9', u'\uFEFB', u'\uFEFC'}) {
        const QString text = QString(QChar(ligature));
        const auto lines = PopplerDocument::lines(text + u'\n', {word(text, 50, 100, false)});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text.size(), 2);
        EXPECT_EQ(lines[0].text.at(0), QChar(0x0644)) << quint32(ligature);
    }
    // Without the widths of the characters (two glyphs or one, unknown), the
    // letters are taken as drawn.
    EXPECT_EQ(texts(PopplerDocument::lines(QStringLiteral("ال\n"), {word(QStringLiteral("لا"), 50, 100, false)})),
              QStringList{QStringLiteral("ال")});
}

TEST(PDFTextLines, HyphenatedLinesAndWordsTheTextMisses)
{
    // poppler joins a word broken at a line's end and drops the hyphen.
    const std::vector<Word> words{word(QStringLiteral("a"), 50, 100), word(QStringLiteral("con-"), 60, 100, false),
                                  word(QStringLiteral("tinued"), 50, 112),
                                  word(QStringLiteral("word"), 100, 112, false)};
    const auto lines = PopplerDocument::lines(QStringLiteral("a continued word\n"), words);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, QStringLiteral("a continued word"));
    EXPECT_EQ(lines[0].firstRow.top(), 100);
    EXPECT_EQ(lines[0].lastRow.top(), 112);

    // Where the text and the words part, the rest of the words are laid out
    // by their place, spaced by their gaps.
    const std::vector<Word> others{
        word(QStringLiteral("first"), 50, 100, false), word(QStringLiteral("Utilities"), 50, 120, false),
        word(QStringLiteral("6"), 300, 120, false), word(QStringLiteral("next"), 50, 140, false)};
    EXPECT_EQ(texts(PopplerDocument::lines(QStringLiteral("first\nsomething else\n"), others)),
              (QStringList{QStringLiteral("first"), QStringLiteral("Utilities 6"), QStringLiteral("next")}));
    EXPECT_TRUE(PopplerDocument::lines(QString(), {}).empty());
}

TEST(PDFTextLines, RunsFollowTheFonts)
{
    const std::vector<Word> words{word(QStringLiteral("Call"), 50, 100, true, QStringLiteral("Serif")),
                                  word(QStringLiteral("run()"), 80, 100, true, QStringLiteral("Mono")),
                                  word(QStringLiteral("now"), 120, 100, false, QStringLiteral("Serif"))};
    const auto lines = PopplerDocument::lines(QStringLiteral("Call run() now\n"), words);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].runs.size(), 3u);
    EXPECT_EQ(lines[0].runs[0].text, QStringLiteral("Call "));
    EXPECT_EQ(lines[0].runs[1].text, QStringLiteral("run() "));
    EXPECT_EQ(lines[0].runs[1].fontName, QStringLiteral("Mono"));
    EXPECT_EQ(lines[0].runs[2].text, QStringLiteral("now"));
}

TEST(PDFParagraphs, LinesJoinUntilAGapAnIndentAnEarlyEndOrAHeading)
{
    const std::vector<Line> lines{
        line(QStringLiteral("Heading"), 50, 50, 80, 14, QStringLiteral("NimbusSans-Bold")),
        line(QStringLiteral("The first line of a paragraph that runs"), 50, 70, 400),
        line(QStringLiteral("to the edge and a word broken by a hyphen con-"), 50, 82, 400),
        line(QStringLiteral("tinues here."), 50, 94, 60),
        // A first-line indent starts a paragraph; its second line goes back to the edge.
        line(QStringLiteral("Indented start of the second paragraph that"), 65, 106, 385),
        line(QStringLiteral("ends early."), 50, 118, 55),
        line(QStringLiteral("After a gap."), 50, 150, 60),
        line(QStringLiteral("-c, --check"), 50, 162, 60),
    };
    const auto paragraphs = PDFParagraphs::paragraphs(lines);
    EXPECT_EQ(texts(paragraphs),
              (QStringList{QStringLiteral("Heading"),
                           QStringLiteral("The first line of a paragraph that runs to the edge and a word broken by a "
                                          "hyphen continues here."),
                           QStringLiteral("Indented start of the second paragraph that ends early."),
                           QStringLiteral("After a gap."), QStringLiteral("-c, --check")}));
    ASSERT_EQ(paragraphs.size(), 5u);
    EXPECT_EQ(paragraphs[2].firstLineIndent, 15);
    EXPECT_EQ(paragraphs[2].indent, 0);
    EXPECT_GT(paragraphs[3].spaceBefore, 10);
    EXPECT_EQ(paragraphs[1].size, 10);
}

TEST(PDFParagraphs, BulletsBecomeListItems)
{
    const std::vector<Line> lines{
        line(QStringLiteral("Some features:"), 50, 50, 80),
        line(QStringLiteral("• First point"), 60, 62, 80),
        line(QStringLiteral("• Second point that is long enough to go on"), 60, 74, 390),
        line(QStringLiteral("under its text"), 70, 86, 80),
        // A symbol-font bullet poppler reads apart from its text, after it.
        line(QStringLiteral("Third point"), 70, 98, 80),
        line(QString(QChar(0xF095)), 60, 98, 4),
        // A dash inside a paragraph stays text; at a paragraph's start it is an item.
        line(QStringLiteral("A sentence that runs to the edge of the text and says"), 50, 122, 400),
        line(QStringLiteral("– this is no item"), 50, 134, 100),
        line(QStringLiteral("– an item"), 60, 158, 50),
    };
    const auto paragraphs = PDFParagraphs::paragraphs(lines);
    EXPECT_EQ(texts(paragraphs),
              (QStringList{QStringLiteral("Some features:"), QStringLiteral("• First point"),
                           QStringLiteral("• Second point that is long enough to go on under its text"),
                           QStringLiteral("• Third point"),
                           QStringLiteral("A sentence that runs to the edge of the text and says – this is no item"),
                           QStringLiteral("• an item")}));
    ASSERT_EQ(paragraphs.size(), 6u);
    EXPECT_EQ(paragraphs[1].indent, 10);
    EXPECT_EQ(paragraphs[2].itemIndent, 10);
    EXPECT_EQ(paragraphs[3].itemIndent, 10);
}

TEST(PDFParagraphs, BulletsRightOfRightToLeftLinesMakeItems)
{
    // A right-to-left list as LibreOffice draws it: the bullets stand right of
    // their lines, and poppler reads them as a column of their own.
    const auto rightToLeft = [](const QString &text, qreal x, qreal y, qreal width) {
        Line l = line(text, x, y, width, 12, QStringLiteral("DejaVuSans"));
        l.rightToLeft = true;
        return l;
    };
    std::vector<Line> lines{
        line(QStringLiteral("•"), 558.1, 71.8, 7.1, 12, QStringLiteral("DejaVuSans")),
        line(QStringLiteral("•"), 558.1, 85.8, 7.1, 12, QStringLiteral("DejaVuSans")),
        line(QStringLiteral("•"), 558.1, 99.8, 7.1, 12, QStringLiteral("DejaVuSans")),
        rightToLeft(QStringLiteral("البند الأول"), 491.1, 71.8, 49),
        rightToLeft(QStringLiteral("قال المعلم"), 486.5, 85.8, 53.6),
        rightToLeft(QStringLiteral("لا شيء"), 503.8, 99.8, 36.3),
    };
    lines[2].endsBlock = true;
    lines[5].endsBlock = true;
    const auto paragraphs = PDFParagraphs::paragraphs(lines);
    EXPECT_EQ(texts(paragraphs), (QStringList{QStringLiteral("• البند الأول"), QStringLiteral("• قال المعلم"),
                                              QStringLiteral("• لا شيء")}));
    // Each item's text stands as far left of its bullet as the page has it.
    for (const auto &p : paragraphs) {
        EXPECT_TRUE(p.rightToLeft);
        EXPECT_EQ(p.bullet, QChar(0x2022));
        EXPECT_NEAR(p.itemIndent, 565.2 - 540.1, 0.01);
    }
    // Left of a right-to-left line a bullet is no marker of it.
    const std::vector<Line> left{line(QStringLiteral("•"), 470, 71.8, 7.1, 12, QStringLiteral("DejaVuSans")),
                                 rightToLeft(QStringLiteral("البند الأول"), 491.1, 71.8, 49)};
    EXPECT_EQ(texts(PDFParagraphs::paragraphs(left)),
              (QStringList{QStringLiteral("•"), QStringLiteral("البند الأول")}));
}

TEST(PDFParagraphs, BulletCharacters)
{
    for (const char32_t c : {U'•', U'◦', U'▪', U'●', char32_t(0xF095), char32_t(0xF0B7), char32_t(0xF0A7)})
        EXPECT_TRUE(PDFParagraphs::isBullet(c)) << std::hex << quint32(c);
    for (const char32_t c : {U'a', U'-', U'*', U'–', U'1', char32_t(0xE000)})
        EXPECT_FALSE(PDFParagraphs::isBullet(c)) << std::hex << quint32(c);
}

TEST(FontTable, FacesOfPdfFontNames)
{
    struct Case
    {
        const char *name;
        const char *family;
        bool bold;
        bool italic;
        bool monospace;
    };
    const Case cases[] = {
        {"NimbusSans-Regular", "Nimbus Sans", false, false, false},
        {"TimesNewRomanPS-BoldItalicMT", "Times New Roman", true, true, false},
        {"TimesNewRomanPSMT", "Times New Roman", false, false, false},
        {"ArialMT", "Arial", false, false, false},
        {"Arial,Bold", "Arial", true, false, false},
        {"ArialBold", "Arial", true, false, false},
        {"MinionPro-BoldIt", "Minion Pro", true, true, false},
        {"LMRoman10-Italic", "LM Roman 10", false, true, false},
        {"Courier-Oblique", "Courier", false, true, true},
        {"CMR10", "CMR10", false, false, false},
        {"CMBX12", "CMBX12", true, false, false},
        {"CMTI10", "CMTI10", false, true, false},
        {"CMTT10", "CMTT10", false, false, true},
        {"", "", false, false, false},
    };
    for (const Case &c : cases) {
        const FontTable::Face face = FontTable::face(QString::fromLatin1(c.name));
        EXPECT_EQ(face.family.toLower(), QString::fromLatin1(c.family).toLower()) << c.name;
        EXPECT_EQ(face.bold, c.bold) << c.name;
        EXPECT_EQ(face.italic, c.italic) << c.name;
        EXPECT_EQ(face.monospace, c.monospace) << c.name;
    }
    // An installed family keeps its own spelling.
    if (QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans"))) {
        EXPECT_EQ(FontTable::face(QStringLiteral("DejaVuSans-Bold")).family, QStringLiteral("DejaVu Sans"));
    }
}
