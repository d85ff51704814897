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

namespace tovi::MarkdownConversion {

namespace {

// Sources above this size are refused as unreadable instead of exhausting memory.
constexpr qint64 maximumSourceBytes = 512LL << 20;

QByteArray readAll(const QString &source)
{
    QFile file(source);
    const QFileInfo info(source);
    if (!info.isFile() || info.size() > maximumSourceBytes || !file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(source);
    QByteArray bytes = readAtMost(file, maximumSourceBytes);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumSourceBytes)
        throw ConversionError::unreadable(source);
    return bytes;
}

// The HTML page, written block by block as the parser finishes them.
class HTMLWriter final : public MarkdownParser::Listener
{
public:
    explicit HTMLWriter(QString fallbackTitle)
        : m_fallbackTitle(std::move(fallbackTitle))
    {}

    void title(const std::optional<QString> &title) override { m_html.beginPage(m_page, title, m_fallbackTitle); }
    void block(const MarkdownBlock &block) override { m_html.pageBlock(m_page, block); }

    QByteArray finish(const MarkdownDocument &document)
    {
        m_html.endPage(m_page, document);
        return m_page.toUtf8();
    }

private:
    QString m_fallbackTitle;
    MarkdownHTML m_html;
    QString m_page;
};

// The DOCX package, its document part written and deflated block by block.
class DocxWriter final : public MarkdownParser::Listener
{
public:
    DocxWriter(const QString &baseFolder, const CancelToken &cancel)
        : m_docx(baseFolder)
        , m_stream(cancel)
        , m_cancel(cancel)
    {}

    void title(const std::optional<QString> &title) override
    {
        m_docx.beginParts(title, [this](const QByteArray &piece) { m_stream.append(piece); });
    }
    void block(const MarkdownBlock &block) override { m_docx.partsBlock(block); }

    QString finish(const MarkdownDocument &document, const QString &destination)
    {
        return m_docx.finishPackage(document, destination, m_stream, m_cancel);
    }

private:
    MarkdownDocx m_docx;
    ZipWriter::DeflateStream m_stream;
    CancelToken m_cancel;
};

} // namespace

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
    std::optional<QString> text = TextDecoding::decode(readAll(source));
    if (!text)
        throw ConversionError::unreadable(source);
    const QFileInfo info(source);
    const QString baseFolder = info.absolutePath();
    const QString fallbackTitle = info.completeBaseName();
    throwIfCancelled(cancel);

    if (target == OutputFormat::html) {
        // The page is written beside the parser.
        HTMLWriter writer(fallbackTitle);
        const MarkdownDocument document = MarkdownPipeline::parse(*text, writer, cancel);
        text.reset();
        const QByteArray page = writer.finish(document);
        throwIfCancelled(cancel);
        return OutputFile::writeNew(destination, Formats::fileExtension(target), page, cancel);
    }

    if (target == OutputFormat::docx) {
        // The document part is written beside the parser and deflated as it grows.
        DocxWriter writer(baseFolder, cancel);
        const MarkdownDocument document = MarkdownPipeline::parse(*text, writer, cancel);
        text.reset();
        throwIfCancelled(cancel);
        return writer.finish(document, destination);
    }

    const MarkdownDocument document = MarkdownParser::parse(*text, cancel);
    text.reset(); // let go before any writer runs
    throwIfCancelled(cancel);
    switch (target) {
    case OutputFormat::pdf: {
        const std::unique_ptr<QTextDocument> rich =
            MarkdownRichText(baseFolder, TextPage::textWidth).render(document, cancel);
        return DocumentConversion::printPDF(*rich, destination, cancel);
    }
    case OutputFormat::txt: {
        const QByteArray plain = MarkdownPlainText::text(document, cancel).toUtf8();
        throwIfCancelled(cancel);
        return OutputFile::writeNew(destination, Formats::fileExtension(target), plain, cancel);
    }
    case OutputFormat::rtf: {
        const std::unique_ptr<QTextDocument> rich =
            MarkdownRichText(baseFolder, TextPage::textWidth).render(document, cancel);
        const QByteArray rtf = RtfWriter::write(*rich, TextPage::textWidth, cancel);
        throwIfCancelled(cancel);
        return OutputFile::writeNew(destination, Formats::fileExtension(target), rtf, cancel);
    }
    default:
        break;
    }
    throw ConversionError::unsupported(ConversionError::unsupportedPair(tr("Markdown"), Formats::label(target)));
}

} // namespace tovi::MarkdownConversion
