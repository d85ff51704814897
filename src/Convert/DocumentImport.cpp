/*
 * Loads a document of any supported kind into a QTextDocument sized to the text area of a page.
 * read() lets readerFor() choose by the first bytes and then the extension; plain text and HTML
 * are decoded and loaded directly, while office documents are first exported by LibreOffice as
 * HTML with embedded pictures. Both HTML ways end in fromHtml(), which sets the resource policy,
 * font and base address before parsing, and afterwards turns list markers into ordinary text. The
 * RichTextFormat properties left on blocks and lists record what those markers were.
 */
#include "Convert/DocumentImport.h"

#include "Convert/FontTable.h"
#include "Convert/LibreOffice.h"
#include "Convert/PackageZip.h"
#include "Convert/RichTextFormat.h"
#include "Convert/TextDecoding.h"
#include "Convert/TextPDF.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FileReading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>

#include <filesystem>

#include <sys/stat.h>

namespace tovi::DocumentImport {

namespace {

// Larger sources are refused as unreadable rather than exhausting memory.
constexpr qint64 maximumSourceBytes = 512LL << 20;
constexpr qint64 maximumResourceBytes = 64LL << 20;
// Enough for the signatures and for an HTML start after a little white space; when the tag begins
// later than this, the extension decides.
constexpr qint64 sniffBytes = 512;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool isRegularFile(const QString &path)
{
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Nothing is returned for a missing, special, failing or oversized file alike, so callers choose
// the error. An empty file is a success with an empty array, and one of exactly `cap` bytes is
// accepted.
std::optional<QByteArray> readCapped(const QString &path, qint64 cap)
{
    if (!isRegularFile(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = readAtMost(file, cap);
    if (file.error() != QFileDevice::NoError || bytes.size() > cap)
        return std::nullopt;
    return bytes;
}

// A document whose resources come from regular local files and data: URLs only:
// never a device, a pipe or the network.
class ImportedDocument final : public QTextDocument
{
public:
    // Only data: URLs: what LibreOffice exported with its pictures embedded,
    // where a file name can only be a link the document made to the outside.
    bool embeddedOnly = false;

protected:
    // Called by Qt while it parses or lays out the document. An empty variant means the resource
    // is absent, so a refused picture or style sheet does not stop the import.
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource)
            return {};
        // Tested before `embeddedOnly`, as embedded data is allowed under both policies.
        if (name.scheme() == u"data")
            return dataUrl(name);
        if (embeddedOnly)
            return {};
        QUrl url = name;
        if (url.isRelative())
            url = baseUrl().resolved(url);
        if (!url.isLocalFile())
            return {};
        const auto bytes = readCapped(url.toLocalFile(), maximumResourceBytes);
        if (!bytes)
            return {};
        if (type == QTextDocument::StyleSheetResource)
            return TextDecoding::decode(*bytes).value_or(QString());
        return *bytes;
    }

private:
    static QVariant dataUrl(const QUrl &url)
    {
        // The path is kept encoded so that percent escapes are resolved once, below, and an
        // escaped comma is not taken for the separator. For `data:text/css,a%7B%7D` the header is
        // `text/css` and the payload `a{}`.
        const QString path = url.path(QUrl::FullyEncoded);
        const qsizetype comma = path.indexOf(u',');
        // The limit counts encoded characters, hence the doubling: 64 MiB of data takes about 85
        // Mi characters in base64, which fits in 128 Mi.
        if (comma < 0 || path.size() > maximumResourceBytes * 2)
            return {};
        const QString header = path.left(comma);
        const QByteArray payload = QByteArray::fromPercentEncoding(path.mid(comma + 1).toLatin1());
        if (header.endsWith(QStringLiteral(";base64"), Qt::CaseInsensitive)) {
            auto decoded = QByteArray::fromBase64Encoding(payload);
            if (!decoded)
                return {};
            return *decoded;
        }
        return payload;
    }
};

void prepare(QTextDocument &document, const QFont &font)
{
    document.setDefaultFont(font);
    // Nobody undoes an import, and without this the edits that insert list markers would be
    // recorded. The margin is zero because the page size set below is already the text area alone.
    document.setUndoRedoEnabled(false);
    document.setDocumentMargin(0);
    document.setPageSize(QSizeF(TextPage::textWidth, TextPage::textHeight));
}

bool startsWithIgnoringCase(QByteArrayView bytes, QByteArrayView prefix)
{
    // The length test must come first, since first() requires at least that many bytes.
    return bytes.size() >= prefix.size() && bytes.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

bool looksLikeHtml(QByteArray head)
{
    // The mark goes before trimming because trimmed() does not count it as white space and would
    // stop at it.
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    head = head.trimmed();
    return startsWithIgnoringCase(head, "<!doctype html") || startsWithIgnoringCase(head, "<html");
}

// The marker of a list item as text: "1.", "b.", "iv." or a bullet.
QString markerText(const QTextList &list, const QTextBlock &block)
{
    switch (list.format().style()) {
    case QTextListFormat::ListCircle:
        return QStringLiteral("◦");
    case QTextListFormat::ListSquare:
        return QStringLiteral("▪");
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman: {
        const QString text = list.itemText(block);
        // itemText() gives the number in the list's own style. When it is empty the zero-based
        // item number is used instead, so the third item gets "3.".
        return text.isEmpty() ? QString::number(list.itemNumber(block) + 1) + u'.' : text;
    }
    default:
        return QStringLiteral("•");
    }
}

} // namespace

QFont plainTextFont()
{
    return FontTable::font(QStringLiteral("HelveticaNeue"), 12);
}

// Content outranks the extension: a letter.txt that begins with `{\rtf` goes to LibreOffice. A
// file that cannot be opened leaves `head` empty and is judged by its name, so the failure shows
// up later, when the chosen reader opens it.
Reader readerFor(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return Reader::libreOffice;
    QByteArray head;
    QFile file(path);
    if (isRegularFile(path) && file.open(QIODevice::ReadOnly))
        head = file.read(sniffBytes);
    if (head.startsWith("{\\rtf") || head.startsWith("PK\x03\x04")
        || head.startsWith(QByteArrayView("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
        return Reader::libreOffice;
    const QString extension = info.suffix().toLower();
    static const QStringList htmlExtensions{QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("xhtml"),
                                            QStringLiteral("xht")};
    if (htmlExtensions.contains(extension) || looksLikeHtml(head))
        return Reader::html;
    // Reached when the first bytes settled nothing, as with formats that have no signature tested
    // above.
    static const QStringList officeExtensions{
        QStringLiteral("rtf"), QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("docm"),
        QStringLiteral("dot"), QStringLiteral("dotx"), QStringLiteral("dotm"), QStringLiteral("odt"),
        QStringLiteral("ott"), QStringLiteral("fodt"), QStringLiteral("sxw"),  QStringLiteral("wpd"),
        QStringLiteral("wps"), QStringLiteral("abw"),  QStringLiteral("lwp"),  QStringLiteral("rtfd"),
    };
    if (officeExtensions.contains(extension))
        return Reader::libreOffice;
    return Reader::plainText;
}

std::unique_ptr<QTextDocument> fromPlainText(const QString &text)
{
    auto document = std::make_unique<ImportedDocument>();
    prepare(*document, plainTextFont());
    document->setPlainText(text);
    return document;
}

std::unique_ptr<QTextDocument> fromHtml(const QString &html, const QString &baseFolder, Resources resources)
{
    auto document = std::make_unique<ImportedDocument>();
    document->embeddedOnly = resources == Resources::embeddedOnly;
    prepare(*document, FontTable::font(QStringLiteral("Times-Roman"), 12));
    // The closing slash makes the folder itself the base; without it, resolving a relative name
    // would replace the folder's last part and look in its parent.
    if (!baseFolder.isEmpty())
        document->setBaseUrl(QUrl::fromLocalFile(baseFolder + u'/'));
    document->setHtml(html);
    materializeListMarkers(*document);
    return document;
}

std::optional<QString> decodeHtml(const QByteArray &bytes)
{
    // The declared encoding is used only if the whole text decodes without error. Stateless also
    // makes a sequence cut off at the end an error. A page that claims UTF-8 but holds a lone byte
    // E9 therefore goes on to the general detection below.
    if (const auto encoding = QStringConverter::encodingForHtml(bytes)) {
        // A <meta> charset of UTF-8 can be wrong; refuse to decode lossily then.
        QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (!decoder.hasError())
            return text;
    }
    return TextDecoding::decode(bytes);
}

std::unique_ptr<QTextDocument> read(const QString &source, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    switch (readerFor(source)) {
    case Reader::plainText: {
        const auto bytes = readCapped(source, maximumSourceBytes);
        if (!bytes)
            throw ConversionError::unreadable(source);
        const auto text = TextDecoding::decode(*bytes);
        if (!text)
            throw ConversionError::unreadable(source);
        return fromPlainText(*text);
    }
    case Reader::html: {
        const auto bytes = readCapped(source, maximumSourceBytes);
        if (!bytes)
            throw ConversionError::unreadable(source);
        const auto html = decodeHtml(*bytes);
        if (!html)
            throw ConversionError::unreadable(source);
        return fromHtml(*html, QFileInfo(source).absolutePath());
    }
    case Reader::libreOffice:
        break;
    }
    // An RTFD package keeps its text in TXT.rtf.
    QString input = source;
    if (QFileInfo(source).isDir())
        input = source + QStringLiteral("/TXT.rtf");
    const PackageZip::Workspace workspace(QStringLiteral("import"));
    const QString &folder = workspace.path;
    QString written;
    try {
        written = LibreOffice::convertInto(input, QStringLiteral("html:HTML (StarWriter):EmbedImages"), folder, cancel);
    } catch (const ConversionError &error) {
        // Raised again with the source's path, because the failing path may be the TXT.rtf inside
        // a package. Other kinds of error pass unchanged.
        if (error.kind() == ConversionError::Kind::Unreadable)
            throw ConversionError::unreadable(source);
        throw;
    }
    const auto bytes = readCapped(written, maximumSourceBytes);
    if (!bytes)
        throw ConversionError::unreadable(source);
    const auto html = decodeHtml(*bytes);
    if (!html)
        throw ConversionError::unreadable(source);
    throwIfCancelled(cancel);
    // The pictures are inside the HTML as data: URLs, so the document needs no file from the
    // workspace once this returns.
    return fromHtml(*html, folder, Resources::embeddedOnly);
}

// Replaces the markers Qt would draw with real text, a tab, the label and another tab, set in a
// hanging indent. The lists end with an undefined style, which stops Qt from drawing a second
// marker and makes another call skip them.
void materializeListMarkers(QTextDocument &document)
{
    using RichTextFormat::Marker;
    const qreal u = TextPage::qtUnitsPerPoint();
    // Collect first: inserting text while walking would confuse the item numbers.
    struct Item
    {
        QTextBlock block;
        QString label;
    };
    std::vector<Item> items;
    QList<QTextList *> lists;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextList *list = block.textList();
        if (!list || list->format().style() == QTextListFormat::ListStyleUndefined)
            continue;
        items.push_back({block, markerText(*list, block)});
        if (!lists.contains(list))
            lists.append(list);
    }
    for (const Item &item : items) {
        QTextList *list = item.block.textList();
        const QTextListFormat listFormat = list->format();
        // Qt counts the outermost list as indent 1, which is depth 0 here; the maximum covers
        // lists with indent 0.
        const int depth = std::max(0, listFormat.indent() - 1);
        const bool ordered = listFormat.style() != QTextListFormat::ListDisc
                             && listFormat.style() != QTextListFormat::ListCircle
                             && listFormat.style() != QTextListFormat::ListSquare;
        const qreal markerIndent = 18.0 * depth;
        // Widths are in points. For "12." at depth 1 the indent is 18, the width 3 × 7.2 = 21.6,
        // the marker's tab 39.6 and the text starts at 47.6. A bullet at depth 0 gives 0, 12, 12
        // and 20.
        const qreal markerWidth = ordered ? std::max<qreal>(16, item.label.size() * 7.2) : 12;
        const qreal markerTab = markerIndent + markerWidth;
        const qreal contentIndent = markerTab + 8;

        QTextCursor cursor(item.block);
        QTextBlockFormat format = item.block.blockFormat();
        format.setIndent(0);
        format.setLeftMargin(contentIndent);
        // Pulls the first line back to the left edge, from where the two tabs place the marker and
        // the text; wrapped lines keep the left margin and align with the text. Tab positions are
        // in Qt's units, hence the factor `u`.
        format.setTextIndent(-contentIndent);
        format.setProperty(RichTextFormat::markerIndent, markerIndent);
        // The two extra characters are the tabs around the label: "1." is stored as 4.
        format.setProperty(RichTextFormat::markerLength, int(item.label.size() + 2));
        format.setTabPositions({QTextOption::Tab(markerTab * u, QTextOption::RightTab),
                                QTextOption::Tab(contentIndent * u, QTextOption::LeftTab)});
        cursor.setBlockFormat(format);
        // The marker looks like the first piece of the item's text. An empty item has no fragment
        // to ask, so its block's format is used, as it is for a leading picture, whose format does
        // not suit text.
        QTextCharFormat markerFormat =
            item.block.begin().atEnd() ? item.block.charFormat() : item.block.begin().fragment().charFormat();
        if (markerFormat.isImageFormat())
            markerFormat = item.block.charFormat();
        // An item that begins with a link must not stretch that link, or repeat its anchor name,
        // over the marker.
        markerFormat.setAnchor(false);
        markerFormat.setAnchorHref(QString());
        markerFormat.setAnchorNames({});
        cursor.insertText(u'\t' + item.label + u'\t', markerFormat);
    }
    // Lists change only after all items are done, because the loop above reads depth and style
    // from the list, which its items share.
    for (QTextList *list : lists) {
        QTextListFormat format = list->format();
        using S = QTextListFormat;
        const bool ordered =
            format.style() != S::ListDisc && format.style() != S::ListCircle && format.style() != S::ListSquare;
        // Every ordered style is recorded as decimal; the visible label, such as "iv.", is already
        // in the text.
        const Marker marker = ordered                           ? Marker::decimal
                              : format.style() == S::ListCircle ? Marker::circle
                              : format.style() == S::ListSquare ? Marker::square
                                                                : Marker::disc;
        format.setProperty(RichTextFormat::listMarker, int(marker));
        format.setProperty(RichTextFormat::listStart, 1);
        format.setStyle(QTextListFormat::ListStyleUndefined);
        format.setIndent(0);
        list->setFormat(format);
    }
}

} // namespace tovi::DocumentImport
