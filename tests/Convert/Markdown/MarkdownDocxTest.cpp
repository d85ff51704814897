/*
 * Checks the Word packages that MarkdownDocx makes from a parsed or hand-built Markdown document,
 * mostly by looking for exact stretches of XML in the parts. Most tests build blocks, pass them to
 * a render helper and search the resulting Package, whose body helper cuts the markup down to what
 * the blocks produced. The streaming tests compare pieces sent to a sink, or entries read back
 * from a file, with a whole rendering of the same document, so both routes must give identical
 * bytes. The step-by-step route has a fixed order: begin, one call for each block, then finish or
 * abandon. The last stretch of tests also needs real picture files in a temporary directory, and
 * one runs xmllint and pandoc on the finished file.
 */
#include "Convert/Markdown/MarkdownDocx.h"

#include "Convert/DocumentTools.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/PackageZip.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <numeric>

using namespace tovi;
using tovi::test::installed;
using tovi::test::toolOutput;

namespace {

using Inlines = MarkdownInlines;
using Block = MarkdownBlock;

// Wraps a string as a list with a single text inline, the shape that headings, links, cells and
// captions take.
Inlines text(const QString &t)
{
    return {MarkdownInline::makeText(t)};
}

// The rendered parts in the order the renderer returned them, with lookups by path. Being an
// aggregate, it can be built straight from the vector, as both render and the long paragraph test
// do.
struct Package
{
    std::vector<MarkdownDocx::Part> parts;

    bool has(const QString &path) const
    {
        return std::any_of(parts.begin(), parts.end(), [&](const auto &p) { return p.path == path; });
    }
    // Gives the first part with this path, or an empty array when there is none. A missing part
    // therefore looks like an empty one here, and a check that a part is absent has to use has().
    QByteArray bytes(const QString &path) const
    {
        for (const auto &p : parts)
            if (p.path == path)
                return p.bytes;
        return {};
    }
    // The parts are UTF-8, so they are decoded before being compared with UTF-16 literals.
    QString operator[](const QString &path) const { return QString::fromUtf8(bytes(path)); }
    QStringList paths() const
    {
        QStringList out;
        for (const auto &p : parts)
            out << p.path;
        return out;
    }
    // The body between <w:body> and the section properties.
    QString body() const
    {
        const QString document = (*this)[QStringLiteral("word/document.xml")];
        // The 8 is the length of the opening body tag, so the slice starts just after it. An empty
        // document gives an empty string.
        const qsizetype start = document.indexOf(u"<w:body>") + 8;
        return document.mid(start, document.indexOf(u"<w:sectPr>") - start);
    }
};

// Renders with a new MarkdownDocx each time, so numbering and relationship ids start afresh in
// every call. The base is the directory that relative picture paths are resolved against, and the
// fallback is the title used in the properties when the document has none.
Package render(const MarkdownDocument &document, std::optional<QString> base = std::nullopt,
               const QString &fallback = QStringLiteral("report"))
{
    return {MarkdownDocx(std::move(base)).parts(document, fallback)};
}

// Shortcut for tests that only care about blocks: the document gets no title and no footnotes, so
// the body holds nothing but what the blocks produce.
Package render(const MarkdownBlocks &blocks, std::optional<QString> base = std::nullopt)
{
    MarkdownDocument document;
    document.blocks = blocks;
    return render(document, std::move(base));
}

// The CRC-32 that PNG chunks carry, worked out bit by bit with the reflected polynomial. Start
// value and final inversion belong to the definition; the nine ASCII digits 123456789 give
// 0xCBF43926.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint8(c);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG without a pHYs chunk (Qt always writes one).
QByteArray bareGreyPng(int width, int height)
{
    // Frames one PNG chunk: big-endian data length, four-letter type, data, checksum. The length
    // counts the data alone, while the checksum covers type and data together.
    auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray out;
        const auto be32 = [&out](quint32 v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out += char((v >> shift) & 0xFF);
        };
        be32(quint32(data.size()));
        out += type + data;
        be32(crc32(type + data));
        return out;
    };
    QByteArray header;
    for (quint32 v : {quint32(width), quint32(height)})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((v >> shift) & 0xFF);
    // The explicit size is needed because the literal contains zero bytes, at which a plain C
    // string would end.
    header += QByteArray("\x08\x00\x00\x00\x00", 5); // 8-bit grey
    QByteArray raw;
    // PNG puts a filter byte before every row; 0 means the pixels follow unfiltered. A 100 by 100
    // picture thus has 100 rows of 101 bytes before compression.
    for (int y = 0; y < height; ++y)
        raw += QByteArray(1, '\0') + QByteArray(width, '\x80');
    // qCompress puts a four-byte length before the zlib stream, which PNG does not know, so those
    // bytes are cut off. The signature also gets its size given, as chunks must follow directly
    // after its eight bytes.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(raw).mid(4))
           + chunk("IEND", {});
}

// Saves a plain red picture in the directory under the given name and returns its path. A density
// of 0 leaves whatever QImage chose by itself; a positive one is set for both axes, so pixels stay
// square.
QString picture(test::TempDir &dir, const QString &name, int width, int height, const char *format, int dotsPerMeter)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    if (dotsPerMeter > 0) {
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
    }
    const QString path = dir.file(name);
    image.save(path, format);
    return path;
}

} // namespace

