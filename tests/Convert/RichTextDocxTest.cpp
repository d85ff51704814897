/*
 * Exports QTextDocuments as DOCX packages and checks the XML that comes out. Two tests stay in
 * memory: partsOf turns the entries of RichTextDocx::parts into a map from part name to bytes,
 * undoing compression, and wellFormed and text searches then inspect that map. The last test
 * writes a real file and reads it back with unzip and xmllint, so it needs both tools. The
 * searches match serialized XML literally, so a change in attribute order or spacing in the writer
 * breaks them even where the meaning is the same.
 */
#include "Convert/RichTextDocx.h"

#include "Convert/DocumentImport.h"
#include "Convert/DocumentTools.h"
#include "Foundation/ZipWriter.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <zlib.h>

using namespace tovi;

namespace {

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Undoes a part's compression in one call. The output buffer is allocated at deflated.size, the
// length before compression, so Z_FINISH can run the whole stream without a loop that grows the
// buffer.
QByteArray inflated(const ZipWriter::Deflated &deflated)
{
    QByteArray out(qsizetype(deflated.size), Qt::Uninitialized);
    z_stream stream{};
    // Negative window bits select raw deflate data, the form ZIP entries hold. With positive bits
    // zlib would look for its own header first and reject the stream.
    inflateInit2(&stream, -MAX_WBITS);
    // next_in is a pointer to non-const unless ZLIB_CONST is defined, hence the cast. inflate only
    // reads from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.data.constData()));
    stream.avail_in = uInt(deflated.data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return out;
}

// An entry holds either a deflated form or plain bytes; the map hides the difference from the
// tests. Two entries of one name would collapse into the later one, so this map can't show
// duplicates.
std::map<QString, QByteArray> partsOf(const QTextDocument &document)
{
    std::map<QString, QByteArray> parts;
    for (const PackageZip::Entry &entry : RichTextDocx::parts(document))
        parts[entry.name] = entry.deflated ? inflated(*entry.deflated) : entry.bytes;
    return parts;
}

// Reads every token, since a syntax error shows only once the reader reaches it. atEnd() is also
// true after an error, which ends the loop on broken input. The message is stored only on failure
// and only if the caller passed a string for it.
bool wellFormed(const QByteArray &xml, QString *error = nullptr)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError() && error)
        *error = reader.errorString();
    return !reader.hasError();
}

// %1 takes the picture as base64. The &amp; in the link is a single ampersand once parsed, so it
// has to be escaped anew when the relationship target is written.
const char *const html = R"(<h1>Quarterly report</h1>
<p>Sales grew by <b>twelve</b> percent, <i>see</i> <a href="https://example.org/a?b=1&amp;c=2">the notes</a>.</p>
<ul><li>apples</li><li>pears</li></ul>
<ol><li>third</li><li>fourth</li></ol>
<table border="1"><tr><th>Region</th><th>Units</th></tr><tr><td colspan="2">all</td></tr></table>
<p>Picture: <img src="data:image/png;base64,%1" width="40" height="30"></p>)";

} // namespace

TEST(RichTextDocx, PartsCarryParagraphsListsTablesLinksAndPictures)
{
    const auto document =
        DocumentImport::fromHtml(QString::fromUtf8(html).arg(QString::fromLatin1(pngOf(40, 30).toBase64())), {});
    auto parts = partsOf(*document);
    for (const char *name : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml",
                             "word/styles.xml", "word/numbering.xml", "word/media/image1.png"})
        EXPECT_TRUE(parts.count(QString::fromLatin1(name))) << name;
    // The map also holds the PNG, which is no XML, so parts are picked by suffix.
    for (const auto &[name, bytes] : parts) {
        QString error;
        if (name.endsWith(u".xml") || name.endsWith(u".rels")) {
            EXPECT_TRUE(wellFormed(bytes, &error)) << name.toStdString() << ": " << error.toStdString();
        }
    }
    const QString body = QString::fromUtf8(parts["word/document.xml"]);
    EXPECT_TRUE(body.contains(QStringLiteral("<w:pStyle w:val=\"Heading1\"/>")));
    EXPECT_TRUE(body.contains(QStringLiteral("<w:b/>")));
    EXPECT_TRUE(body.contains(QStringLiteral("<w:i/>")));
    // Four list items, their markers left to the numbering part.
    EXPECT_EQ(body.count(QStringLiteral("<w:numPr>")), 4);
    EXPECT_FALSE(body.contains(QStringLiteral("•")));
    EXPECT_TRUE(body.contains(QStringLiteral(">apples<")));
    const QString numbering = QString::fromUtf8(parts["word/numbering.xml"]);
    EXPECT_TRUE(numbering.contains(QStringLiteral("w:val=\"bullet\"")));
    // The items read "third" and "fourth", but the list has no start attribute, so its numbering
    // begins at 1.
    EXPECT_TRUE(numbering.contains(QStringLiteral("<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>")));
    // The table: two columns, a header row and a cell spanning both.
    EXPECT_EQ(body.count(QStringLiteral("<w:tbl>")), 1);
    EXPECT_EQ(body.count(QStringLiteral("<w:gridCol ")), 2);
    // The cell with colspan 2 covers both grid columns; the grid itself must not grow because of
    // it.
    EXPECT_TRUE(body.contains(QStringLiteral("<w:gridSpan w:val=\"2\"/>")));
    // Either form passes: a row marked as a header, or both rows opened by a bare row tag.
    EXPECT_TRUE(body.contains(QStringLiteral("<w:tblHeader/>")) || body.count(QStringLiteral("<w:tr>")) == 2);
    // The link goes through a relationship; the picture is 40 × 30 px at 96 dpi.
    const QString relationships = QString::fromUtf8(parts["word/_rels/document.xml.rels"]);
    // Relationship ids are not fixed in advance. The id is captured from the body and the same id
    // is looked up in the relationships, so the writer may number them as it likes.
    const auto link = QRegularExpression(QStringLiteral("<w:hyperlink r:id=\"(rId\\d+)\">")).match(body);
    ASSERT_TRUE(link.hasMatch());
    EXPECT_TRUE(relationships.contains(u"Id=\"" + link.captured(1)
                                       + u"\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                         u"relationships/hyperlink\" Target=\"https://example.org/a?b=1&amp;c=2\" "
                                         u"TargetMode=\"External\""));
    const auto picture = QRegularExpression(QStringLiteral("<a:blip r:embed=\"(rId\\d+)\"/>")).match(body);
    ASSERT_TRUE(picture.hasMatch());
    EXPECT_TRUE(relationships.contains(u"Id=\"" + picture.captured(1)));
    EXPECT_TRUE(relationships.contains(QStringLiteral("Target=\"media/image1.png\"")));
    // Drawing sizes are in EMU, 914400 to the inch, which makes 9525 per pixel at 96 dpi: 40 ×
    // 9525 = 381000 and 30 × 9525 = 285750.
    EXPECT_TRUE(body.contains(QStringLiteral("<wp:extent cx=\"381000\" cy=\"285750\"/>")));
}

