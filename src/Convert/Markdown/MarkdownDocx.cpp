/*
 * Turns a parsed Markdown document into the parts of a Word package, either as a list in memory or
 * written into a zip archive. The calls run in a fixed order: beginParts opens the body,
 * partsBlock appends one block at a time and finishParts closes it; beginFile and finishFile wrap
 * the same steps around an archive. Below them block() descends through paragraph(), runs() and
 * run(), which append XML to a string handed down. On the way they collect relationships, pictures
 * and list numberings in members, so the parts that list those can only be built once the body is
 * done. Body text gathers in m_body and leaves through emitBody as UTF-8 pieces.
 */
#include "Convert/Markdown/MarkdownDocx.h"

#include "Convert/Markdown/MarkdownHTML.h"
#include "Convert/Markdown/MarkdownImages.h"
#include "Convert/Markdown/MarkdownMath.h"
#include "Convert/Markdown/MarkdownTableWidths.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/XmlEscape.h"
#include "Foundation/ZipWriter.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace tovi {

namespace {

// Prefix of the relationship types: relationship() and documentPartRelationships() append a short
// word such as "hyperlink" or "styles" to it.
const QString relationshipBase = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");
// The note's own number followed by a space. It waits in m_pendingPrefix until paragraph() writes
// the first paragraph of the note.
const QString footnoteMark =
    QStringLiteral("<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r>"
                   "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>");

// True only when the image is the sole inline. Such a paragraph becomes a figure with a caption,
// while a picture with even one text beside it stays within the line.
bool isLonePicture(const MarkdownBlock &block)
{
    return block.kind == MarkdownBlock::Kind::paragraph && block.content.size() == 1
           && block.content.front().kind == MarkdownInline::Kind::image;
}

// The first 40 characters, never splitting a surrogate pair.
QString bookmarkName(const QString &id)
{
    // Counts characters but advances in UTF-16 units, so 40 emoji give an end of 80, and a
    // surrogate without its partner counts as one. Word limits bookmark names to 40 characters.
    // Headings and "#" links both pass through here, which keeps an anchor equal to the bookmark
    // it points to after the cut.
    qsizetype end = 0;
    int characters = 0;
    while (end < id.size() && characters < 40) {
        end += (id.at(end).isHighSurrogate() && end + 1 < id.size() && id.at(end + 1).isLowSurrogate()) ? 2 : 1;
        ++characters;
    }
    return id.left(end);
}

// QString::number ignores the locale, so the digits carry no group separators that would break an
// XML attribute.
QString number(qint64 n)
{
    return QString::number(n);
}

// Appends piece by piece: QString grows geometrically on append(), which keeps
// building a part of many megabytes linear (a QStringBuilder += on it did not).
template <typename... Pieces> void put(QString &out, const Pieces &...pieces)
{
    (out.append(pieces), ...);
}

} // namespace

MarkdownDocx::MarkdownDocx(std::optional<QString> baseFolder)
    : m_baseURL(std::move(baseFolder))
{}

// Package

namespace {

const QString &declaration()
{
    static const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
    return text;
}

} // namespace

// The in-memory route. With a sink the body goes there piece by piece and the returned
// "word/document.xml" part is empty; without one that part holds the whole body.
std::vector<MarkdownDocx::Part> MarkdownDocx::parts(const MarkdownDocument &document, const QString &fallbackTitle,
                                                    const PieceSink &documentSink)
{
    beginParts(document.title, documentSink);
    for (const MarkdownBlock &b : document.blocks)
        partsBlock(b);
    return finishParts(document, fallbackTitle);
}

// Resets only the sink and the body. Relationships, pictures, numberings and their counters keep
// what earlier calls collected, so one object serves one document.
void MarkdownDocx::beginParts(const std::optional<QString> &title, const PieceSink &documentSink)
{
    m_documentSink = documentSink;
    m_documentXml.clear();
    // The body is written straight into the document part: it is most of the package.
    m_body = declaration();
    // Twice the size at which partsBlock flushes (131072 units), so a block that overshoots the
    // limit a little does not force a new allocation.
    m_body.reserve(1 << 18);
    m_body += u"<w:document"
              u" xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
              u" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
              u" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
              u" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
              u" xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
              u"><w:body>";
    // Without a title the body gets no title paragraph; the fallback title only reaches the
    // document properties in finishParts.
    if (title) {
        m_body += u"<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr>";
        run(m_body, *title, {});
        m_body += u"</w:p>";
    }
}

void MarkdownDocx::partsBlock(const MarkdownBlock &b)
{
    // The direct route writes neither a style nor a pending prefix, so a lone picture or a waiting
    // prefix has to go through block() and paragraph().
    if (b.kind == MarkdownBlock::Kind::paragraph && !isLonePicture(b) && !m_pendingPrefix) {
        // A paragraph of the body has no properties; it goes out as its runs are written, so
        // that a long one is never held whole.
        m_body += u"<w:p>";
        // Lets runs() flush m_body in the middle of this paragraph. It must be off again before
        // block() is used, which builds its content in separate strings.
        m_spillBody = true;
        runs(m_body, b.content, {});
        m_spillBody = false;
        m_body += u"</w:p>";
    } else {
        block(m_body, b, Context{});
    }
    if (m_body.size() >= (1 << 17))
        emitBody();
}