TEST(MarkdownDocx, EmptyDocumentHasOnlyTheFixedParts)
{
    const Package package = render(MarkdownDocument{}, std::nullopt, QStringLiteral("report 2"));
    // Comparing the lists checks the order as well as the names, so a part that is added or moved
    // shows up here.
    EXPECT_EQ(package.paths(),
              (QStringList{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                           QStringLiteral("docProps/core.xml"), QStringLiteral("word/_rels/document.xml.rels"),
                           QStringLiteral("word/document.xml"), QStringLiteral("word/styles.xml"),
                           QStringLiteral("word/numbering.xml"), QStringLiteral("word/settings.xml")}));
    // The fallback title goes only into the properties. A title of the document's own would also
    // start the body with a Title paragraph.
    EXPECT_TRUE(package.body().isEmpty());
    EXPECT_TRUE(package[QStringLiteral("docProps/core.xml")].contains(u"<dc:title>report 2</dc:title>"));
    // The trailing angle bracket in the prefix means the root element follows the declaration
    // directly, with no line break between them.
    for (const auto &part : package.parts)
        EXPECT_TRUE(part.bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><"))
            << part.path.toStdString();
    // Without footnotes: no footnote part, override, relationship or properties.
    EXPECT_FALSE(package[QStringLiteral("[Content_Types].xml")].contains(u"footnotes"));
    // This is the id the footnote part gets when there are notes, as the footnote test shows. It
    // stays unused here and the other ids do not move up.
    EXPECT_FALSE(package[QStringLiteral("word/_rels/document.xml.rels")].contains(u"rId4"));
    EXPECT_FALSE(package[QStringLiteral("word/settings.xml")].contains(u"footnotePr"));
    // Both abstract numberings and the shared bullet instance are always there.
    const QString numbering = package[QStringLiteral("word/numbering.xml")];
    EXPECT_TRUE(numbering.contains(u"<w:abstractNum w:abstractNumId=\"1\">"));
    EXPECT_TRUE(numbering.contains(u"<w:abstractNum w:abstractNumId=\"2\">"));
    // The ninth placeholder shows that ordered numbering is defined down to the deepest of Word's
    // nine levels.
    EXPECT_TRUE(numbering.contains(u"<w:lvlText w:val=\"%9.\"/>"));
    // Matching through the closing tag proves that no numbering instance follows the bullet one
    // when the document has no ordered list.
    EXPECT_TRUE(numbering.contains(u"<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>"));
}

TEST(MarkdownDocx, DocumentPartGoesToTheSinkInPieces)
{
    // Long enough for several pieces, with multi-byte characters at every turn.
    QString markdown;
    // The number replaces both markers, so each paragraph has its own address and the relationship
    // part grows with the body. The curly quotes take three bytes each in UTF-8, which would
    // expose a piece boundary that damages a character.
    for (int i = 0; i < 3000; ++i)
        markdown +=
            QStringLiteral("Paragraph %1 with *emphasis*, “quotes” and a [link](https://example.com/%1).\n\n").arg(i);
    const MarkdownDocument document = MarkdownParser::parse(markdown);
    // Rendering without a sink gives the reference: here the document part carries its bytes in
    // the result.
    const std::vector<MarkdownDocx::Part> whole = MarkdownDocx(std::nullopt).parts(document, QStringLiteral("t"));
    QByteArray streamed;
    int pieces = 0;
    const std::vector<MarkdownDocx::Part> parts =
        MarkdownDocx(std::nullopt).parts(document, QStringLiteral("t"), [&](const QByteArray &piece) {
            streamed += piece;
            ++pieces;
        });
    // More than two calls rule out a renderer that collects everything and hands it over at the
    // end.
    EXPECT_GT(pieces, 2);
    ASSERT_EQ(parts.size(), whole.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].path, whole[i].path);
        if (parts[i].path == u"word/document.xml") {
            // With a sink the document part keeps its place in the list but its bytes are empty,
            // since they have already gone out. A caller must not take the empty array for an
            // empty document.
            EXPECT_TRUE(parts[i].bytes.isEmpty());
            EXPECT_EQ(streamed, whole[i].bytes);
        } else {
            EXPECT_EQ(parts[i].bytes, whole[i].bytes) << parts[i].path.toStdString();
        }
    }
}

