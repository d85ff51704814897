// Outside text: last error line, cleaning, keyword matching, XML escaping, name cutting.
#include "Foundation/FailureMessage.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ProcessRunner.h"
#include "Foundation/XmlEscape.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString line = tovi::ProcessRunner::lastErrorLine(bytes);
    if (line.contains(u'\n') || line.contains(u'\r'))
        __builtin_trap();
    const QString text = QString::fromUtf8(bytes);
    // Holds for empty input too: the cleaned text must have something to show.
    if (tovi::FailureMessage::sanitized(text).isEmpty())
        __builtin_trap();
    (void)tovi::FailureMessage::message(text, QStringLiteral("/tmp/a.zip"), tovi::FileKind::archive);
    const QString escaped = tovi::xmlEscaped(bytes);
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const char16_t c = escaped.at(i).unicode();
        // XML 1.0 allows tab, line feed and carriage return but no other control character below
        // 0x20, and a raw `<` would open a tag.
        if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF || c == u'<')
            __builtin_trap();
        // Surrogates must come in pairs, high then low; a lone one is not a character XML can
        // hold.
        if (QChar::isHighSurrogate(c) && !(i + 1 < escaped.size() && escaped.at(i + 1).isLowSurrogate()))
            __builtin_trap();
        if (QChar::isLowSurrogate(c) && !(i > 0 && escaped.at(i - 1).isHighSurrogate()))
            __builtin_trap();
    }
    // The first byte serves both as the limit, 0 to 255, and as part of the text being cut.
    const int limit = size > 0 ? int(data[0]) : 0;
    const QString cut = tovi::OutputNaming::truncated(text, limit);
    // The limit counts UTF-8 bytes, not characters, and 0 is treated as 1. A longer result passes
    // only if it is the unchanged text or the fallback name.
    if (cut.toUtf8().size() > std::max(limit, 1) && cut != text && cut != QStringLiteral("Untitled"))
        __builtin_trap();
    if (tovi::OutputNaming::visibleName(text).startsWith(u'.'))
        __builtin_trap();
    return 0;
}
