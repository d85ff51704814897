/*
 * Checks how rich text becomes Markdown, by comparing the result with exact strings. Most tests
 * build a QTextDocument in memory, or import one from HTML, then have it split into blocks
 * (headings, list items, paragraphs) and rendered. Block kinds depend on font size relative to the
 * document's most common size, on length and on leading markers, so the helper controls all three.
 * A few tests skip the document and hand runs or a string straight to the functions under test. No
 * state is shared between tests.
 */
#include "Convert/DocumentStructure.h"

#include "Convert/DocumentImport.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

struct Piece
{
    // Must stay non-explicit: the tests write pieces as bare braces such as {text, 24}, which
    // copy-list-initialise the elements of a QList<Piece>.
    Piece(QString text, qreal size = 12, bool bold = false, bool italic = false, QString link = {})
        : text(std::move(text))
        , size(size)
        , bold(bold)
        , italic(italic)
        , link(std::move(link))
    {}
    QString text;
    qreal size;
    bool bold;
    bool italic;
    QString link;
};

// A document of paragraphs, each made of pieces; a long 12-point paragraph
// first makes 12 the body size.
std::unique_ptr<QTextDocument> document(const QList<QList<Piece>> &paragraphs, bool withBody = true)
{
    auto doc = std::make_unique<QTextDocument>();
    QFont font;
    font.setPointSizeF(12);
    doc->setDefaultFont(font);
    QTextCursor cursor(doc.get());
    bool first = true;
    auto add = [&](const QList<Piece> &pieces) {
        // A new QTextDocument already holds one empty block, so the first paragraph fills that
        // one. Inserting a block for it too would leave an empty block in front.
        if (!first)
            cursor.insertBlock();
        first = false;
        for (const Piece &p : pieces) {
            // A fresh format for each piece keeps weight, slant or link of one piece from carrying
            // over into the next.
            QTextCharFormat format;
            format.setFontPointSize(p.size);
            format.setFontWeight(p.bold ? QFont::Bold : QFont::Normal);
            format.setFontItalic(p.italic);
            if (!p.link.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(p.link);
            }
            cursor.insertText(p.text, format);
        }
    };
    // With the body present, the first paragraph passed in is block 1, not block 0. The 1000
    // characters must outnumber the text of any test that relies on 12 as the body size.
    if (withBody)
        add({{QString(1000, u'x')}});
    for (const auto &paragraph : paragraphs)
        add(paragraph);
    return doc;
}

std::string markdownOf(const QTextDocument &doc)
{
    return DocumentStructure::markdown(DocumentStructure::blocks(doc)).toStdString();
}

} // namespace

TEST(DocumentStructure, HeadingLevelsFollowTheRatioToTheBodySize)
{
    struct Case
    {
        qreal size;
        bool bold;
        // 0 stands for a plain paragraph.
        int level;
    };
    // The pairs sit on both sides of a limit. Being bold lowers the bar for level 3: 12.75 / 12 =
    // 1.0625 is enough when bold but not otherwise, while 12.5 / 12 = 1.04 fails even in bold.
    const Case cases[] = {
        {20, false, 1},    // 1.67
        {19.2, false, 1},  // 1.6
        {16, false, 2},    // 1.33
        {13.5, false, 3},  // 1.125
        {12.75, true, 3},  // 1.0625, bold
        {12.75, false, 0}, // the same without bold
        {12.5, true, 0},   // 1.04
        {12, true, 0},
    };
    for (const Case &c : cases) {
        const auto doc = document({{{QStringLiteral("Title"), c.size, c.bold}}});
        const QList<TextBlock> blocks = DocumentStructure::blocks(*doc);
        // Stops the test here on a wrong count, because blocks[1] below would be out of range.
        ASSERT_EQ(blocks.size(), 2) << c.size;
        if (c.level == 0) {
            EXPECT_EQ(blocks[1].kind, TextBlock::Kind::paragraph) << c.size;
        } else {
            EXPECT_EQ(blocks[1].kind, TextBlock::Kind::heading) << c.size;
            EXPECT_EQ(blocks[1].level, c.level) << c.size;
        }
    }
}

