/*
 * Turns a text document into another format by picking a route from the source's extension and the
 * target, and, once the plain text and HTML extensions are ruled out, from the reader
 * DocumentImport chooses. convertBuiltIn() names the destination once and passes it down, and the
 * writer at the end of the route returns the path it wrote. Routes that load the text into a
 * QTextDocument meet again in write(), or in printPDF() for pdf. What LibreOffice reads mostly
 * goes through its own exports, made in temporary workspaces, with the import as the other way.
 */
#include "Convert/DocumentConversion.h"

#include "Convert/DocumentImport.h"
#include "Convert/DocumentStructure.h"
#include "Convert/DocxHeadingNumbers.h"
#include "Convert/LibreOffice.h"
#include "Convert/Markdown/MarkdownConversion.h"
#include "Convert/PackageZip.h"
#include "Convert/RichTextDocx.h"
#include "Convert/RtfBullets.h"
#include "Convert/RtfWriter.h"
#include "Convert/TextDecoding.h"
#include "Convert/TextPDF.h"
#include "Convert/WordConversion.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FileReading.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextDocument>

#include <filesystem>

#include <sys/stat.h>

namespace tovi::DocumentConversion {

namespace {

// The limit itself is accepted, since the checks after reading use `>`: 536,870,912 bytes pass and
// one more is refused.
constexpr qint64 maximumSourceBytes = 512LL << 20;

[[noreturn]] void unsupported(OutputFormat target)
{
    throw ConversionError::unsupported(ConversionError::unsupportedPair(tr("document"), Formats::label(target)));
}

bool isHtml(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == u"html" || extension == u"htm";
}

QByteArray readSource(const QString &source)
{
    // The type is tested before opening because opening a named pipe could block until someone
    // writes to it. stat() follows symbolic links, so a link to a regular file is read like the
    // file itself.
    struct stat st;
    if (::stat(QFile::encodeName(source).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        throw ConversionError::unreadable(source);
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(source);
    QByteArray bytes = readAtMost(file, maximumSourceBytes);
    // A read that stops on a device error can still return bytes, so the file's error state is
    // tested as well as the length. An empty file passes both tests and gives an empty array.
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumSourceBytes)
        throw ConversionError::unreadable(source);
    return bytes;
}

QString extensionOf(OutputFormat target)
{
    return Formats::fileExtension(target);
}

// Route B: decoded plain text.
QString plainText(const QString &source, OutputFormat target, const QString &destination, const CancelToken &cancel)
{
    std::optional<QString> text = TextDecoding::decode(readSource(source));
    if (!text)
        throw ConversionError::unreadable(source);
    throwIfCancelled(cancel);
    switch (target) {
    case OutputFormat::pdf:
        return PlainTextPDF::write(*text, destination, cancel);
    // No markup is read or made here: both targets get the decoded text again as UTF-8. A Markdown
    // source with target md also ends here, because convertBuiltIn() keeps that pair from the
    // Markdown converter.
    case OutputFormat::md:
    case OutputFormat::txt:
        return OutputFile::writeNew(destination, extensionOf(target), text->toUtf8());
    case OutputFormat::docx:
    case OutputFormat::rtf:
    case OutputFormat::html: {
        const auto document = DocumentImport::fromPlainText(*text);
        // The document holds its own copy by now, so the decoded string is released before the
        // writer needs memory for its output.
        text.reset();
        return write(*document, target, destination, cancel);
    }
    default:
        unsupported(target);
    }
}

// Text LibreOffice writes as UTF-8 with a byte-order mark; ours has none.
QString libreOfficeText(const QString &source, const QString &destination, const CancelToken &cancel)
{
    const PackageZip::Workspace workspace(QStringLiteral("libreoffice-text"));
    const QString &folder = workspace.path;
    const QString written = LibreOffice::convertInto(source, QStringLiteral("txt:Text (encoded):UTF8"), folder, cancel);
    QFile file(written);
    // The error names the source rather than the export in the workspace, a path the user has
    // never seen.
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(source);
    QByteArray bytes = readAtMost(file, maximumSourceBytes);
    // The mark is removed as three bytes, so the rest of the export is passed on without being
    // decoded and encoded again.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    throwIfCancelled(cancel);
    return OutputFile::writeNew(destination, QStringLiteral("txt"), bytes);
}

// LibreOffice's RTF with list bullets of symbol fonts written as text.
QString libreOfficeRtf(const QString &source, const QString &destination, const CancelToken &cancel)
{
    const PackageZip::Workspace workspace(QStringLiteral("libreoffice-rtf"));
    const QString written =
        LibreOffice::convertInto(source, QStringLiteral("rtf:Rich Text Format"), workspace.path, cancel);
    QFile file(written);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(source);
    const QByteArray read = readAtMost(file, maximumSourceBytes);
    if (file.error() != QFileDevice::NoError || read.size() > maximumSourceBytes)
        throw ConversionError::unreadable(source);
    // The bullets are replaced in memory and the token is checked once more before writeNew(), so
    // a cancel during this step leaves no output file.
    const QByteArray bytes = RtfBullets::textBullets(read);
    throwIfCancelled(cancel);
    return OutputFile::writeNew(destination, QStringLiteral("rtf"), bytes);
}

// Whether an RTF file has lists and outline levels or heading styles, which
// numbered headings need.
bool hasNumberedOutline(const QString &path)
{
    if (QFileInfo(path).suffix().compare(u"rtf", Qt::CaseInsensitive) != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = readAtMost(file, 64LL << 20);
    // This is a byte search, not a parse: `\ls` also matches longer control words that begin with
    // it. A false hit costs an extra DOCX export, which throughLibreOffice() drops when no
    // headings need preparing.
    return bytes.startsWith("{\\rtf") && bytes.contains("\\ls")
           && (bytes.contains("\\outlinelevel") || bytes.contains("heading") || bytes.contains("Heading"));
}

// LibreOffice's DOCX of a document, in a folder of `workspace`; the document
// itself when that fails.
QString asDocx(const QString &source, const QString &workspace, const CancelToken &cancel)
{
    const QString folder = workspace + QStringLiteral("/word");
    if (!QDir().mkpath(folder))
        return source;
    try {
        return LibreOffice::convertInto(source, QStringLiteral("docx:MS Word 2007 XML"), folder, cancel);
    } catch (const Cancelled &) {
        // A cancel has to end the whole conversion; only other errors may fall back to the source.
        throw;
    } catch (const Error &) {
        // Numbering the headings is an improvement, not a requirement, so a failed export lets the
        // conversion go on with the document as it was.
        return source;
    }
}

// What LibreOffice reads: its own export for the formats it writes.
QString throughLibreOffice(const QString &source, OutputFormat target, const QString &destination,
                           const CancelToken &cancel)
{
    // A folder stands for an RTFD package, whose text LibreOffice has to be given as the RTF file
    // inside it.
    const QString original = QFileInfo(source).isDir() ? source + QStringLiteral("/TXT.rtf") : source;
    // Headings numbered through a list would be exported as list items.
    const bool structured = target == OutputFormat::html || target == OutputFormat::txt || target == OutputFormat::md;
    const PackageZip::Workspace workspace(QStringLiteral("headings"));
    QString input = original;
    if (structured) {
        const QString word = hasNumberedOutline(original) ? asDocx(original, workspace.path, cancel) : original;
        // Getting the same path back means that nothing was changed. Then `input` stays the
        // original and not the DOCX made on the way: for an RTF file whose headings need no work,
        // LibreOffice exports the RTF itself, without the detour through Word's format.
        const QString prepared = DocxHeadingNumbers::prepared(word, workspace.path, cancel);
        if (prepared != word)
            input = prepared;
    }
    switch (target) {
    case OutputFormat::docx:
        return LibreOffice::convert(input, QStringLiteral("docx:MS Word 2007 XML"), QStringLiteral("docx"), destination,
                                    cancel);
    case OutputFormat::rtf:
        return libreOfficeRtf(input, destination, cancel);
    case OutputFormat::html:
        return LibreOffice::convert(input, QStringLiteral("html:HTML (StarWriter):EmbedImages"), QStringLiteral("html"),
                                    destination, cancel);
    case OutputFormat::txt:
        return libreOfficeText(input, destination, cancel);
    // md comes here, as LibreOffice is not asked to export it: the prepared input is imported and
    // written from its QTextDocument. Any other target reaching this point is refused by write().
    default: {
        const auto document = DocumentImport::read(input, cancel);
        return write(*document, target, destination, cancel);
    }
    }
}

// Route E for what LibreOffice reads: its PDF export, then the import and printing.
QString libreOfficePDF(const QString &source, const QString &destination, const CancelToken &cancel)
{
    const QString input = QFileInfo(source).isDir() ? source + QStringLiteral("/TXT.rtf") : source;
    try {
        return WordConversion::pdf(input, destination, cancel);
    } catch (const Cancelled &) {
        throw Cancelled();
    } catch (const MissingToolError &) {
        // The fallback would not help here, since importing the same document needs LibreOffice
        // too; the caller gets the error that says what is missing.
        throw;
    } catch (const Error &) {
        // Nothing was published; the import below names the destination again.
    }
    // This takes `source`, not `input`, because read() finds the text of a package folder by
    // itself and names the source in its errors.
    const auto document = DocumentImport::read(source, cancel);
    return printPDF(*document, destination, cancel);
}

} // namespace

bool isPlainText(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == u"md" || extension == u"markdown" || extension == u"txt" || extension == u"text";
}

// The token is checked once on entry and then handed to the docx and rtf writers only; html, txt
// and md run to their end once started. Where writeNew() is used, the whole content is built as
// its argument first, so an error while building it leaves no file behind.
QString write(const QTextDocument &document, OutputFormat target, const QString &destination, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    switch (target) {
    case OutputFormat::docx:
        return RichTextDocx::write(document, destination, cancel);
    case OutputFormat::rtf:
        return OutputFile::writeNew(destination, extensionOf(target),
                                    RtfWriter::write(document, TextPage::textWidth, cancel));
    case OutputFormat::html:
        return OutputFile::writeNew(destination, extensionOf(target), document.toHtml().toUtf8());
    case OutputFormat::txt:
        return OutputFile::writeNew(destination, extensionOf(target), document.toPlainText().toUtf8());
    case OutputFormat::md:
        return OutputFile::writeNew(destination, extensionOf(target),
                                    DocumentStructure::markdown(DocumentStructure::blocks(document)).toUtf8());
    default:
        unsupported(target);
    }
}

// The order of the tests matters. Markdown extensions also satisfy isPlainText(), so the Markdown
// route must come first: notes.md to docx goes to the Markdown converter, while notes.md to md
// falls through to the plain text route. The extension tests also come before any look at the
// content.
QString convertBuiltIn(const QString &source, OutputFormat target, const CancelToken &cancel)
{
    if (target == OutputFormat::extract)
        unsupported(target);
    const QString destination = OutputNaming::destination(source, {}, Formats::fileExtension(target));
    throwIfCancelled(cancel);

    // A: Markdown.
    if (MarkdownConversion::isMarkdown(source) && target != OutputFormat::md)
        return MarkdownConversion::convert(source, target, destination, cancel);
    // B: plain text.
    if (isPlainText(source))
        return plainText(source, target, destination, cancel);
    // C: HTML.
    if (isHtml(source)) {
        const auto bytes = readSource(source);
        const auto html = DocumentImport::decodeHtml(bytes);
        if (!html)
            throw ConversionError::unreadable(source);
        // The source's folder is the base for relative links, so that pictures and style sheets
        // lying next to the page are found.
        const auto document = DocumentImport::fromHtml(*html, QFileInfo(source).absolutePath());
        throwIfCancelled(cancel);
        if (target == OutputFormat::pdf)
            return printPDF(*document, destination, cancel);
        return write(*document, target, destination, cancel);
    }

    // From here the file's first bytes count as well as its extension, so a file without an
    // extension that starts with `<html` is still imported as HTML by read().
    const DocumentImport::Reader reader = DocumentImport::readerFor(source);
    // D: any target but pdf.
    if (target != OutputFormat::pdf) {
        if (reader == DocumentImport::Reader::libreOffice)
            return throughLibreOffice(source, target, destination, cancel);
        const auto document = DocumentImport::read(source, cancel);
        return write(*document, target, destination, cancel);
    }
    // E: pdf.
    if (reader == DocumentImport::Reader::libreOffice)
        return libreOfficePDF(source, destination, cancel);
    const auto document = DocumentImport::read(source, cancel);
    return printPDF(*document, destination, cancel);
}

} // namespace tovi::DocumentConversion