// The body so far in UTF-8, to the sink or the document part: the whole body never exists
// in UTF-16, and the sink can start on the first pieces while the rest is written.
void MarkdownDocx::emitBody()
{
    // Pieces may end anywhere between two appends, even inside an open element; they only form
    // valid XML once joined in order.
    if (m_documentSink)
        m_documentSink(m_body.toUtf8());
    else
        m_documentXml += m_body.toUtf8();
    // Truncating instead of assigning an empty string keeps the buffer for the next piece.
    m_body.truncate(0);
}

// Expects the body blocks to be written already. Footnotes come first here, because whether there
// are any decides the content types, the relationships and the settings.
std::vector<MarkdownDocx::Part> MarkdownDocx::finishParts(const MarkdownDocument &document,
                                                          const QString &fallbackTitle)
{
    // The qualified name is needed: inside its own initializer the plain name would already mean
    // this local reference.
    const QString &declaration = tovi::declaration();
    // While this is set, relationship() files links under the footnotes part and image() writes
    // text in place of pictures.
    m_inFootnote = true;
    for (std::size_t i = 0; i < document.footnotes.size(); ++i) {
        m_pendingPrefix = footnoteMark;
        QString elements;
        Context footnote;
        footnote.style = QStringLiteral("FootnoteText");
        blocks(elements, document.footnotes[i], footnote);
        // The mark is still waiting only if the note wrote nothing through paragraph(), as an
        // empty note does. It then gets a paragraph of its own, so the number still shows in the
        // note.
        if (m_pendingPrefix) {
            elements.prepend(u"<w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr>" + *m_pendingPrefix + u"</w:p>");
            m_pendingPrefix.reset();
        }
        // Ids start at 1: the first note gets 1, the second 2. Ids -1 and 0 are taken by the
        // entries named in the settings part, and the references written by inline_() have to use
        // the same count.
        m_footnoteParts +=
            (u"<w:footnote w:id=\"" + number(qint64(i) + 1) + u"\">" + elements + u"</w:footnote>").toUtf8();
    }
    m_inFootnote = false;

    const bool hasFootnotes = !m_footnoteParts.isEmpty();
    const QString packageRelationships =
        QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    // The section properties must be the last child of the body. Sizes are in twips, 1440 to the
    // inch: a page of 8.5 by 11 inches with one-inch margins leaves 12240 - 2 * 1440 = 9360 for
    // text, the width table() counts with.
    m_body +=
        u"<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
        u"w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr></w:body>"
        u"</w:document>";

    std::vector<Part> out;
    // add puts the XML declaration in front of the string; addWhole stores the string as it comes.
    auto add = [&](const QString &path, const QString &xml) { out.push_back({path, (declaration + xml).toUtf8()}); };
    auto addWhole = [&](const QString &path, const QString &xml) { out.push_back({path, xml.toUtf8()}); };

    // The picture extensions declared here must cover those embeddable() can return (png, jpeg,
    // gif). Word rejects a package that holds a part without a content type, so the footnotes
    // entry is present exactly when that part is.
    add(QStringLiteral("[Content_Types].xml"),
        QStringLiteral(
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Default Extension=\"png\" ContentType=\"image/png\"/>"
            "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
            "<Default Extension=\"gif\" ContentType=\"image/gif\"/>"
            "<Override PartName=\"/word/document.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
            "<Override PartName=\"/word/styles.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
            "<Override PartName=\"/word/numbering.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
            "<Override PartName=\"/word/settings.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>")
            + (hasFootnotes ? QStringLiteral(
                   "<Override PartName=\"/word/footnotes.xml\" "
                   "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml\"/>")
                            : QString())
            + QStringLiteral("<Override PartName=\"/docProps/core.xml\" "
                             "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                             "</Types>"));
    add(QStringLiteral("_rels/.rels"),
        packageRelationships
            + QStringLiteral("<Relationship Id=\"rId1\" "
                             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                             "officeDocument\" Target=\"word/document.xml\"/>"
                             "<Relationship Id=\"rId2\" "
                             "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                             "core-properties\" Target=\"docProps/core.xml\"/>"
                             "</Relationships>"));
    // Only the title is recorded; a document without one takes the fallback, which for a file is
    // its base name.
    add(QStringLiteral("docProps/core.xml"),
        QStringLiteral("<cp:coreProperties"
                       " xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
                       " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
                       " xmlns:dcterms=\"http://purl.org/dc/terms/\""
                       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>")
            + xmlEscaped(document.title.value_or(fallbackTitle)) + QStringLiteral("</dc:title></cp:coreProperties>"));
    // Reads the relationships that links and pictures of the body have registered, so it has to
    // follow the last partsBlock call.
    add(QStringLiteral("word/_rels/document.xml.rels"),
        packageRelationships + documentPartRelationships(hasFootnotes) + QStringLiteral("</Relationships>"));
    // Sends the closing tags appended above. With a sink this is the final piece, and the part
    // pushed below has no bytes.
    emitBody();
    m_body = QString();
    out.push_back({QStringLiteral("word/document.xml"), std::exchange(m_documentXml, {})});
    addWhole(QStringLiteral("word/styles.xml"), styles());
    // The ordered lists met in the body and the footnotes have each added an instance by now;
    // built earlier, the part would lack numbers that paragraphs refer to.
    addWhole(QStringLiteral("word/numbering.xml"), numbering(m_numberingInstances));
    add(QStringLiteral("word/settings.xml"),
        QStringLiteral("<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:defaultTabStop w:val=\"720\"/><w:characterSpacingControl w:val=\"doNotCompress\"/>")
            + (hasFootnotes
                   ? QStringLiteral("<w:footnotePr><w:footnote w:id=\"-1\"/><w:footnote w:id=\"0\"/></w:footnotePr>")
                   : QString())
            + QStringLiteral("<w:compat><w:compatSetting w:name=\"compatibilityMode\" "
                             "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat>"
                             "</w:settings>"));
    if (hasFootnotes) {
        // Footnotes have their own relationships part, since an r:id is looked up in the part that
        // uses it and not in the document's.
        out.push_back({QStringLiteral("word/footnotes.xml"), footnotes(std::exchange(m_footnoteParts, {}))});
        add(QStringLiteral("word/_rels/footnotes.xml.rels"),
            packageRelationships + m_footnoteRelationships.join(QString()) + QStringLiteral("</Relationships>"));
    }
    for (const auto &[name, bytes] : m_media)
        out.push_back({u"word/media/" + name, bytes});
    return out;
}

// Converts a whole document to a file and returns the path that publishing gives. Callers that
// produce blocks one at a time use beginFile, partsBlock and finishFile themselves.
QString MarkdownDocx::write(const MarkdownDocument &document, const QString &destination, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    beginFile(document.title, destination, cancel);
    for (const MarkdownBlock &b : document.blocks)
        partsBlock(b);
    return finishFile(document);
}

namespace {

// Runs a write into a package; the archive's refusal (a failed write, a size past the format)
// is the destination's.
template <typename Write> void writing(const QString &destination, Write write)
{
    // Only the archive's refusal is translated; other exceptions, such as a cancellation, pass
    // through unchanged.
    try {
        write();
    } catch (const ZipWriter::Refused &) {
        throw EditableImageError::unwritable(destination);
    }
}

} // namespace

// Leaves the archive with the "word/document.xml" entry open, and partsBlock fills it from then
// on. The other parts wait for finishFile, since their content depends on the body.
void MarkdownDocx::beginFile(const std::optional<QString> &title, const QString &destination, const CancelToken &cancel,
                             const ZipWriter::Options &options)
{
    m_destination = destination;
    m_cancel = cancel;
    // The output goes to a partial file first and takes its final place in finishFile. It has to
    // exist before the archive, which writes through its descriptor.
    m_partial.emplace(destination, QFileInfo(destination).suffix());
    writing(m_destination, [&] {
        m_archive.emplace(m_partial->fd(), cancel, options);
        m_archive->begin(QStringLiteral("word/document.xml"), ZipWriter::Method::Deflated);
    });
    // The sink captures this object, so the object must stay where it is until finishFile or
    // abandonFile.
    beginParts(title, [this](const QByteArray &piece) { writing(m_destination, [&] { m_archive->append(piece); }); });
}

// finishParts must run before the entry is ended, because it still sends the last piece of the
// body through the sink.
QString MarkdownDocx::finishFile(const MarkdownDocument &document)
{
    std::vector<Part> rest = finishParts(document, QFileInfo(m_destination).completeBaseName());
    writing(m_destination, [&] {
        m_archive->end();
        std::vector<ZipWriter::Entry> entries;
        for (Part &part : rest) {
            // The body is in the archive already; the part of that name in the list is empty here,
            // and adding it would create a second entry.
            if (part.path != u"word/document.xml")
                entries.push_back({std::move(part.path), std::move(part.bytes)});
        }
        rest.clear();
        m_archive->add(entries);
        m_archive->finish();
    });
    // The archive goes before publishing, so nothing refers to the partial file's descriptor when
    // the file moves into place.
    m_archive.reset();
    // A last chance to stop before the destination is touched; publish() takes the token as well.
    throwIfCancelled(m_cancel);
    const QString published = m_partial->publish(m_cancel);
    m_partial.reset();
    return published;
}

// Ends a started file without publishing it. The archive is dropped first because it uses the
// partial file's descriptor.
void MarkdownDocx::abandonFile()
{
    m_archive.reset();
    m_partial.reset();
}

// Ids 1 to 4 belong to the fixed parts, so the counter in relationship() has to start beyond them.
// Id 4 goes unused when there are no footnotes.
QString MarkdownDocx::documentPartRelationships(bool hasFootnotes) const
{
    QString out;
    auto fixed = [&](int id, const char *type, const char *target) {
        out += u"<Relationship Id=\"rId" + number(id) + u"\" Type=\"" + relationshipBase + QLatin1String(type)
               + u"\" Target=\"" + QLatin1String(target) + u"\"/>";
    };
    fixed(1, "styles", "styles.xml");
    fixed(2, "numbering", "numbering.xml");
    fixed(3, "settings", "settings.xml");
    if (hasFootnotes)
        fixed(4, "footnotes", "footnotes.xml");
    out += m_documentRelationships.join(QString());
    return out;
}

// Returns the id for a target and registers it on first use. The key also holds the part, the type
// and the mode: a link used twice in the body yields one id, while the same link in a footnote
// gets another, because each part needs its own entry. Ids come from one counter, so they do not
// repeat between the two parts.
QString MarkdownDocx::relationship(const QString &type, const QString &target, bool external)
{
    // One relationship a target: links to the same address share it.
    QString key = (m_inFootnote ? u"f " : u"d ") + type + (external ? u" x " : u" - ") + target;
    if (const auto found = m_relationshipIds.constFind(key); found != m_relationshipIds.constEnd())
        return *found;
    const QString id = u"rId" + number(m_nextRelationship++);
    m_relationshipIds.insert(std::move(key), id);
    const QString element = u"<Relationship Id=\"" + id + u"\" Type=\"" + relationshipBase + type + u"\" Target=\""
                            + xmlEscaped(target) + u'"'
                            + (external ? QStringLiteral(" TargetMode=\"External\"") : QString()) + u"/>";
    (m_inFootnote ? m_footnoteRelationships : m_documentRelationships).append(element);
    return id;
}

// Blocks

void MarkdownDocx::paragraph(QString &out, const QString &content, const Context &c,
                             const std::optional<QString> &style, const std::optional<Numbering> &numbering,
                             const QString &justification)
{
    // Word's schema fixes the order of these children: style, numbering, indent, justification. A
    // new property has to be inserted at its place in that order.
    QString properties;
    // A style passed in wins over the one of the context; with neither, the paragraph falls back
    // to the default style.
    if (const std::optional<QString> &applied = style ? style : c.style)
        properties += u"<w:pStyle w:val=\"" + *applied + u"\"/>";
    if (numbering)
        properties += u"<w:numPr><w:ilvl w:val=\"" + number(numbering->level) + u"\"/><w:numId w:val=\""
                      + number(numbering->id) + u"\"/></w:numPr>";
    // The hanging indent pulls the marker back by 360 twips. In a top-level list, where c.indent
    // is 360, the marker stands at 0 and the text at 360.
    if (numbering)
        properties += u"<w:ind w:left=\"" + number(c.indent) + u"\" w:hanging=\"360\"/>";
    else if (c.indent >= 1)
        properties += u"<w:ind w:left=\"" + number(c.indent) + u"\"/>";
    if (!justification.isEmpty())
        properties += u"<w:jc w:val=\"" + justification + u"\"/>";
    out += u"<w:p>";
    if (!properties.isEmpty())
        put(out, u"<w:pPr>", properties, u"</w:pPr>");
    // The prefix goes after the properties, which must come first in a paragraph, and is cleared
    // so that only the first paragraph of a note carries it.
    if (m_pendingPrefix) {
        out += *m_pendingPrefix;
        m_pendingPrefix.reset();
    }
    out += content;
    out += u"</w:p>";
}

void MarkdownDocx::blocks(QString &out, const MarkdownBlocks &blocks, const Context &c)
{
    for (const MarkdownBlock &b : blocks)
        block(out, b, c);
}

// Writes one block with the indent, style and list level of its surroundings. Content is built in
// a local string first, because paragraph() has to put the properties and a pending prefix before
// it.
void MarkdownDocx::block(QString &out, const MarkdownBlock &b, const Context &c)
{
    using Kind = MarkdownBlock::Kind;
    switch (b.kind) {
    case Kind::heading: {
        // Levels outside the six heading styles are pulled in: 0 becomes 1 and 9 becomes 6.
        const int level = std::clamp(b.level, 1, 6);
        // The start and end elements are paired by this number, which must be unique in the
        // document; the name is what links refer to.
        const qint64 bookmark = m_nextBookmarkID++;
        QString content =
            u"<w:bookmarkStart w:id=\"" + number(bookmark) + u"\" w:name=\"" + xmlEscaped(bookmarkName(b.id)) + u"\"/>";
        runs(content, b.content, {});
        content += u"<w:bookmarkEnd w:id=\"" + number(bookmark) + u"\"/>";
        paragraph(out, content, c, u"Heading" + number(level), std::nullopt, {});
        break;
    }
    case Kind::paragraph:
        if (isLonePicture(b)) {
            const MarkdownInline &picture = b.content.front();
            QString content;
            image(content, picture.source(), picture.alt());
            paragraph(out, content, c, QStringLiteral("Figure"), std::nullopt, {});
            // The alt text doubles as the caption. It is checked as plain text, so markup without
            // any words gives no caption paragraph.
            if (!MarkdownInline::plainText(picture.alt()).isEmpty()) {
                QString caption;
                runs(caption, picture.alt(), {});
                paragraph(out, caption, c, QStringLiteral("ImageCaption"), std::nullopt, {});
            }
        } else {
            QString content;
            runs(content, b.content, {});
            paragraph(out, content, c, c.style, std::nullopt, {});
        }
        break;
    case Kind::code: {
        // Tabs become four spaces so that run() does not turn them into tab stops. Line feeds stay
        // and become breaks, which keeps the whole code block in one paragraph.
        QString text = b.text;
        text.replace(u'\t', QStringLiteral("    "));
        QString content;
        RunFormat verbatim;
        verbatim.style = QStringLiteral("VerbatimChar");
        run(content, text, verbatim);
        paragraph(out, content, c, QStringLiteral("SourceCode"), std::nullopt, {});
        break;
    }
    case Kind::math: {
        QString content;
        RunFormat math;
        math.italic = true;
        math.font = QStringLiteral("Cambria Math");
        run(content, MarkdownMath::unicode(b.text), math);
        paragraph(out, content, c, c.style, std::nullopt, QStringLiteral("center"));
        break;
    }
    case Kind::quote: {
        // The indent adds up through nesting: a quote inside a quote stands at 720. The list level
        // passes through, so a list in a quote inside a list still counts as nested.
        Context inner{c.indent + 360, QStringLiteral("BlockText"), c.listLevel};
        blocks(out, b.children, inner);
        break;
    }
    case Kind::list:
        list(out, b.list, c);
        break;
    case Kind::table:
        table(out, b.table, c);
        break;
    case Kind::definitions:
        for (const MarkdownDefinition &entry : b.definitions) {
            QString term;
            runs(term, entry.term, {});
            paragraph(out, term, c, QStringLiteral("DefinitionTerm"), std::nullopt, {});
            for (const MarkdownBlocks &definition : entry.definitions) {
                // A definition made of a single block is set tight; longer ones keep the
                // surrounding style and its spacing.
                Context inner{c.indent + 720,
                              definition.size() == 1 ? std::optional<QString>(QStringLiteral("Compact")) : c.style,
                              c.listLevel};
                blocks(out, definition, inner);
            }
        }
        break;
    case Kind::lines: {
        QString content;
        for (std::size_t i = 0; i < b.lines.size(); ++i) {
            // Breaks go between lines only, so the paragraph does not end with an empty line.
            if (i > 0)
                content += u"<w:r><w:br/></w:r>";
            for (const MarkdownInline &item : b.lines[i])
                inline_(content, item, {});
        }
        paragraph(out, content, c, c.style, std::nullopt, {});
        break;
    }
    case Kind::rule:
        paragraph(out, {}, c, QStringLiteral("HorizontalRule"), std::nullopt, {});
        break;
    }
}

void MarkdownDocx::list(QString &out, const MarkdownList &l, const Context &c)
{
    // Word has nine list levels, 0 to 8. A listLevel of -1 gives level 0, and lists nested deeper
    // than the ninth share level 8, though their indent keeps growing.
    const int level = std::min(c.listLevel + 1, 8);
    // Bulleted lists share instance 1. Each ordered list takes a new one, since lists with the
    // same instance would continue each other's count; a list starting at 5 gets a start override
    // of 5 at its own level.
    qint64 id = 1;
    if (l.ordered) {
        id = m_nextNumberingID++;
        m_numberingInstances.append(
            u"<w:num w:numId=\"" + number(id) + u"\"><w:abstractNumId w:val=\"2\"/><w:lvlOverride w:ilvl=\""
            + number(level) + u"\"><w:startOverride w:val=\"" + number(l.start) + u"\"/></w:lvlOverride></w:num>");
    }
    // A loose list inside a tight one drops the inherited "Compact", which would squeeze its
    // items; other styles, such as that of a footnote, are kept.
    std::optional<QString> style;
    if (l.tight)
        style = QStringLiteral("Compact");
    else if (c.style != QStringLiteral("Compact"))
        style = c.style;
    const Context inner{c.indent + 360, style, level};
    for (const MarkdownBlocks &item : l.items) {
        QString content;
        std::size_t first = 0;
        // A leading paragraph shares the line with the marker. If the item is empty or starts with
        // something else, such as code or a lone picture, an empty numbered paragraph carries the
        // marker and the blocks follow below.
        if (!item.empty() && item.front().kind == MarkdownBlock::Kind::paragraph && !isLonePicture(item.front())) {
            runs(content, item.front().content, {});
            first = 1;
        }
        paragraph(out, content, inner, std::nullopt, Numbering{id, level}, {});
        // The remaining blocks get no numbering, only the indent, so they line up with the item's
        // text without a second marker.
        for (std::size_t i = first; i < item.size(); ++i)
            block(out, item[i], inner);
    }
}

void MarkdownDocx::table(QString &out, const MarkdownTable &t, const Context &c)
{
    if (t.caption) {
        QString caption;
        runs(caption, *t.caption, {});
        paragraph(out, caption, c, QStringLiteral("TableCaption"), std::nullopt, {});
    }
    // The alignments set the number of columns. Shorter rows are filled with empty cells, and
    // cells beyond the count are not written.
    const std::size_t k = t.alignments.size();
    // In twips. Deep nesting can bring this to zero or below, which is why the measuring below
    // works with at least 800.
    const qint64 available = 9360 - c.indent;
    std::vector<double> fractions;
    if (t.widths) {
        for (std::size_t j = 0; j < k; ++j)
            fractions.push_back(j < t.widths->size() ? (*t.widths)[j] : 0.0);
    } else if (k > 0) {
        // Sized by content, as in the rich text: widths from Calibri's cells at 11 points with
        // 108-twip cell margins, measured in the rich text's fonts (which run wider).
        MarkdownTableWidths::Measure measure;
        // Twips to points: the full width of 9360 is 468 points. A measured column of 117 points
        // is then a fraction of 0.25, or 2340 twips in the grid.
        measure.available = double(std::max<qint64>(available, 800)) / 20;
        measure.size = 11;
        measure.padding = 2 * 108 / 20.0;
        measure.fit = true;
        for (const qreal width : MarkdownTableWidths::columns(t, measure))
            fractions.push_back(width / measure.available);
    } else {
        // Without columns the grid still gets one entry across the full width.
        fractions.assign(1, 1.0);
    }
    std::vector<qint64> grid;
    for (double fraction : fractions) {
        const double width = fraction * double(available);
        // Converting NaN, infinity or a value beyond the range of qint64 is undefined in C++,
        // hence the check and the clamp. Fractions of a twip are cut: 0.333 * 9360 = 3116.88 gives
        // 3116.
        grid.push_back(std::isfinite(width) ? qint64(std::clamp(width, -1e12, 1e12)) : 0);
    }

    out += u"<w:tbl><w:tblPr><w:tblStyle w:val=\"Table\"/>";
    // Given widths fix the table at the available width; otherwise Word may size it by its
    // content, and it is centred.
    if (t.widths)
        put(out, u"<w:tblW w:w=\"", number(available), u"\" w:type=\"dxa\"/>");
    else
        out += u"<w:tblW w:w=\"0\" w:type=\"auto\"/><w:jc w:val=\"center\"/>";
    if (c.indent >= 1)
        put(out, u"<w:tblInd w:w=\"", number(c.indent), u"\" w:type=\"dxa\"/>");
    out += u"<w:tblLook w:val=\"0020\" w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"0\" w:lastColumn=\"0\" "
           u"w:noHBand=\"0\" "
           u"w:noVBand=\"0\"/></w:tblPr><w:tblGrid>";
    for (qint64 width : grid)
        put(out, u"<w:gridCol w:w=\"", number(width), u"\"/>");
    out += u"</w:tblGrid>";

    auto row = [&](const std::vector<MarkdownInlines> &cells, bool header) {
        // A header row is marked so that Word repeats it at the top of each page the table
        // reaches.
        out += header ? u"<w:tr><w:trPr><w:tblHeader/></w:trPr>" : u"<w:tr>";
        for (std::size_t j = 0; j < k; ++j) {
            out += u"<w:tc><w:tcPr>";
            put(out, u"<w:tcW w:w=\"", number(j < grid.size() ? grid[j] : 0), u"\" w:type=\"dxa\"/>");
            if (header)
                out += u"<w:tcBorders><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"0\" "
                       u"w:color=\"auto\"/></w:tcBorders>";
            out += u"</w:tcPr>";
            QString content;
            if (j < cells.size()) {
                RunFormat format;
                format.bold = header;
                runs(content, cells[j], format);
            }
            QString justification;
            if (t.alignments[j] == MarkdownAlignment::center)
                justification = QStringLiteral("center");
            else if (t.alignments[j] == MarkdownAlignment::right)
                justification = QStringLiteral("right");
            // Word requires a paragraph in a cell, so one is written even for empty content. The
            // fresh context keeps the indent of a surrounding list or quote from being applied
            // again inside the cell.
            paragraph(out, content, Context{0, std::nullopt, -1}, QStringLiteral("Compact"), std::nullopt,
                      justification);
            out += u"</w:tc>";
        }
        out += u"</w:tr>";
    };
    // A header whose cells are all empty is left out, so the table does not begin with a blank
    // ruled row.
    if (t.header
        && std::any_of(t.header->begin(), t.header->end(), [](const MarkdownInlines &cell) { return !cell.empty(); }))
        row(*t.header, true);
    for (const auto &cells : t.rows)
        row(cells, false);
    // A small paragraph of 6 points (sizes are in half points) separates the table from what
    // follows; Word would join two adjacent tables into one. It is written directly, so it cannot
    // use up a pending footnote mark.
    out += u"</w:tbl><w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"80\"/><w:rPr><w:sz "
           u"w:val=\"12\"/></w:rPr></w:pPr></w:p>";
}

// Runs

void MarkdownDocx::runs(QString &out, const MarkdownInlines &inlines, const RunFormat &format)
{
    // Neighbouring texts and soft breaks share one run.
    QString text;
    for (const MarkdownInline &item : inlines) {
        if (item.kind == MarkdownInline::Kind::text) {
            text += item.text;
            continue;
        }
        if (item.kind == MarkdownInline::Kind::softBreak) {
            text += u' ';
            continue;
        }
        // Collected text has to go out before the next item to keep the order. For "a", a soft
        // break, "b" and an image, one run "a b" comes first and then the picture.
        if (!text.isEmpty()) {
            run(out, text, format);
            text.truncate(0);
        }
        inline_(out, item, format);
        // The address comparison limits flushing to content written straight into the body. It
        // also holds for nested calls, since links and emphasis pass the same string on, so a long
        // link can be flushed halfway.
        if (m_spillBody && &out == &m_body && m_body.size() >= (1 << 17))
            emitBody();
    }
    if (!text.isEmpty())
        run(out, text, format);
}

// Writes one inline; containers copy the format, change it and go back through runs(), so nested
// emphasis adds up. Text and soft breaks arrive here only from line blocks, as runs() handles its
// own.
void MarkdownDocx::inline_(QString &out, const MarkdownInline &i, const RunFormat &f)
{
    using Kind = MarkdownInline::Kind;
    switch (i.kind) {
    case Kind::text:
        run(out, i.text, f);
        break;
    case Kind::emphasis: {
        RunFormat inner = f;
        inner.italic = true;
        runs(out, i.children, inner);
        break;
    }
    case Kind::strong: {
        RunFormat inner = f;
        inner.bold = true;
        runs(out, i.children, inner);
        break;
    }
    case Kind::strikethrough: {
        RunFormat inner = f;
        inner.strike = true;
        runs(out, i.children, inner);
        break;
    }
    case Kind::code: {
        // The code style replaces the one in force, so code within a link does not take the link's
        // style; bold, italic and strikethrough remain.
        RunFormat code{f.bold, f.italic, f.strike, QStringLiteral("VerbatimChar"), f.font};
        run(out, i.text, code);
        break;
    }
    case Kind::math: {
        RunFormat math{f.bold, true, f.strike, f.style, QStringLiteral("Cambria Math")};
        run(out, MarkdownMath::unicode(i.text), math);
        break;
    }
    case Kind::link: {
        RunFormat linked = f;
        // An existing character style is kept, because a run can have only one.
        if (linked.style.isEmpty())
            linked.style = QStringLiteral("Hyperlink");
        const QString &target = i.url();
        // A link within the document refers to a heading's bookmark by name and needs no
        // relationship. The name is cut and escaped exactly as for the heading.
        if (target.startsWith(u'#')) {
            put(out, u"<w:hyperlink w:anchor=\"", xmlEscaped(bookmarkName(target.mid(1))), u"\">");
            runs(out, i.content(), linked);
            out += u"</w:hyperlink>";
        } else if (!MarkdownHTML::isSafe(target)) {
            // A target that isSafe() turns down keeps its text in the surrounding format, without
            // a link or the link style.
            runs(out, i.content(), f);
        } else {
            const QString id = relationship(QStringLiteral("hyperlink"), target, true);
            put(out, u"<w:hyperlink r:id=\"", id, u"\" w:history=\"1\">");
            runs(out, i.content(), linked);
            out += u"</w:hyperlink>";
        }
        break;
    }
    case Kind::image:
        image(out, i.source(), i.alt());
        break;
    case Kind::footnote:
        // The number must be the note's position counted from 1, which is the id finishParts gives
        // it.
        out += u"<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference w:id=\""
               + number(i.number) + u"\"/></w:r>";
        break;
    case Kind::lineBreak:
        out += u"<w:r><w:br/></w:r>";
        break;
    case Kind::softBreak:
        run(out, QStringLiteral(" "), f);
        break;
    }
}

void MarkdownDocx::run(QString &out, const QString &text, const RunFormat &f)
{
    out += u"<w:r>";
    // The order of the children below follows Word's schema: style, fonts, bold, italic,
    // strikethrough. Style and font names are written unescaped, so they must be fit for an
    // attribute as they are.
    if (!f.style.isEmpty() || !f.font.isEmpty() || f.bold || f.italic || f.strike) {
        out += u"<w:rPr>";
        if (!f.style.isEmpty())
            put(out, u"<w:rStyle w:val=\"", f.style, u"\"/>");
        if (!f.font.isEmpty())
            put(out, u"<w:rFonts w:ascii=\"", f.font, u"\" w:hAnsi=\"", f.font, u"\" w:cs=\"", f.font, u"\"/>");
        if (f.bold)
            out += u"<w:b/><w:bCs/>";
        if (f.italic)
            out += u"<w:i/><w:iCs/>";
        if (f.strike)
            out += u"<w:strike/>";
        out += u"</w:rPr>";
    }
    // One pass over the text: a line feed is a break, a tab a tab stop, each searched for only
    // up to the next of either (a search to the end of a long run per line is quadratic).
    const QStringView view(text);
    qsizetype pieceStart = 0;
    // The loop runs one step past the last character to write the final piece. "a\tb" gives the
    // text "a", a tab and the text "b"; empty text gives one empty text element.
    for (qsizetype i = 0;; ++i) {
        const bool atEnd = i == view.size();
        if (!atEnd && view[i] != u'\n' && view[i] != u'\t')
            continue;
        out += u"<w:t xml:space=\"preserve\">";
        appendXmlEscaped(out, view.sliced(pieceStart, i - pieceStart));
        out += u"</w:t>";
        if (atEnd)
            break;
        out += view[i] == u'\n' ? QStringView(u"<w:br/>") : QStringView(u"<w:tab/>");
        pieceStart = i + 1;
    }
    out += u"</w:r>";
}

// Pictures

void MarkdownDocx::image(QString &out, const QString &reference, const MarkdownInlines &alt)
{
    const QString description = MarkdownInline::plainText(alt);
    std::optional<Embeddable> picture;
    // Footnotes do not embed pictures. Together with a reference that is not a local file, or a
    // file that cannot be used, they leave picture empty and lead to the text below.
    if (!m_inFootnote) {
        if (const auto path = MarkdownImages::localURL(reference, m_baseURL))
            picture = embeddable(*path);
    }
    if (!picture) {
        RunFormat italic;
        italic.italic = true;
        run(out, u'[' + (description.isEmpty() ? QStringLiteral("image") : description) + u']', italic);
        return;
    }
    // The name comes from the number of pictures so far, so a file used twice is stored twice and
    // no two entries in the package collide.
    const QString name = u"image" + number(qint64(m_media.size()) + 1) + u'.' + picture->extension;
    m_media.emplace_back(name, picture->bytes);
    const QString id = relationship(QStringLiteral("image"), u"media/" + name, false);
    // Limits are 6.5 by 8 inches at 914400 units to the inch, and smaller pictures are not
    // enlarged. 1920 by 1080 pixels at 96 dpi are 18288000 by 10287000; the width decides with a
    // scale of 0.325, giving 5943600 by 3343275.
    const double scale = std::min({1.0, 5943600.0 / double(picture->width), 7315200.0 / double(picture->height)});
    // Cut toward zero, after forgiving the rounding noise of the scale.
    const qint64 cx = qint64(double(picture->width) * scale + 1e-6);
    const qint64 cy = qint64(double(picture->height) * scale + 1e-6);
    const qint64 d = m_nextDrawingID++;
    out += u"<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + number(cx)
           + u"\" cy=\"" + number(cy) + u"\"/><wp:docPr id=\"" + number(d) + u"\" name=\"Picture " + number(d)
           + u"\" descr=\"" + xmlEscaped(description)
           + u"\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
             u"<pic:nvPicPr><pic:cNvPr id=\""
           + number(d) + u"\" name=\"" + name + u"\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\""
           + id
           + u"\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext "
             u"cx=\""
           + number(cx) + u"\" cy=\"" + number(cy)
           + u"\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
             u"</a:graphic></wp:inline></w:drawing></w:r>";
}

// Loads a picture and works out its natural size, or returns nothing if it cannot be read,
// measured or converted.
std::optional<MarkdownDocx::Embeddable> MarkdownDocx::embeddable(const QString &path)
{
    const auto file = MarkdownImages::load(path);
    if (!file)
        return std::nullopt;
    // The horizontal resolution serves both directions, with 96 dpi where the file gives none. At
    // 300 dpi, 300 pixels are 914400 units, one inch.
    const double dpi = file->dpiX > 0 ? file->dpiX : 96.0;
    const double emuPerPixel = 914400.0 / dpi;
    Embeddable out;
    out.width = qint64(file->pixels.width() * emuPerPixel);
    out.height = qint64(file->pixels.height() * emuPerPixel);
    // image() divides by both sizes, so zero must not get through.
    if (out.width <= 0 || out.height <= 0)
        return std::nullopt;
    // These formats keep their original bytes and are not compressed a second time; the format
    // name doubles as the file extension.
    if (file->format == "png" || file->format == "jpeg" || file->format == "gif") {
        out.bytes = file->bytes;
        out.extension = QString::fromLatin1(file->format);
        return out;
    }
    QByteArray bytes = file->bytes;
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    // Other formats are decoded and stored as PNG. The size computed above still applies, since it
    // comes from the loaded pixels and resolution.
    QImageReader reader(&input);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    QBuffer output(&out.bytes);
    output.open(QIODevice::WriteOnly);
    if (!image.save(&output, "PNG"))
        return std::nullopt;
    out.extension = QStringLiteral("png");
    return out;
}

} // namespace tovi
