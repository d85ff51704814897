// Headings numbered through a list get their number as text and leave the
// list, so that LibreOffice's exports keep them headings.
#include "Convert/DocxHeadingNumbers.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

const QByteArray w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

QByteArray part(const char *root, const QByteArray &inner)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:") + root + ' ' + w + '>' + inner
           + "</w:" + root + '>';
}

// Heading 1 and 2 as LibreOffice saves outline numbering: the style carries
// the list; Heading 3 names no list itself, its level names the style.
const QByteArray styles =
    part("styles", R"(<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>
<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr><w:outlineLvl w:val="0"/></w:pPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/>
<w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr><w:outlineLvl w:val="1"/></w:pPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>
<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/></w:style>)");

const QByteArray numbering = part("numbering", R"x(<w:abstractNum w:abstractNumId="0">
<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1"/><w:suff w:val="space"/></w:lvl>
<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1.%2."/></w:lvl>
<w:lvl w:ilvl="2"><w:start w:val="1"/><w:numFmt w:val="lowerLetter"/><w:pStyle w:val="Heading3"/><w:lvlText w:val="(%3)"/><w:suff w:val="nothing"/></w:lvl></w:abstractNum>
<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="upperRoman"/><w:lvlText w:val="%1."/></w:lvl></w:abstractNum>
<w:abstractNum w:abstractNumId="2"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/><w:lvlText w:val="&#xF0B7;"/></w:lvl></w:abstractNum>
<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/>
<w:lvlOverride w:ilvl="0"><w:startOverride w:val="4"/></w:lvlOverride></w:num><w:num w:numId="3"><w:abstractNumId w:val="2"/></w:num>)x");

QByteArray paragraph(const QByteArray &properties, const QByteArray &text)
{
    return "<w:p>" + (properties.isEmpty() ? QByteArray() : "<w:pPr>" + properties + "</w:pPr>") + "<w:r><w:t>" + text
           + "</w:t></w:r></w:p>";
}

QByteArray styled(const char *style, const QByteArray &text, const QByteArray &more = {})
{
    return paragraph(QByteArray(R"(<w:pStyle w:val=")") + style + R"("/>)" + more, text);
}

QByteArray document(const QByteArray &body)
{
    return part("document", "<w:body>" + body + "</w:body>");
}

// Each paragraph's text, with "#" for a paragraph still in a list.
QStringList paragraphs(const QByteArray &xml)
{
    QStringList out;
    const QString text = QString::fromUtf8(xml);
    static const QRegularExpression p(QStringLiteral("<w:p>(.*?)</w:p>"));
    static const QRegularExpression t(QStringLiteral("<w:t[^>]*>([^<]*)</w:t>"));
    for (auto m = p.globalMatch(text); m.hasNext();) {
        const QString inner = m.next().captured(1);
        QString line =
            inner.contains(QRegularExpression(QStringLiteral("<w:numId w:val=\"[1-9]"))) ? u"#"_qs : QString();
        for (auto r = t.globalMatch(inner); r.hasNext();)
            line += r.next().captured(1);
        out.append(line);
    }
    return out;
}

} // namespace

TEST(DocxHeadingNumbers, NumberedHeadingsCarryTheirNumberAsText)
{
    const QByteArray body =
        styled("Heading1", "Quarterly Field Report") + paragraph({}, "Body text.") + styled("Heading2", "Sites Visited")
        + styled("Heading3", "North") + styled("Heading3", "South")
        + paragraph(R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="3"/></w:numPr>)", "Alpha site")
        + styled("Heading2", "Costs")
        // A numbered paragraph that is no heading counts, and stays in its list.
        + paragraph(R"(<w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr>)", "Fuel")
        + styled("Heading1", "Findings")
        // numId 0 turns the style's numbering off.
        + styled("Heading1", "Appendix", R"(<w:numPr><w:numId w:val="0"/></w:numPr>)")
        // A direct list on an outline-level paragraph, with a start override.
        + paragraph(R"(<w:outlineLvl w:val="0"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="2"/></w:numPr>)", "Roman")
        // A bullet on a heading is no number: the heading stays as it is.
        + styled("Title", "Bulleted",
                 R"(<w:outlineLvl w:val="0"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="3"/></w:numPr>)");
    const auto out = DocxHeadingNumbers::rewritten(document(body), styles, numbering);
    ASSERT_TRUE(out);
    EXPECT_EQ(paragraphs(*out),
              QStringList({"1 Quarterly Field Report", "Body text.", "1.1. Sites Visited", "(a)North", "(b)South",
                           "#Alpha site", "1.2. Costs", "#Fuel", "2 Findings", "Appendix", "IV. Roman", "#Bulleted"}));
    // The numbering is turned off right after the style; the number is the first run.
    EXPECT_TRUE(out->contains(R"(<w:pPr><w:pStyle w:val="Heading1"/><w:numPr><w:numId w:val="0"/></w:numPr></w:pPr>)"
                              R"(<w:r><w:t xml:space="preserve">1 </w:t></w:r>)"))
        << out->toStdString();
    // A direct numPr is taken out, not left beside the new one: seven headings
    // turned off, four paragraphs keep theirs.
    EXPECT_EQ(out->count("<w:numPr>"), 7 + 4) << out->toStdString();
    EXPECT_EQ(out->count(R"(<w:numId w:val="0"/>)"), 7 + 1) << out->toStdString();
}

TEST(DocxHeadingNumbers, NothingToChange)
{
    // No numbered heading, no numbering part, damaged parts: nothing.
    const QByteArray plain = document(styled("Heading1", "Title") + paragraph({}, "Text"));
    const QByteArray unnumberedStyles = QByteArray(styles).replace("<w:numId w:val=\"1\"/>", "<w:numId w:val=\"0\"/>");
    EXPECT_FALSE(DocxHeadingNumbers::rewritten(plain, unnumberedStyles, numbering));
    EXPECT_FALSE(DocxHeadingNumbers::rewritten(plain, styles, {}));
    EXPECT_FALSE(DocxHeadingNumbers::rewritten(plain, styles, "<w:numbering"));
    EXPECT_FALSE(DocxHeadingNumbers::rewritten(plain.left(plain.size() - 5), styles, numbering));
    EXPECT_FALSE(DocxHeadingNumbers::rewritten({}, {}, {}));
}