// The package goes into its partial file while the blocks come, and holds the parts a whole
// rendering makes; dropped unfinished, it leaves nothing.
TEST(MarkdownDocx, PackageIsWrittenIntoItsFileAsBlocksCome)
{
    // Words of random letters: deflated, they still fill some megabytes.
    QRandomGenerator random(11);
    QString markdown = QStringLiteral("% Report\n\n");
    // The generator has a fixed seed, so each run gets the same text and the amount written stays
    // the same.
    for (int i = 0; i < 20000; ++i) {
        for (int word = 0; word < 12; ++word) {
            for (int letter = 0; letter < 7; ++letter)
                markdown += QChar(u'a' + random.bounded(26));
            markdown += word == 5 ? QStringLiteral(" *stressed* ") : QStringLiteral(" ");
        }
        // The paragraphs refer in turn to three notes, so about 20000 references share three
        // definitions, which only come at the end of the text.
        markdown += QStringLiteral("end.[^n%1]\n\n").arg(i % 3);
    }
    markdown += QStringLiteral("[^n0]: First.\n\n[^n1]: Second.\n\n[^n2]: Third.\n");
    const MarkdownDocument document = MarkdownParser::parse(markdown);
    const std::vector<MarkdownDocx::Part> whole = MarkdownDocx(std::nullopt).parts(document, QStringLiteral("out"));

    test::TempDir dir;
    // Adds up the files whose names start with a dot, which is how the unfinished package is told
    // from the finished one. QDir leaves such files out unless the Hidden filter is set.
    auto partialBytes = [&] {
        qint64 bytes = 0;
        for (const QFileInfo &entry : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden))
            if (entry.fileName().startsWith(u'.'))
                bytes += entry.size();
        return bytes;
    };
    // One deflate worker with small chunks: little is in flight at any time.
    ZipWriter::Options options;
    options.threads = 1;
    options.chunkBytes = 64 << 10;
    MarkdownDocx docx(std::nullopt);
    // Only the title is needed to begin. The blocks follow one at a time, and the whole document
    // is passed again at the end, which is when its footnotes become available to the writer.
    docx.beginFile(document.title, dir.file(QStringLiteral("out.docx")), {}, options);
    for (const MarkdownBlock &block : document.blocks)
        docx.partsBlock(block);
    EXPECT_GT(partialBytes(), 0); // some of it is in the file already
    // Until finishFile the target name does not exist, so nobody can open a half-written document
    // under it.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("out.docx"))));
    EXPECT_EQ(docx.finishFile(document), dir.file(QStringLiteral("out.docx")));
    // Exactly one entry is left, so the partial file has gone once the package has its final name.
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("out.docx")});
    // The entries are compared after unpacking, since the compressed bytes depend on chunk size.
    // An entry that cannot be read yields no value and so differs even from an empty part.
    for (const MarkdownDocx::Part &part : whole)
        EXPECT_EQ(PackageZip::readEntry(part.path, dir.file(QStringLiteral("out.docx"))), part.bytes)
            << part.path.toStdString();

    // The second writer gets every block but is abandoned before finishing. Neither its target nor
    // its partial file may remain, and the finished document beside it must stay.
    MarkdownDocx dropped(std::nullopt);
    dropped.beginFile(document.title, dir.file(QStringLiteral("dropped.docx")));
    for (const MarkdownBlock &block : document.blocks)
        dropped.partsBlock(block);
    dropped.abandonFile();
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("out.docx")});
}

// One long paragraph reaches the sink in pieces while it is written, as the same bytes.
TEST(MarkdownDocx, LongParagraphGoesToTheSinkInPieces)
{
    QString markdown;
    // There is no line break anywhere in the text, so all of it parses as one paragraph.
    for (int i = 0; i < 20000; ++i)
        markdown += QStringLiteral("Word %1 *slanted* and [a link](https://example.com/%1) ").arg(i);
    const MarkdownDocument document = MarkdownParser::parse(markdown);
    // If the text split into several blocks, the pieces could come from block boundaries and the
    // test would prove nothing about a single long one.
    ASSERT_EQ(document.blocks.size(), 1u);
    const QByteArray whole = Package{MarkdownDocx(std::nullopt).parts(document, QStringLiteral("t"))}.bytes(
        QStringLiteral("word/document.xml"));

    QByteArray streamed;
    int pieces = 0;
    MarkdownDocx docx(std::nullopt);
    docx.beginParts(document.title, [&](const QByteArray &piece) {
        streamed += piece;
        ++pieces;
    });
    docx.partsBlock(document.blocks.front());
    // The count is taken before finishParts, so these pieces must have left while the one block
    // was being written, not in a final flush.
    EXPECT_GT(pieces, 4);
    docx.finishParts(document, QStringLiteral("t"));
    EXPECT_EQ(streamed, whole);
}

// A title with every character XML treats specially, except that the apostrophe needs no escaping
// in element text and stays as it is.
TEST(MarkdownDocx, TitleIsEscapedAndStylesAreShared)
{
    MarkdownDocument document;
    document.title = QStringLiteral("Tom & Jerry's <\"best\">");
    const Package package = render(document);
    EXPECT_TRUE(package[QStringLiteral("docProps/core.xml")].contains(
        u"<dc:title>Tom &amp; Jerry's &lt;&quot;best&quot;&gt;</dc:title>"));
    // The document's own title also opens the body as a Title paragraph, with the same escaping as
    // in the properties.
    EXPECT_TRUE(package.body().startsWith(
        u"<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Tom &amp;"));
    // Comparing addresses shows that both calls return the same object, so the style sheet is not
    // built again for each document.
    EXPECT_EQ(&MarkdownDocx::styles(), &MarkdownDocx::styles());
    EXPECT_EQ(package[QStringLiteral("word/styles.xml")],
              render(MarkdownDocument{})[QStringLiteral("word/styles.xml")]);
    const QString styles = MarkdownDocx::styles();
    // The space after the tag name matters: without it the enclosing styles element would be
    // counted too.
    EXPECT_EQ(styles.count(u"<w:style "), 23);
    // The outline level counts from zero, so the sixth heading has 5. Sizes are in half points,
    // which makes 22 eleven points. The order of the elements is part of the check because the
    // schema prescribes it.
    EXPECT_TRUE(styles.contains(u"<w:style w:type=\"paragraph\" w:styleId=\"Heading6\"><w:name w:val=\"heading "
                                u"6\"/><w:basedOn w:val=\"Normal\"/>"
                                u"<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/><w:spacing "
                                u"w:before=\"200\" w:after=\"120\"/>"
                                u"<w:outlineLvl w:val=\"5\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:i/><w:iCs/><w:color "
                                u"w:val=\"1D1D1F\"/><w:sz w:val=\"22\"/>"
                                u"<w:szCs w:val=\"22\"/></w:rPr></w:style>"));
    EXPECT_TRUE(
        styles.contains(u"<w:style w:type=\"paragraph\" w:styleId=\"FootnoteText\"><w:name w:val=\"footnote text\"/>"
                        u"<w:basedOn w:val=\"Normal\"/><w:pPr>"));
}