TEST(RichTextDocx, HostileTextStaysWellFormed)
{
    QTextDocument document;
    // U+0001, U+001F, U+FFFE and a lone surrogate are not allowed in XML 1.0 even as character
    // references, so they can't simply be escaped. The "]]>" is illegal as raw character data.
    // U+2028 is a line break inside a paragraph, which is why a w:br is expected further down.
    document.setPlainText(QString::fromUtf16(u"a\x01\x1F<b>&\"]]></w:t>\uFFFE\xD800 tail\tafter\u2028line"));
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat link;
    link.setAnchor(true);
    // The quotes in this address and in the font name would end the attribute early if written
    // raw. They land outside the text runs, so escaping the body text alone isn't enough.
    link.setAnchorHref(QStringLiteral("https://x.test/\"><evil/>"));
    link.setFontFamilies({QStringLiteral("Fancy \"Font\" <&>")});
    cursor.insertText(QStringLiteral("link"), link);
    auto parts = partsOf(document);
    // This document has no picture, so each part is expected to be XML and none is left out.
    for (const auto &[name, bytes] : parts) {
        QString error;
        EXPECT_TRUE(wellFormed(bytes, &error)) << name.toStdString() << ": " << error.toStdString();
    }
    const QString body = QString::fromUtf8(parts["word/document.xml"]);
    EXPECT_TRUE(body.contains(QStringLiteral("&lt;b&gt;&amp;&quot;]]&gt;&lt;/w:t&gt;")));
    EXPECT_TRUE(body.contains(QStringLiteral("<w:tab/>")));
    EXPECT_TRUE(body.contains(QStringLiteral("<w:br/>")));
}

TEST(RichTextDocx, WrittenPackageOpensInTheCheckers)
{
    // A missing tool fails the test here rather than letting it pass with nothing checked.
    ASSERT_TRUE(test::installed({QStringLiteral("unzip"), QStringLiteral("xmllint")}));
    test::TempDir dir;
    const auto document = DocumentImport::fromPlainText(QStringLiteral("First line\n\nThird line"));
    const QString written = RichTextDocx::write(*document, dir.file(QStringLiteral("plain.docx")));
    EXPECT_EQ(written, dir.file(QStringLiteral("plain.docx")));
    const auto listing = test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-l"), written});
    ASSERT_TRUE(listing.has_value());
    EXPECT_TRUE(listing->contains(QStringLiteral("word/document.xml")));
    const auto xml =
        test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), written, QStringLiteral("word/document.xml")});
    ASSERT_TRUE(xml.has_value());
    // The part goes through a file because xmllint is given a path. With --noout it prints nothing
    // for good XML, so the presence of a result is the verdict, not its text.
    const QString part = dir.write(QStringLiteral("document.xml"), xml->toUtf8());
    EXPECT_TRUE(test::toolOutput(QStringLiteral("xmllint"), {QStringLiteral("--noout"), part}).has_value());
    // One paragraph per line, the empty second one included. The closing bracket in the pattern
    // keeps w:pPr out of the count.
    EXPECT_EQ(xml->count(QStringLiteral("<w:p>")), 3);
    // The plain-text font and size are the document's defaults.
    const auto styles =
        test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), written, QStringLiteral("word/styles.xml")});
    ASSERT_TRUE(styles.has_value());
    // w:sz counts half-points, so 24 means 12 pt.
    EXPECT_TRUE(styles->contains(QStringLiteral("<w:sz w:val=\"24\"/>")));
}
