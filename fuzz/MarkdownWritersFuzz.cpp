// Text decoding and the Markdown writers on hostile bytes: decode, parse, then
// the DOCX parts, the rich text and its RTF. Nothing may crash or hang, every
// XML part must stay well-formed enough to start with its declaration, and the
// RTF groups must balance.
#include "Convert/Markdown/MarkdownDocx.h"
#include "Convert/Markdown/MarkdownImages.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/Markdown/MarkdownRichText.h"
#include "Convert/RtfWriter.h"
#include "Convert/TextDecoding.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > (64 << 10))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)tovi::MarkdownImages::statedResolution(bytes);
    const std::optional<QString> text = tovi::TextDecoding::decode(bytes);
    if (!text)
        return 0;
    const tovi::MarkdownDocument document = tovi::MarkdownParser::parse(*text);

    for (const auto &part : tovi::MarkdownDocx(std::nullopt).parts(document, QStringLiteral("fuzz")))
        if (part.path.endsWith(u".xml") && !part.bytes.startsWith("<?xml version=\"1.0\""))
            __builtin_trap();

    const auto rich = tovi::MarkdownRichText(std::nullopt).render(document);
    const QByteArray rtf = tovi::RtfWriter::write(*rich);
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\')
            ++i;
        else if (rtf[i] == '{')
            ++depth;
        else if (rtf[i] == '}' && --depth < 0)
            __builtin_trap();
    }
    if (depth != 0)
        __builtin_trap();
    return 0;
}