// Heading levels outside 1 to 6 are brought to the nearest end: 0 becomes Heading1 and 9 becomes
// Heading6.
TEST(MarkdownDocx, HeadingsBookmarksAndLinks)
{
    // Word allows 40 characters in a bookmark name, so this id of 50 must be cut; the expected
    // name below has 40.
    const QString longId(50, u'x');
    const Package package = render(
        {Block::makeHeading(0, text(QStringLiteral("Low")), QStringLiteral("intro")),
         Block::makeHeading(9, text(QStringLiteral("High")), longId),
         Block::makeParagraph(
             {MarkdownInline::makeLink(QStringLiteral("#intro"), std::nullopt, text(QStringLiteral("back"))),
              MarkdownInline::makeLink(QStringLiteral("data:text/html,x"), std::nullopt, text(QStringLiteral("bad"))),
              MarkdownInline::makeLink(QStringLiteral("https://example.com/?a=1&b=2"), QStringLiteral("t"),
                                       text(QStringLiteral("web")))})});
    const QString body = package.body();
    EXPECT_TRUE(body.contains(u"<w:pStyle w:val=\"Heading1\"/></w:pPr><w:bookmarkStart w:id=\"0\" w:name=\"intro\"/>"));
    EXPECT_TRUE(body.contains(u"<w:pStyle w:val=\"Heading6\"/></w:pPr><w:bookmarkStart w:id=\"1\" w:name=\""
                              + QString(40, u'x') + u"\"/>"));
    // A link within the document names the bookmark directly and needs no relationship.
    EXPECT_TRUE(body.contains(u"<w:hyperlink w:anchor=\"intro\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr>"));
    // A link with a scheme that is not accepted loses its target but keeps its text, as a plain
    // run without the hyperlink style.
    EXPECT_TRUE(body.contains(u"<w:r><w:t xml:space=\"preserve\">bad</w:t></w:r>"));
    EXPECT_TRUE(body.contains(u"<w:hyperlink r:id=\"rId10\" w:history=\"1\">"));
    const QString relationships = package[QStringLiteral("word/_rels/document.xml.rels")];
    // The ampersand of the address is escaped in the attribute. As the closing tag follows at
    // once, neither the internal link nor the dropped one has left an entry.
    EXPECT_TRUE(relationships.contains(u"Target=\"settings.xml\"/><Relationship Id=\"rId10\" "
                                       u"Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                       u"relationships/hyperlink\" Target=\"https://example.com/?a=1&amp;b=2\" "
                                       u"TargetMode=\"External\"/></Relationships>"));
}

// Links to one address share one relationship: a document linking the same page on every
// line gets one entry, not one a link.
TEST(MarkdownDocx, LinksToOneAddressShareTheirRelationship)
{
    MarkdownInlines links;
    // Even and odd numbers alternate between two addresses while every link text differs, so
    // sharing has to go by address alone: 500 links, 250 for each.
    for (int i = 0; i < 500; ++i)
        links.push_back(MarkdownInline::makeLink(QStringLiteral("https://example.com/%1").arg(i % 2), std::nullopt,
                                                 text(QStringLiteral("link %1").arg(i))));
    const Package package = render({Block::makeParagraph(links)});
    const QString body = package.body();
    EXPECT_EQ(body.count(u"<w:hyperlink r:id=\"rId10\""), 250);
    EXPECT_EQ(body.count(u"<w:hyperlink r:id=\"rId11\""), 250);
    const QString relationships = package[QStringLiteral("word/_rels/document.xml.rels")];
    EXPECT_EQ(relationships.count(u"TargetMode=\"External\""), 2);
    // Ids are given in order of first use: the address ending in 0 comes first and gets rId10,
    // this one gets rId11.
    EXPECT_TRUE(relationships.contains(u"Id=\"rId11\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                       u"relationships/hyperlink\" Target=\"https://example.com/1\""));
}

