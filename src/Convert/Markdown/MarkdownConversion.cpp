#include "Convert/Markdown/MarkdownConversion.h"

#include "Convert/DocumentConversion.h"
#include "Convert/Markdown/MarkdownDocx.h"
#include "Convert/Markdown/MarkdownHTML.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/Markdown/MarkdownPipeline.h"
#include "Convert/Markdown/MarkdownPlainText.h"
#include "Convert/Markdown/MarkdownRichText.h"
#include "Convert/RtfWriter.h"
#include "Convert/TextDecoding.h"
#include "Convert/TextPDF.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FileReading.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTextDocument>

#include <array>
#include <optional>
#include <utility>

namespace tovi::MarkdownConversion {

namespace {

QByteArray readAll(const QString &source, qint64 limit)
{
    QFile file(source);
    const QFileInfo info(source);
    if (!info.isFile() || info.size() > limit || !file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(source);
    QByteArray bytes = readAtMost(file, limit);
    if (file.error() != QFileDevice::NoError || bytes.size() > limit)
        throw ConversionError::unreadable(source);
    return bytes;
}

// Rich text is laid out and written in stretches of about this many characters (some 20
// pages): a heading moved to the next page then lays out again only its stretch, and the rich
// text of the whole document is never held at once.
constexpr qsizetype stretchCharacters = 80000;
// The PDF's stretches are smaller (some 3 pages): a heading moved to the next page lays out the
// rest of its stretch again, and the drawing of one stretch goes on beside the layout of the next.
constexpr qsizetype pdfStretchCharacters = 10000;

// Collects text and writes it to a partial file in pieces of some 64 KB of UTF-8.
class PieceWriter
{
public:
    PieceWriter(const QString &destination, OutputFormat target)
        : m_partial(destination, Formats::fileExtension(target))
    {}

    void write(const QString &piece) { m_partial.write(piece.toUtf8()); }
    void write(const QByteArray &piece) { m_partial.write(piece); }
    QString publish(const CancelToken &cancel) { return m_partial.publish(cancel); }

private:
    OutputFile::Partial m_partial;
};

// The HTML page, written to its file block by block as the parser finishes them.
class HTMLWriter final : public MarkdownParser::Listener
{
public:
    HTMLWriter(const QString &destination, QString fallbackTitle)
        : m_file(destination, OutputFormat::html)
        , m_fallbackTitle(std::move(fallbackTitle))
    {
        m_html.spillInlines([this](const QString &piece) { m_file.write(piece); }, 1 << 16);
    }

    void title(const std::optional<QString> &title) override { m_html.beginPage(m_page, title, m_fallbackTitle); }
    void block(const MarkdownBlock &block) override
    {
        m_html.pageBlock(m_page, block);
        if (m_page.size() >= (1 << 16))
            m_file.write(m_html.takeFinished(m_page));
    }

    void end(const MarkdownDocument &document) override
    {
        m_html.endPage(m_page, document);
        m_file.write(std::exchange(m_page, QString()));
    }

    QString publish(const CancelToken &cancel) { return m_file.publish(cancel); }

private:
    PieceWriter m_file;
    QString m_fallbackTitle;
    MarkdownHTML m_html;
    QString m_page;
};

// The plain text, written to its file block by block.
class TextWriter final : public MarkdownParser::Listener
{
public:
    TextWriter(const QString &destination, const CancelToken &cancel)
        : m_file(destination, OutputFormat::txt)
        , m_text([this](const QString &piece) { m_file.write(piece); }, cancel)
    {}

    void title(const std::optional<QString> &title) override { m_text.title(title); }
    void block(const MarkdownBlock &block) override { m_text.block(block); }

    void end(const MarkdownDocument &document) override { m_text.finish(document.footnotes); }

    QString publish(const CancelToken &cancel) { return m_file.publish(cancel); }

private:
    PieceWriter m_file;
    MarkdownPlainText::Writer m_text;
};

// The DOCX package, written into its file block by block.
class DocxWriter final : public MarkdownParser::Listener
{
public:
    DocxWriter(const QString &baseFolder, QString destination, CancelToken cancel)
        : m_docx(baseFolder)
        , m_destination(std::move(destination))
        , m_cancel(std::move(cancel))
    {}

    void title(const std::optional<QString> &title) override { m_docx.beginFile(title, m_destination, m_cancel); }
    void block(const MarkdownBlock &block) override { m_docx.partsBlock(block); }
    void abandon() override { m_docx.abandonFile(); }

    QString finish(const MarkdownDocument &document) { return m_docx.finishFile(document); }

private:
    MarkdownDocx m_docx;
    QString m_destination;
    CancelToken m_cancel;
};

// The PDF, printed a stretch of rich text at a time: each stretch is made and laid out on the
// writer's thread while the one before is drawn on the pager's.
class PDFWriter final : public MarkdownParser::Listener
{
public:
    PDFWriter(QString baseFolder, QString destination, CancelToken cancel)
        : m_baseFolder(std::move(baseFolder))
        , m_destination(std::move(destination))
        , m_cancel(std::move(cancel))
    {}

    void title(const std::optional<QString> &title) override
    {
        m_pager.emplace(m_destination, m_cancel);
        m_stretches.emplace(m_baseFolder, TextPage::textWidth, pdfStretchCharacters,
                            MarkdownRichText::Stretches::Take(
                                [this](std::unique_ptr<QTextDocument> stretch) { m_pager->print(std::move(stretch)); }),
                            m_cancel);
        m_stretches->splitParagraphsAt(pdfStretchCharacters);
        m_stretches->splitBlocksAt(pdfStretchCharacters);
        m_stretches->title(title);
    }
    void block(const MarkdownBlock &block) override { m_stretches->block(block); }
    void end(const MarkdownDocument &document) override
    {
        m_stretches->finish(document.footnotes);
        m_stretches.reset();
        m_published = m_pager->finish();
        m_pager.reset();
    }
    void abandon() override
    {
        m_stretches.reset();
        m_pager.reset();
    }

    const QString &published() const { return m_published; }

private:
    QString m_baseFolder;
    QString m_destination;
    CancelToken m_cancel;
    std::optional<DocumentConversion::RichTextPager> m_pager;
    std::optional<MarkdownRichText::Stretches> m_stretches;
    QString m_published;
};

// The RTF file: rich text made a stretch at a time (on the writer's thread), its RTF set
// aside in a scratch file beside the destination until the header, which lists the fonts,
// colours and lists of the whole document, can go first.
class RTFWriter final : public MarkdownParser::Listener
{
public:
    RTFWriter(QString baseFolder, const QString &destination, const CancelToken &cancel)
        : m_baseFolder(std::move(baseFolder))
        , m_cancel(cancel)
        , m_rtf(TextPage::textWidth, cancel)
        , m_body(QFileInfo(destination).absolutePath(), destination)
    {}

    void title(const std::optional<QString> &title) override
    {
        m_stretches.emplace(
            m_baseFolder, TextPage::textWidth, stretchCharacters,
            [this](QTextDocument &stretch) {
                m_rtf.add(stretch, [this](const QByteArray &piece) { m_body.write(piece); });
            },
            m_cancel);
        // A paragraph longer than a stretch goes on in the next one: never held whole.
        m_stretches->splitParagraphsAt(stretchCharacters);
        m_stretches->title(title);
    }
    void block(const MarkdownBlock &block) override { m_stretches->block(block); }
    void end(const MarkdownDocument &document) override
    {
        m_stretches->finish(document.footnotes);
        m_stretches.reset();
    }
    void abandon() override { m_stretches.reset(); }

    QString publish(const QString &destination, const CancelToken &cancel)
    {
        PieceWriter file(destination, OutputFormat::rtf);
        file.write(m_rtf.header());
        m_body.readBack([&](const QByteArray &piece) {
            throwIfCancelled(cancel);
            file.write(piece);
        });
        file.write(m_rtf.finish());
        return file.publish(cancel);
    }

private:
    QString m_baseFolder;
    CancelToken m_cancel;
    RtfWriter::Stream m_rtf;
    OutputFile::Scratch m_body;
    std::optional<MarkdownRichText::Stretches> m_stretches;
};

} // namespace

qint64 maximumSourceBytes(OutputFormat)
{
    // Measured (bench/markdown-bench.sh, 5 to 20 MB of ordinary Markdown, on the command line's
    // memory settings): every writer peaks at 8 to 9 times its source above the process. This
    // keeps such a conversion under 1.5 GiB. One paragraph on a single line still takes some
    // 30 times its size (its inlines are scanned whole). The same for every writer.
    return 160LL << 20;
}

bool isMarkdown(const QString &path)
{
    static const std::array<QString, 5> extensions{QStringLiteral("md"), QStringLiteral("markdown"),
                                                   QStringLiteral("mdown"), QStringLiteral("mkd"),
                                                   QStringLiteral("mkdn")};
    const QString extension = QFileInfo(path).suffix().toLower();
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

QString convert(const QString &source, OutputFormat target, const QString &destination, const CancelToken &cancel)
{
    std::optional<QString> text = TextDecoding::decode(readAll(source, maximumSourceBytes(target)));
    if (!text)
        throw ConversionError::unreadable(source);
    const QFileInfo info(source);
    const QString baseFolder = info.absolutePath();
    const QString fallbackTitle = info.completeBaseName();
    throwIfCancelled(cancel);

    // Every writer runs beside the parser, takes each block as it is finished and lets it go
    // once written; the text itself is let go once split into lines.
    switch (target) {
    case OutputFormat::html: {
        HTMLWriter writer(destination, fallbackTitle);
        MarkdownPipeline::parse(*std::move(text), writer, cancel);
        return writer.publish(cancel);
    }
    case OutputFormat::txt: {
        TextWriter writer(destination, cancel);
        MarkdownPipeline::parse(*std::move(text), writer, cancel);
        return writer.publish(cancel);
    }
    case OutputFormat::docx: {
        DocxWriter writer(baseFolder, destination, cancel);
        const MarkdownDocument document = MarkdownPipeline::parse(*std::move(text), writer, cancel);
        throwIfCancelled(cancel);
        return writer.finish(document);
    }
    case OutputFormat::pdf: {
        PDFWriter writer(baseFolder, destination, cancel);
        MarkdownPipeline::parse(*std::move(text), writer, cancel);
        return writer.published();
    }
    case OutputFormat::rtf: {
        RTFWriter writer(baseFolder, destination, cancel);
        MarkdownPipeline::parse(*std::move(text), writer, cancel);
        return writer.publish(destination, cancel);
    }
    default:
        break;
    }
    throw ConversionError::unsupported(ConversionError::unsupportedPair(tr("Markdown"), Formats::label(target)));
}

} // namespace tovi::MarkdownConversion