TEST(DocumentStructure, LongLargeParagraphsStayParagraphs)
{
    // Counted in user-perceived characters: "é" as e + combining accent is one.
    const QString decomposed = QStringLiteral("e\u0301");
    // At 24 points the ratio is 2, so length alone decides. The decomposed text is 400 UTF-16
    // units but 200 perceived characters; counting units would wrongly put it over the limit of
    // 200.
    for (const auto &[text, heading] : {std::pair{QString(200, u'a'), true}, std::pair{QString(201, u'a'), false},
                                        std::pair{decomposed.repeated(200), true}}) {
        const auto doc = document({{{text, 24}}});
        EXPECT_EQ(DocumentStructure::blocks(*doc).at(1).kind,
                  heading ? TextBlock::Kind::heading : TextBlock::Kind::paragraph)
            << text.size();
    }
}

TEST(DocumentStructure, HeadingsDropEmphasisAndKeepLinks)
{
    const auto doc = document({{{QStringLiteral("Bold "), 20, true, true},
                                {QStringLiteral("site"), 20, true, true, QStringLiteral("https://example.org")}}});
    // The body paragraph comes first in the output, followed by a blank line; the whole text ends
    // in a single line feed.
    std::string expected(1000, 'x');
    expected += "\n\n# Bold [site](https://example.org)\n";
    EXPECT_EQ(markdownOf(*doc), expected);
}

TEST(DocumentStructure, MarkerParagraphsBecomeListsNumberedAfresh)
{
    // Different bullets share one list, and so do "1." and "2)". An ordinary paragraph or a list
    // of the other kind ends the list, so "7. again" and the later "3" both restart at 1. "1.5"
    // has no space after its point and stays text.
    const auto doc = document(
        {
            {{QStringLiteral("• apples")}},
            {{QStringLiteral("◦\tpears")}},
            {{QStringLiteral("1. first")}},
            {{QStringLiteral("2) second")}},
            {{QStringLiteral("In between.")}},
            {{QStringLiteral("7. again")}},
            {{QStringLiteral("1.5 is a number, not a list")}},
            {{QStringLiteral("\t–\tdash item")}},
            {{QStringLiteral("\t3\tthird")}},
        },
        false);
    EXPECT_EQ(markdownOf(*doc), std::string("- apples\n- pears\n\n1. first\n2. second\n\nIn between.\n\n1. again\n\n"
                                            "1.5 is a number, not a list\n\n- dash item\n\n1. third\n"));
}

TEST(DocumentStructure, MarkerStrippingTakesOneLetterOnly)
{
    // Roman list markers: a one-letter marker goes, longer numerals stay in the text.
    const auto doc = DocumentImport::fromHtml(
        QStringLiteral("<ol type='i'><li>one</li><li>two</li><li>three</li><li>four</li></ol>"), {});
    EXPECT_EQ(markdownOf(*doc), std::string("1. one\n2. ii.\ttwo\n3. iii.\tthree\n4. iv.\tfour\n"));
    // Outside a list, a tab-framed numeral is no marker and stays whole.
    const auto plain = document({{{QStringLiteral("\tiv.\tFourth")}}, {{QStringLiteral("\t12.\tTwelfth")}}}, false);
    // Both paragraphs are framed by tabs, but only digits count as a marker there: "12." is
    // dropped and replaced by the list's own 1, while "iv." keeps even its tabs.
    EXPECT_EQ(markdownOf(*plain), std::string("\tiv.\tFourth\n\n1. Twelfth\n"));
    // The marker is removed from the runs in place, together with the space after it.
    QList<TextRun> runs{{QStringLiteral("b) Bee"), false, false, std::nullopt}};
    DocumentStructure::stripListMarker(runs);
    EXPECT_EQ(runs.first().text, QStringLiteral("Bee"));
}

TEST(DocumentStructure, RunsKeepSpacesOutsideTheirMarks)
{
    // Markdown doesn't recognise emphasis marks with a space on their inner side, so spaces move
    // outside. The two after "word" and the three of the blank run, which gets no marks at all,
    // add up to five. In the link, the underscore is escaped in the text but not in the address.
    const QList<TextRun> runs{
        {QStringLiteral("  word  "), true, false, std::nullopt},
        {QStringLiteral("   "), true, true, std::nullopt},
        {QStringLiteral("\tslanted\t"), false, true, std::nullopt},
        {QStringLiteral("both"), true, true, std::nullopt},
        {QStringLiteral(" a_b [c] *d* `e` \\f "), false, false, QStringLiteral("https://x.test/a_b")},
        {QStringLiteral("\u00A0nbsp\u00A0"), true, false, std::nullopt},
    };
    EXPECT_EQ(DocumentStructure::markdown(runs),
              QStringLiteral("  **word**     \t*slanted*\t***both*** [a\\_b \\[c\\] \\*d\\* \\`e\\` "
                             "\\\\f](https://x.test/a_b) **nbsp**"));
}