// Covers the numbering instance, level, indent and style of list paragraphs. Bullets share
// instance 1, while each ordered list takes the next free one, here 2 and 3, so that its count
// starts anew.
TEST(MarkdownDocx, ListsNumberingAndStyles)
{
    auto para = [](const QString &t) { return Block::makeParagraph(text(t)); };
    MarkdownList loose;
    loose.tight = false;
    loose.items = {{para(QStringLiteral("loose"))}};
    MarkdownList tight;
    tight.ordered = true;
    tight.start = 3;
    // The first item holds a paragraph and the nested loose list, the second holds no block at
    // all.
    tight.items = {{para(QStringLiteral("three")), Block::makeList(loose)}, {}};
    MarkdownList second;
    second.ordered = true;
    second.items = {{Block::makeCode(QStringLiteral("x"), std::nullopt)}};
    MarkdownList bullets;
    bullets.items = {{para(QStringLiteral("dot"))}};
    const Package package =
        render({Block::makeList(tight), Block::makeList(second), Block::makeQuote({Block::makeList(bullets)})});
    // Each level indents by 360: the outer list stands at 360, the nested one at 720. A list in a
    // quote also reaches 720, as 360 for the quote plus 360 for level 0.
    const QString body = package.body();
    EXPECT_TRUE(body.contains(
        u"<w:p><w:pPr><w:pStyle w:val=\"Compact\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/>"
        u"</w:numPr><w:ind w:left=\"360\" w:hanging=\"360\"/></w:pPr><w:r><w:t xml:space=\"preserve\">three"));
    // A loose list inside a tight one has no style; level 1, indent 720.
    EXPECT_TRUE(body.contains(
        u"<w:p><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr><w:ind w:left=\"720\" "
        u"w:hanging=\"360\"/></w:pPr><w:r><w:t xml:space=\"preserve\">loose"));
    // An empty item still gets its numbered paragraph; a code first block gets an empty one before it.
    EXPECT_TRUE(
        body.contains(u"<w:numId w:val=\"2\"/></w:numPr><w:ind w:left=\"360\" w:hanging=\"360\"/></w:pPr></w:p>"));
    // The number cannot sit on the code paragraph itself, so an empty paragraph carries it and the
    // code follows with the same indent but no numbering.
    EXPECT_TRUE(body.contains(u"<w:numId w:val=\"3\"/></w:numPr><w:ind w:left=\"360\" w:hanging=\"360\"/></w:pPr></w:p>"
                              u"<w:p><w:pPr><w:pStyle w:val=\"SourceCode\"/><w:ind w:left=\"360\"/>"));
    // A tight bullet list in a quote is Compact; the quote indents by 360.
    EXPECT_TRUE(
        body.contains(u"<w:pStyle w:val=\"Compact\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"
                      u"<w:ind w:left=\"720\" w:hanging=\"360\"/>"));
    const QString numbering = package[QStringLiteral("word/numbering.xml")];
    // The start value is an override on the instance, because the abstract numbering is shared by
    // all ordered lists. The first list therefore begins at 3 without affecting the next.
    EXPECT_TRUE(numbering.contains(u"<w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/><w:lvlOverride w:ilvl=\"0\">"
                                   u"<w:startOverride w:val=\"3\"/></w:lvlOverride></w:num><w:num w:numId=\"3\">"));
}

