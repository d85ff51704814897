// Numbered headings of hostile Word XML: never crashes, and what it writes
// is well-formed XML. The input is cut at its first two blank lines into the
// document, styles and numbering parts.
#include "Convert/DocxHeadingNumbers.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype first = input.indexOf("\n\n");
    const qsizetype second = first < 0 ? -1 : input.indexOf("\n\n", first + 2);
    const QByteArray document = first < 0 ? input : input.left(first);
    const QByteArray styles = first < 0 ? QByteArray() : input.mid(first + 2, second < 0 ? -1 : second - first - 2);
    const QByteArray numbering = second < 0 ? QByteArray() : input.mid(second + 2);
    const auto once = tovi::DocxHeadingNumbers::rewritten(document, styles, numbering);
    if (!once)
        return 0;
    QXmlStreamReader xml(*once);
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        __builtin_trap();
    return 0;
}