TEST(DocumentStructure, OnlyMarkdownsSpecialCharactersAreEscaped)
{
    const auto doc =
        document({{{QStringLiteral("# not a heading")}}, {{QStringLiteral("- not an item either")}}}, false);
    // "-" followed by a space is no list marker of ours; "#" stays as it is.
    EXPECT_EQ(markdownOf(*doc), std::string("# not a heading\n\n- not an item either\n"));
    // The rendered text can't prove this, since a bullet item would also come out as "- not an
    // item either"; hence the direct question.
    EXPECT_EQ(DocumentStructure::listMarkerKind(QStringLiteral("- x")), std::nullopt);
}

TEST(DocumentStructure, EmptyTextGivesOneLineFeed)
{
    // Even an empty QTextDocument has one block. It must yield no TextBlock, and with no
    // characters to count the font size comes out as 12.
    QTextDocument empty;
    EXPECT_TRUE(DocumentStructure::blocks(empty).isEmpty());
    EXPECT_EQ(markdownOf(empty), std::string("\n"));
    EXPECT_EQ(DocumentStructure::mostCommonFontSize(empty), 12);
    // A paragraph of only spaces and tabs disappears just like one without text.
    const auto blank = document({{{QStringLiteral("   \t ")}}, {}}, false);
    EXPECT_EQ(markdownOf(*blank), std::string("\n"));
}

TEST(DocumentStructure, BodySizeIsTheSizeOfMostCharacters)
{
    // Each size has one paragraph, so only counting characters picks 10: 400 of them against five
    // at 12 and five at 9.
    const auto doc =
        document({{{QStringLiteral("Title")}}, {{QStringLiteral("small"), 9}}, {{QString(400, u'y'), 10}}}, false);
    EXPECT_EQ(DocumentStructure::mostCommonFontSize(*doc), 10);
    // Against a 10-point body, 12 points is a ratio of 1.2: level 3.
    EXPECT_EQ(DocumentStructure::blocks(*doc).at(0).level, 3);
}

TEST(DocumentStructure, ImportedHtmlListsAndStylesComeThrough)
{
    const auto doc = DocumentImport::fromHtml(
        QStringLiteral("<h1>Report</h1><p>Some <b>bold</b>, <i>italic</i> and <a href='https://example.org/'>a "
                       "link</a>.<img src='missing.png'></p><ul><li>apple</li><li>pear</li></ul>"
                       "<ol><li>one</li><li>two<br>lines</li></ol><table><tr><td>cell</td></tr></table>"),
        {});
    // The missing image leaves nothing behind, the line break stays a plain line feed inside its
    // item, and the table cell comes out as an ordinary paragraph.
    EXPECT_EQ(markdownOf(*doc), std::string("# Report\n\nSome **bold**, *italic* and [a "
                                            "link](https://example.org/).\n\n- apple\n- pear\n\n1. one\n2. "
                                            "two\nlines\n\ncell\n"));
}

TEST(DocumentStructure, MarkedHeadingsStayHeadingsWhateverTheirTextStartsWith)
{
    // Numbered headings as LibreOffice exports them once their number is text;
    // a heading as large as the body text, and levels past three.
    const auto doc = DocumentImport::fromHtml(
        QStringLiteral("<h1>1. Quarterly Field Report</h1><p>Body.</p><h2>1.1. Sites Visited</h2>"
                       "<h3 style='font-size:12pt'>- Margins</h3><h5>(a) North</h5><ol><li>Step</li></ol>"),
        {});
    // The headings keep "1.", "1.1.", "-" and "(a)" as text, and the h5 is held at level 3. The
    // list item after them still starts at 1, so numbers in headings don't count towards a list.
    EXPECT_EQ(markdownOf(*doc), std::string("# 1. Quarterly Field Report\n\nBody.\n\n## 1.1. Sites Visited\n\n### - "
                                            "Margins\n\n### (a) North\n\n1. Step\n"));
}