// Covers table layout and the runs inside a paragraph. The header sets three columns, and the rows
// are deliberately too long and too short for it.
TEST(MarkdownDocx, TablesAndRuns)
{
    MarkdownTable table;
    table.header =
        std::vector<Inlines>{text(QStringLiteral("A")), text(QStringLiteral("B")), text(QStringLiteral("C"))};
    // The fourth cell of the first row is dropped and the second row is filled up with two empty
    // cells, so header and rows give 3 + 3 + 3 = 9 cells.
    table.rows = {{text(QStringLiteral("1")), text(QStringLiteral("2")), text(QStringLiteral("3")),
                   text(QStringLiteral("extra"))},
                  {text(QStringLiteral("short"))}};
    table.alignments = {MarkdownAlignment::none, MarkdownAlignment::center, MarkdownAlignment::right};
    table.caption = text(QStringLiteral("Numbers"));
    const QString body =
        render({Block::makeTable(table),
                Block::makeParagraph({MarkdownInline::makeCode(QStringLiteral("a\tb")),
                                      MarkdownInline::makeStrong({MarkdownInline::makeMath(QStringLiteral("x^2"))}),
                                      MarkdownInline::makeFootnote(1)})})
            .body();
    EXPECT_TRUE(body.startsWith(u"<w:p><w:pPr><w:pStyle w:val=\"TableCaption\"/></w:pPr>"));
    EXPECT_TRUE(body.contains(u"<w:tblW w:w=\"0\" w:type=\"auto\"/><w:jc w:val=\"center\"/><w:tblLook"));
    // Without given widths, columns are as wide as their content (as in the PDF), not equal
    // shares of the page; each cell states its column's width.
    const QRegularExpression gridCol(QStringLiteral("<w:gridCol w:w=\"(\\d+)\"/>"));
    std::vector<int> grid;
    for (const QRegularExpressionMatch &m : gridCol.globalMatch(body))
        grid.push_back(m.captured(1).toInt());
    ASSERT_EQ(grid.size(), 3u);
    // Page width between the margins is 9360 twentieths of a point, or 6.5 inches. Such short
    // contents must stay under half of it, which equal thirds of the page would not.
    EXPECT_LT(std::accumulate(grid.begin(), grid.end(), 0), 9360 / 2);
    EXPECT_GT(grid[0], 216);     // the cell margins
    EXPECT_GT(grid[0], grid[1]); // "short" against "2"
    EXPECT_TRUE(body.contains(u"<w:tcW w:w=\"" + QString::number(grid[0]) + u"\" w:type=\"dxa\"/>"));
    // No cell falls back to automatic width, not even those added to fill the short row.
    EXPECT_FALSE(body.contains(u"<w:tcW w:w=\"0\" w:type=\"auto\"/>"));
    EXPECT_TRUE(body.contains(u"<w:tr><w:trPr><w:tblHeader/></w:trPr>"));
    EXPECT_FALSE(body.contains(u"extra"));
    EXPECT_EQ(body.count(u"<w:tc>"), 9);
    EXPECT_TRUE(body.contains(u"<w:rPr><w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">A</w:t>"));
    EXPECT_TRUE(body.contains(
        u"<w:pStyle w:val=\"Compact\"/><w:jc w:val=\"right\"/></w:pPr><w:r><w:t xml:space=\"preserve\">3"));
    // A small spacer paragraph follows the table; its size of 12 half points keeps it low.
    EXPECT_TRUE(body.contains(u"</w:tbl><w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"80\"/><w:rPr><w:sz "
                              u"w:val=\"12\"/></w:rPr></w:pPr></w:p>"));
    EXPECT_TRUE(body.contains(
        u"<w:r><w:rPr><w:rStyle w:val=\"VerbatimChar\"/></w:rPr><w:t xml:space=\"preserve\">a</w:t><w:tab/>"
        u"<w:t xml:space=\"preserve\">b</w:t></w:r>"));
    // Bold from the surrounding strong text and italic from the math are combined in one run, and
    // the exponent becomes a superscript character instead of separate markup.
    EXPECT_TRUE(body.contains(
        u"<w:rFonts w:ascii=\"Cambria Math\" w:hAnsi=\"Cambria Math\" w:cs=\"Cambria Math\"/><w:b/><w:bCs/><w:i/>"
        u"<w:iCs/></w:rPr><w:t xml:space=\"preserve\">x²</w:t>"));
    // The mark is written from the inline alone; this document has no footnotes behind it.
    EXPECT_TRUE(body.contains(u"<w:footnoteReference w:id=\"1\"/>"));

    // Given widths are shares of the 9360 text width: half is 4680 and a quarter 2340. The table
    // then has a fixed width and is no longer centred.
    table.widths = std::vector<double>{0.5, 0.25, 0.25};
    const QString fixed = render({Block::makeTable(table)}).body();
    EXPECT_TRUE(fixed.contains(u"<w:tblW w:w=\"9360\" w:type=\"dxa\"/><w:tblLook"));
    EXPECT_TRUE(fixed.contains(u"<w:gridCol w:w=\"4680\"/><w:gridCol w:w=\"2340\"/><w:gridCol w:w=\"2340\"/>"));
    EXPECT_TRUE(fixed.contains(u"<w:tcW w:w=\"4680\" w:type=\"dxa\"/>"));
}

// The note's own mark must stand in its first paragraph, whatever block the note begins with. Four
// notes try the cases: empty, list, heading and picture.
TEST(MarkdownDocx, FootnoteMarks)
{
    MarkdownList list;
    list.items = {{Block::makeParagraph(text(QStringLiteral("listed")))}};
    MarkdownDocument document;
    document.blocks = {Block::makeParagraph({MarkdownInline::makeFootnote(1), MarkdownInline::makeFootnote(2),
                                             MarkdownInline::makeFootnote(3), MarkdownInline::makeFootnote(4)})};
    // Notes are numbered from 1 by their position, so the empty first entry belongs to reference
    // 1.
    document.footnotes = {{},
                          {Block::makeList(list)},
                          {Block::makeHeading(2, text(QStringLiteral("Head")), QStringLiteral("head"))},
                          {Block::makeParagraph({MarkdownInline::makeImage(QStringLiteral("pic.png"), std::nullopt,
                                                                           text(QStringLiteral("a picture")))})}};
    test::TempDir dir;
    // The file really exists in the base directory, so the placeholder expected below comes from
    // the place of the picture and not from a failed load.
    picture(dir, QStringLiteral("pic.png"), 10, 10, "PNG", 0);
    const Package package = render(document, dir.path());
    const QString mark =
        QStringLiteral("<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r>"
                       "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>");
    // The empty note still gets a paragraph to hold its mark. In the list the mark comes after the
    // numbering properties, and in the heading it comes before the bookmark.
    const QString notes = package[QStringLiteral("word/footnotes.xml")];
    EXPECT_TRUE(notes.contains(u"<w:footnote w:id=\"1\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr>" + mark
                               + u"</w:p></w:footnote>"));
    EXPECT_TRUE(notes.contains(u"<w:ind w:left=\"360\" w:hanging=\"360\"/></w:pPr>" + mark
                               + u"<w:r><w:t xml:space=\"preserve\">listed"));
    EXPECT_TRUE(notes.contains(u"<w:pStyle w:val=\"Heading2\"/></w:pPr>" + mark + u"<w:bookmarkStart"));
    // Pictures in footnotes are never embedded.
    EXPECT_TRUE(
        notes.contains(u"<w:r><w:rPr><w:i/><w:iCs/></w:rPr><w:t xml:space=\"preserve\">[a picture]</w:t></w:r>"));
    EXPECT_FALSE(package.has(QStringLiteral("word/media/image1.png")));
    // The relationship part of the notes is written even with nothing in it, since the picture
    // added no entry.
    EXPECT_EQ(
        package[QStringLiteral("word/_rels/footnotes.xml.rels")],
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"></Relationships>"));
    EXPECT_TRUE(package[QStringLiteral("word/_rels/document.xml.rels")].contains(u"Id=\"rId4\""));
    // The ids -1 and 0 belong to the separators, which is why the notes themselves start at 1.
    EXPECT_TRUE(package[QStringLiteral("word/settings.xml")].contains(
        u"<w:footnotePr><w:footnote w:id=\"-1\"/><w:footnote w:id=\"0\"/></w:footnotePr>"));
    EXPECT_TRUE(package[QStringLiteral("[Content_Types].xml")].contains(u"/word/footnotes.xml"));
}

TEST(MarkdownDocx, PicturesAreEmbeddedAndScaled)
{
    test::TempDir dir;
    // At 2835 dots per metre this is 72 dpi, so the width would be 3000 × 12700 = 38100000 EMU.
    // Capped to 5943600, the factor is 0.156, and the height goes from 12700000 to 1981200.
    picture(dir, QStringLiteral("wide.jpg"), 3000, 1000, "JPEG", 2835); // JFIF density 72 dpi
    // With no density in the file, 96 dpi is assumed: 914400 / 96 = 9525 EMU a pixel, which makes
    // 952500 for 100 pixels.
    dir.write(QStringLiteral("small.png"), bareGreyPng(100, 100));
    picture(dir, QStringLiteral("photo.jpg"), 40, 20, "JPEG", 0);
    // TIFF is not embedded as it is; the picture is converted and stored under a png name.
    picture(dir, QStringLiteral("scan.tiff"), 30, 30, "TIFF", 0);
    // An empty alternative text becomes an empty inline list, not an empty text inline, so that
    // such a figure has no caption.
    auto figure = [](const QString &source, const QString &alt) {
        return Block::makeParagraph(
            {MarkdownInline::makeImage(source, std::nullopt, alt.isEmpty() ? Inlines{} : text(alt))});
    };
    const Package package =
        render({figure(QStringLiteral("wide.jpg"), QStringLiteral("Wide")), figure(QStringLiteral("small.png"), {}),
                figure(QStringLiteral("photo.jpg"), {}), figure(QStringLiteral("scan.tiff"), {}),
                figure(QStringLiteral("https://example.com/a.png"), {}), figure(QStringLiteral("missing.png"), {})},
               dir.path());
    const QString body = package.body();
    // 3000 px at 72 dpi is 12700 EMU a pixel: capped at 6.5 inches, proportions kept.
    EXPECT_TRUE(body.contains(
        u"<wp:extent cx=\"5943600\" cy=\"1981200\"/><wp:docPr id=\"1\" name=\"Picture 1\" descr=\"Wide\"/>"));
    EXPECT_TRUE(body.contains(u"<wp:extent cx=\"952500\" cy=\"952500\"/>"));
    // Pictures are numbered in order of appearance, and the number appears in both the id and the
    // file name. The extension follows the format, so jpg becomes jpeg.
    EXPECT_TRUE(body.contains(u"<pic:cNvPr id=\"3\" name=\"image3.jpeg\"/>"));
    EXPECT_TRUE(body.contains(u"<pic:cNvPr id=\"4\" name=\"image4.png\"/>"));
    EXPECT_TRUE(
        body.contains(u"<w:pPr><w:pStyle w:val=\"ImageCaption\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Wide"));
    // Of the four embedded pictures, only the first has alternative text and therefore a caption.
    EXPECT_EQ(body.count(u"<w:pStyle w:val=\"ImageCaption\"/>"), 1);
    // The remote picture and the missing file both become a text placeholder, and neither takes a
    // picture number.
    EXPECT_EQ(body.count(u"[image]"), 2);
    EXPECT_TRUE(package.has(QStringLiteral("word/media/image1.jpeg")));
    EXPECT_TRUE(package.has(QStringLiteral("word/media/image2.png")));
    EXPECT_TRUE(package.has(QStringLiteral("word/media/image3.jpeg")));
    EXPECT_TRUE(package.has(QStringLiteral("word/media/image4.png")));
    EXPECT_TRUE(package.bytes(QStringLiteral("word/media/image4.png")).startsWith("\x89PNG"));
    EXPECT_EQ(package.bytes(QStringLiteral("word/media/image2.png")), bareGreyPng(100, 100))
        << "PNG bytes kept as they are";
    // Pictures draw their relationship ids from the same range as links, which also begins at
    // rId10.
    EXPECT_TRUE(package[QStringLiteral("word/_rels/document.xml.rels")].contains(
        u"<Relationship Id=\"rId10\" "
        u"Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        u"Target=\"media/image1.jpeg\"/>"));
}

// Writes one document with many kinds of block to disk, then has other programs judge it: xmllint
// whether each part is well-formed, pandoc whether the content can be read back. The test fails
// where either tool is not installed.
TEST(MarkdownDocx, WrittenPackageIsValidAndReadable)
{
    ASSERT_TRUE(installed({QStringLiteral("xmllint")}));
    test::TempDir dir;
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::blue);
    image.save(dir.file(QStringLiteral("pic.png")));
    const MarkdownDocument document = MarkdownParser::parse(QStringLiteral(
        "% Report & <Summary>\n\n# Intro\n\nText with **bold**, *italic*, `code`, a [link](https://example.com/) and "
        "[back](#intro).[^n]\n\n1. one\n2. two\n   - nested\n\n> quoted\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n"
        "```\ncode\n```\n\n![Alt text](pic.png)\n\nTerm\n:   Definition\n\n---\n\n$$x^2$$\n\n[^n]: A note with [a "
        "link](https://example.org/).\n"));
    const QString written = MarkdownDocx(dir.path()).write(document, dir.file(QStringLiteral("report.docx")));
    EXPECT_EQ(written, dir.file(QStringLiteral("report.docx")));
    // The workspace is gone; only the document and the picture stay.
    EXPECT_EQ(dir.entries(), (QStringList{QStringLiteral("pic.png"), QStringLiteral("report.docx")}));

    // The eight fixed parts and the two for footnotes, which are there because the text has a
    // note.
    const QStringList entries{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                              QStringLiteral("docProps/core.xml"),   QStringLiteral("word/_rels/document.xml.rels"),
                              QStringLiteral("word/document.xml"),   QStringLiteral("word/styles.xml"),
                              QStringLiteral("word/numbering.xml"),  QStringLiteral("word/settings.xml"),
                              QStringLiteral("word/footnotes.xml"),  QStringLiteral("word/_rels/footnotes.xml.rels")};
    // Each part is unpacked to the same scratch file, overwritten on every pass. This has to come
    // after the directory check above, which would otherwise find that file.
    for (const QString &entry : entries) {
        const auto bytes = PackageZip::readEntry(entry, written);
        ASSERT_TRUE(bytes.has_value()) << entry.toStdString();
        const QString file = dir.write(QStringLiteral("check.xml"), *bytes);
        QString errors;
        EXPECT_TRUE(toolOutput(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}, &errors).has_value())
            << entry.toStdString() << ": " << errors.toStdString();
    }
    EXPECT_TRUE(PackageZip::readEntry(QStringLiteral("word/media/image1.png"), written).has_value());

    ASSERT_TRUE(installed({QStringLiteral("pandoc")}));
    QString errors;
    const auto plain = toolOutput(
        QStringLiteral("pandoc"),
        {QStringLiteral("-f"), QStringLiteral("docx"), QStringLiteral("-t"), QStringLiteral("plain"), written},
        &errors);
    ASSERT_TRUE(plain.has_value()) << errors.toStdString();
    // The literals are decoded as UTF-8 because one holds a superscript. The nested bullet and the
    // link inside the note show that structure survives as well as text.
    for (const char *expected : {"Intro", "Text with bold, italic, code, a link and back.", "1.  one", "-   nested",
                                 "quoted", "code", "Alt text", "Term", "Definition", "x²", "A note with a link."})
        EXPECT_TRUE(plain->contains(QString::fromUtf8(expected))) << expected << "\n" << plain->toStdString();
    // The standalone option makes pandoc print the metadata block, without which the title would
    // not be in the output.
    const auto markdown =
        toolOutput(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("docx"), QStringLiteral("-t"),
                                              QStringLiteral("markdown"), QStringLiteral("-s"), written});
    ASSERT_TRUE(markdown.has_value());
    // Finding the title in the metadata shows that pandoc recognised it; the backslashes are
    // pandoc's own escaping.
    EXPECT_TRUE(markdown->contains(u"title: Report & \\<Summary\\>")) << markdown->toStdString();
    EXPECT_TRUE(markdown->contains(u"[link](https://example.com/)"));
    // The label n is not kept in the package, so the note comes back under its number.
    EXPECT_TRUE(markdown->contains(u"[^1]"));
}

