#include "Convert/PDFConversion.h"

#include <gtest/gtest.h>

using namespace tovi;

TEST(PDFText, ShortLinesStayParagraphsOfTheirOwn)
{
    const QString line59 = QString(59, u'a');
    EXPECT_EQ(PDFText::paragraphs(line59 + u'\n' + QStringLiteral("  next  \r\n\r\nlast\r")),
              (QStringList{line59, QStringLiteral("next"), QStringLiteral("last")}));
    EXPECT_TRUE(PDFText::paragraphs(QString()).isEmpty());
    EXPECT_TRUE(PDFText::paragraphs(QStringLiteral(" \n\t\n")).isEmpty());
}

TEST(PDFText, FlowedLinesJoinIntoParagraphs)
{
    const QString a = QString(60, u'a');
    const QString b = QString(40, u'b'); // 40 ≥ 0.6 × 60: goes on
    const QString c = QString(35, u'c'); // 35 < 36: ends the paragraph
    EXPECT_EQ(PDFText::paragraphs(a + u'\n' + b + u'\n' + c + u'\n' + QStringLiteral("tail")),
              (QStringList{a + u' ' + b + u' ' + c, QStringLiteral("tail")}));
    // A hyphen at a line's end joins the word again; a blank line ends a paragraph.
    EXPECT_EQ(PDFText::paragraphs(a + QStringLiteral("con-\n") + QStringLiteral("tinued") + QString(50, u'd')
                                  + QStringLiteral("\n\n") + a),
              (QStringList{a + QStringLiteral("continued") + QString(50, u'd'), a}));
}

TEST(PDFText, LengthsCountCharactersNotCodeUnits)
{
    // 30 emoji are 60 code units but 30 characters: no flowed text.
    const QString emoji = QStringLiteral("😀").repeated(30);
    EXPECT_EQ(PDFText::paragraphs(emoji + u'\n' + QStringLiteral("x")), (QStringList{emoji, QStringLiteral("x")}));
}
