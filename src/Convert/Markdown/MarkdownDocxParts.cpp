/*
 * Builds the fixed parts of a Word package as XML text: the style definitions, the list numbering
 * and the footnotes part. Small helpers turn attributes, sizes and colours into property
 * fragments, and buildStyles strings these into one style after another. The fragments go out
 * exactly as given, without escaping, so callers must pass well-formed XML. The order of the
 * fragments matters too, because WordprocessingML fixes the sequence of child elements inside a
 * style and its property groups.
 */
#include "Convert/Markdown/MarkdownDocx.h"

namespace tovi {

namespace {

const QString declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
const QString mainNamespace = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");

// Input for one paragraph style. The id and name are borrowed pointers that must outlive the call
// to paragraphStyle; paragraph and run hold ready XML for the w:pPr and w:rPr groups, and an empty
// string leaves that group out.
struct ParagraphStyle
{
    const char *id;
    const char *name;
    bool next;
    bool quick;
    QString paragraph;
    QString run;
};

QString spacing(const char *attributes)
{
    return u"<w:spacing " + QLatin1String(attributes) + u"/>";
}

// Sizes count half points, so 22 gives 11 pt. The value is written twice because Word keeps a
// separate size for complex scripts such as Arabic.
QString size(int halfPoints)
{
    return u"<w:sz w:val=\"" + QString::number(halfPoints) + u"\"/><w:szCs w:val=\"" + QString::number(halfPoints)
           + u"\"/>";
}

QString color(const char *value)
{
    return u"<w:color w:val=\"" + QLatin1String(value) + u"\"/>";
}

const QString bold = QStringLiteral("<w:b/><w:bCs/>");
const QString italic = QStringLiteral("<w:i/><w:iCs/>");
const QString keepNext = QStringLiteral("<w:keepNext/>");
const QString centred = QStringLiteral("<w:jc w:val=\"center\"/>");

// The elements follow the schema's order: name, basedOn, next, qFormat, pPr, rPr. With next set,
// pressing Enter after such a paragraph returns to Normal; without it Word goes on in the same
// style. The quick flag offers the style in Word's gallery.
QString paragraphStyle(const ParagraphStyle &s)
{
    QString out = u"<w:style w:type=\"paragraph\" w:styleId=\"" + QLatin1String(s.id) + u"\"><w:name w:val=\""
                  + QLatin1String(s.name) + u"\"/><w:basedOn w:val=\"Normal\"/>";
    if (s.next)
        out += u"<w:next w:val=\"Normal\"/>";
    if (s.quick)
        out += u"<w:qFormat/>";
    if (!s.paragraph.isEmpty())
        out += u"<w:pPr>" + s.paragraph + u"</w:pPr>";
    if (!s.run.isEmpty())
        out += u"<w:rPr>" + s.run + u"</w:rPr>";
    out += u"</w:style>";
    return out;
}

// `extra` lands between basedOn and rPr, the place the schema gives to uiPriority and
// unhideWhenUsed.
QString characterStyle(const char *id, const char *name, const QString &extra, const QString &run)
{
    return u"<w:style w:type=\"character\" w:styleId=\"" + QLatin1String(id) + u"\"><w:name w:val=\""
           + QLatin1String(name) + u"\"/><w:basedOn w:val=\"DefaultParagraphFont\"/>" + extra + u"<w:rPr>" + run
           + u"</w:rPr></w:style>";
}

QString buildStyles()
{
    QString out = declaration + u"<w:styles xmlns:w=\"" + mainNamespace + u"\">";
    // Defaults for text that sets nothing itself: 11 pt Calibri, 160 twentieths of a point (8 pt)
    // after a paragraph, and a line height of 276, which under the auto rule counts in 240ths of a
    // line and so means 1.15 lines.
    out +=
        u"<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"Calibri\" "
        u"w:cs=\"Calibri\"/>"
        + size(22)
        + u"<w:lang w:val=\"en-US\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" "
          u"w:line=\"276\" "
          u"w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>";
    // The default styles come first: paragraphStyle and characterStyle base their styles on Normal
    // and DefaultParagraphFont by id, and the Table style below is based on TableNormal.
    out += u"<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
           u"w:val=\"Normal\"/><w:qFormat/></w:style>";
    out += u"<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name w:val=\"Default "
           u"Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>";
    out +=
        u"<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
        u"<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
        u"<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" "
        u"w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>";
    out += paragraphStyle({"Title", "Title", true, true, spacing("w:after=\"300\"") + centred, bold + size(48)});

    // Space before is in twentieths of a point, sizes in half points: level 1 gets 18 pt of space
    // and 18 pt text. Levels 5 and 6 have the same numbers, so italics alone tell level 6 apart.
    static constexpr int before[] = {360, 300, 240, 200, 200, 200};
    static constexpr int sizes[] = {36, 30, 26, 24, 22, 22};
    for (int level = 1; level <= 6; ++level) {
        // Named variables keep the bytes alive while the style struct points into them.
        const QByteArray id = "Heading" + QByteArray::number(level);
        const QByteArray name = "heading " + QByteArray::number(level);
        // keepNext and keepLines stop a heading from being stranded at the foot of a page or split
        // across two. Outline levels count from 0, so heading 1 gets 0.
        out += paragraphStyle({id.constData(), name.constData(), true, true,
                               keepNext + u"<w:keepLines/>" + u"<w:spacing w:before=\""
                                   + QString::number(before[level - 1]) + u"\" w:after=\"120\"/>"
                                   + u"<w:outlineLvl w:val=\"" + QString::number(level - 1) + u"\"/>",
                               bold + (level == 6 ? italic : QString()) + color("1D1D1F") + size(sizes[level - 1])});
    }
    out += paragraphStyle({"Compact", "Compact", false, true, spacing("w:before=\"36\" w:after=\"36\""), {}});
    // Border widths are in eighths of a point, so 18 draws a bar 2.25 pt wide at the left of the
    // quote.
    out += paragraphStyle({"BlockText", "Block Text", false, true,
                           u"<w:pBdr><w:left w:val=\"single\" w:sz=\"18\" w:space=\"8\" w:color=\"D2D2D7\"/></w:pBdr>"
                               + spacing("w:before=\"60\" w:after=\"120\""),
                           color("595959")});
    // Single line spacing (240) lets the shaded lines of a code block sit close together. The
    // block is set at 9.5 pt, inline code below at 10 pt.
    out += paragraphStyle(
        {"SourceCode", "Source Code", false, true,
         u"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F4F4F5\"/>"
             + spacing("w:before=\"60\" w:after=\"160\" w:line=\"240\" w:lineRule=\"auto\""),
         u"<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/>" + size(19)});
    out += characterStyle("VerbatimChar", "Verbatim Char", {},
                          u"<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/>" + size(20)
                              + u"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F4F4F5\"/>");
    out += characterStyle("Hyperlink", "Hyperlink", QStringLiteral("<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/>"),
                          color("0563C1") + u"<w:u w:val=\"single\"/>");
    out += paragraphStyle({"FootnoteText", "footnote text", false, false,
                           spacing("w:after=\"60\" w:line=\"240\" w:lineRule=\"auto\""), size(18)});
    out += characterStyle("FootnoteReference", "footnote reference", {},
                          QStringLiteral("<w:vertAlign w:val=\"superscript\"/>"));
    // keepNext holds the caption on the same page as the paragraph or table that comes after it.
    // Figure uses it likewise, while ImageCaption has no need to hold on to what follows.
    out += paragraphStyle({"TableCaption", "Table Caption", false, true,
                           keepNext + spacing("w:before=\"120\" w:after=\"80\"") + centred, italic + color("595959")});
    out += paragraphStyle({"Figure", "Figure", false, true, keepNext + spacing("w:after=\"80\"") + centred, {}});
    out += paragraphStyle({"ImageCaption", "Image Caption", false, true, centred, italic + color("595959")});
    out +=
        paragraphStyle({"DefinitionTerm", "Definition Term", true, true, keepNext + spacing("w:after=\"40\""), bold});
    // The rule is the bottom border of a paragraph; the 4 pt text size keeps that paragraph's own
    // line low.
    out += paragraphStyle({"HorizontalRule", "Horizontal Rule", false, true,
                           u"<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"BFBFBF\"/></w:pBdr>"
                               + spacing("w:before=\"120\" w:after=\"240\""),
                           size(8)});
    out +=
        u"<w:style w:type=\"table\" w:styleId=\"Table\"><w:name w:val=\"Table\"/><w:basedOn w:val=\"TableNormal\"/>"
        u"<w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"auto\"/><w:bottom "
        u"w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"auto\"/></w:tblBorders><w:tblCellMar><w:top w:w=\"40\" "
        u"w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"40\" w:type=\"dxa\"/><w:right "
        u"w:w=\"108\" "
        u"w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>";
    out += u"</w:styles>";
    return out;
}

// One level of a list definition. The left indent grows by 360 twentieths of a point per level and
// the marker hangs back by 360: index 2 has its text at 1080 and its marker at 720.
QString level(int index, const char *format, const QString &text)
{
    return u"<w:lvl w:ilvl=\"" + QString::number(index) + u"\"><w:start w:val=\"1\"/><w:numFmt w:val=\""
           + QLatin1String(format) + u"\"/><w:lvlText w:val=\"" + text
           + u"\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + QString::number(360 * (index + 1))
           + u"\" w:hanging=\"360\"/></w:pPr></w:lvl>";
}

} // namespace

// Built on the first call and then shared. The first call must come after this file's string
// constants are initialised, so not from another file's static initialiser.
const QString &MarkdownDocx::styles()
{
    static const QString text = buildStyles();
    return text;
}

// `instances` holds complete w:num elements, written as they are. They must not use id 1, which
// belongs to the bullet list, and they come last because the schema wants every w:abstractNum
// ahead of the first w:num.
QString MarkdownDocx::numbering(const QStringList &instances)
{
    static const char16_t *const bullets[] = {u"\u2022", u"\u25E6", u"\u25AA"};
    QString out = declaration + u"<w:numbering xmlns:w=\"" + mainNamespace + u"\">";
    out += u"<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
    // Three bullet signs repeat over the nine levels, so level 3 looks like level 0 again.
    for (int i = 0; i < 9; ++i)
        out += level(i, "bullet", QString::fromUtf16(bullets[i % 3]));
    out += u"</w:abstractNum><w:abstractNum w:abstractNumId=\"2\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
    // In level text, %n stands for the current number of level n counted from 1. Index 1 writes
    // "%2.", so a nested item shows its own number alone and not its parent's.
    for (int i = 0; i < 9; ++i)
        out += level(i, "decimal", u'%' + QString::number(i + 1) + u'.');
    out += u"</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>";
    out += instances.join(QString());
    out += u"</w:numbering>";
    return out;
}

// Wraps finished w:footnote elements, already in UTF-8, in the root element. The root declares the
// relationship and drawing prefixes as well, so that notes may hold links and pictures. Ids -1 and
// 0 are taken by the two separator notes, so the notes in `parts` need other ids.
QByteArray MarkdownDocx::footnotes(const QByteArray &parts)
{
    const QString head =
        declaration
        + u"<w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
          u" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
          u" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
          u" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
          u" xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
          u"<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
          u"w:lineRule=\"auto\"/></w:pPr><w:r><w:separator/></w:r></w:p></w:footnote>"
          u"<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:pPr><w:spacing w:after=\"0\" "
          u"w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>";
    QByteArray out = head.toUtf8();
    // The closing tag takes 14 bytes, so the 16 spare ones let both appends fit without growing
    // the buffer again.
    out.reserve(out.size() + parts.size() + 16);
    out += parts;
    out += "</w:footnotes>";
    return out;
}

} // namespace tovi