// A tab or line break inside a run splits its text into separate text elements with a tab or break
// element between them.
TEST(MarkdownDocx, LinesAndTabsOfARunBecomeBreaksAndTabStops)
{
    const QString t = QStringLiteral("<w:t xml:space=\"preserve\">");
    struct Case
    {
        QString code;
        QString runs;
    };
    // Inline code keeps its tabs (a code block has them as spaces).
    const Case cases[] = {
        {QStringLiteral("a\tb"), t + "a</w:t><w:tab/>" + t + "b</w:t></w:r>"},
        {QStringLiteral("\t\t"), t + "</w:t><w:tab/>" + t + "</w:t><w:tab/>" + t + "</w:t></w:r>"},
        {QStringLiteral("x<\t"), t + "x&lt;</w:t><w:tab/>" + t + "</w:t></w:r>"},
    };
    // A text with n tabs gives n + 1 text elements, empty ones included: two tabs alone give three
    // empty texts around two tab elements. Escaping applies to each piece.
    for (const Case &c : cases) {
        const QString body = render({Block::makeParagraph({MarkdownInline::makeCode(c.code)})}).body();
        EXPECT_TRUE(body.contains(c.runs)) << c.code.toStdString() << "\n" << body.toStdString();
    }
    // The empty middle line keeps its own empty text element, so the two line breaks stay two and
    // the blank line shows.
    const QString block = render({Block::makeCode(QStringLiteral("x\n\ny<"), std::nullopt)}).body();
    EXPECT_TRUE(block.contains(t + "x</w:t><w:br/>" + t + "</w:t><w:br/>" + t + "y&lt;</w:t></w:r>"))
        << block.toStdString();
    // A long block: a break for every line, each line's text whole.
    QString code;
    for (int i = 0; i < 20000; ++i)
        code += QString::number(i) + u'\n';
    // Removes the newline after the last number. Otherwise the block would end in an extra empty
    // line and have 20000 breaks instead of 19999.
    code.chop(1);
    const QString body = render({Block::makeCode(code, std::nullopt)}).body();
    EXPECT_EQ(body.count(u"<w:br/>"), 19999);
    // The numbers run from 0, so the last of the 20000 lines is 19999, and the run closes right
    // after it.
    EXPECT_TRUE(body.contains(u"<w:br/>" + t + "19999</w:t></w:r>"));
}
