// The rich-text layout and PDF printing on hostile Markdown: parse, build the rich text and
// print it to a PDF, whole and in short stretches one after the other (as conversions do, long
// paragraphs in pieces).
// Nothing may crash or hang; a print leaves exactly one whole PDF and no partial.
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/Markdown/MarkdownRichText.h"
#include "Convert/TextDecoding.h"
#include "Convert/TextPDF.h"
#include "Foundation/Work.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

QTemporaryDir *folder = nullptr;

// The folder holds one whole PDF and nothing else; it is emptied for the next input.
void expectOnePdf()
{
    QDir dir(folder->path());
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (names != QStringList{QStringLiteral("out.pdf")})
        __builtin_trap();
    QFile pdf(dir.filePath(names.front()));
    if (!pdf.open(QIODevice::ReadOnly))
        __builtin_trap();
    const QByteArray bytes = pdf.readAll();
    if (!bytes.startsWith("%PDF-") || !bytes.trimmed().endsWith("%%EOF"))
        __builtin_trap();
    pdf.remove();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    static QTemporaryDir dir;
    folder = &dir;
    return dir.isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tovi;
    // Layout is slow per byte: small inputs find the faults sooner.
    if (size > (16 << 10))
        return 0;
    const std::optional<QString> text =
        TextDecoding::decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!text)
        return 0;
    const MarkdownDocument document = MarkdownParser::parse(*text);
    const QString destination = folder->filePath(QStringLiteral("out.pdf"));

    const auto rich = MarkdownRichText(std::nullopt, TextPage::textWidth).render(document);
    if (DocumentConversion::printPDF(*rich, destination) != destination)
        __builtin_trap();
    expectOnePdf();

    {
        // Handed over as the PDF writer does: drawn on the pager's thread while the next is laid
        // out, long paragraphs, code blocks, lists and tables in pieces.
        DocumentConversion::RichTextPager pager(destination);
        MarkdownRichText::Stretches stretches(
            std::nullopt, TextPage::textWidth, 200,
            MarkdownRichText::Stretches::Take(
                [&](std::unique_ptr<QTextDocument> stretch) { pager.print(std::move(stretch)); }));
        stretches.splitParagraphsAt(200);
        stretches.splitBlocksAt(200);
        stretches.title(document.title);
        for (const MarkdownBlock &block : document.blocks)
            stretches.block(block);
        stretches.finish(document.footnotes);
        if (pager.finish() != destination)
            __builtin_trap();
    }
    expectOnePdf();

    return 0;
}
