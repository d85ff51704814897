// Hostile HTML through the document import and every writer of rich text: the
// HTML import (pictures from data: URLs only), list markers, Markdown from
// rich text, the DOCX parts, RTF and the rebuilt paragraphs of page text.
// Nothing may crash or hang; every XML part must be well-formed and the RTF
// groups must balance.
#include "Convert/DocumentImport.h"
#include "Convert/DocumentStructure.h"
#include "Convert/PDFConversion.h"
#include "Convert/RichTextDocx.h"
#include "Convert/RtfWriter.h"
#include "Foundation/ZipWriter.h"

#include <QGuiApplication>
#include <QTextDocument>
#include <QXmlStreamReader>

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray inflated(const tovi::ZipWriter::Deflated &deflated)
{
    QByteArray out(qsizetype(deflated.size), Qt::Uninitialized);
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.data.constData()));
    stream.avail_in = uInt(deflated.data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > (32 << 10))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> html = tovi::DocumentImport::decodeHtml(bytes);
    if (!html)
        return 0;
    (void)tovi::PDFText::paragraphs(*html);
    // No base folder: no file is ever read.
    const auto document = tovi::DocumentImport::fromHtml(*html, {});
    (void)tovi::DocumentStructure::markdown(tovi::DocumentStructure::blocks(*document));

    for (const auto &entry : tovi::RichTextDocx::parts(*document)) {
        if (!entry.name.endsWith(u".xml") && !entry.name.endsWith(u".rels"))
            continue;
        QXmlStreamReader reader(entry.deflated ? inflated(*entry.deflated) : entry.bytes);
        while (!reader.atEnd())
            reader.readNext();
        if (reader.hasError())
            __builtin_trap();
    }

    const QByteArray rtf = tovi::RtfWriter::write(*document);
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
