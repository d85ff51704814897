/*
 * Scans the text once and copies stretches of unchanged characters whole; only a character that is
 * escaped or dropped breaks a stretch. Both xmlEscaped forms end in appendXmlEscaped.
 */
#include "Foundation/XmlEscape.h"

namespace tovi {

void appendXmlEscaped(QString &out, QStringView text)
{
    const char16_t *data = text.utf16();
    const qsizetype n = text.size();
    qsizetype run = 0; // start of the characters that go out as they are
    // For “a&b” the loop flushes “a” at index 1, sets run to 2 and adds the entity; the last flush
    // adds “b”.
    const auto flush = [&](qsizetype upTo) {
        if (upTo > run)
            out.append(reinterpret_cast<const QChar *>(data + run), upTo - run);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        if (c >= 0x20 && c < 0xD800 && c != u'&' && c != u'<' && c != u'>' && c != u'"')
            continue;
        if ((c >= 0xE000 && c <= 0xFFFD) || c == 0x9 || c == 0xA || c == 0xD)
            continue;
        // The bound is tested before data[i + 1] is read, so a high surrogate at the very end
        // counts as a lone one.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(data[i + 1])) {
            ++i; // every supplementary code point is a Char
            continue;
        }
        flush(i);
        run = i + 1;
        switch (c) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        default:
            break; // not a Char (controls, U+FFFE, U+FFFF, a lone surrogate): dropped
        }
    }
    flush(n);
}

QString xmlEscaped(const QString &text)
{
    QString out;
    // An eighth more leaves room for some entities; with more of them the string just grows.
    out.reserve(text.size() + text.size() / 8);
    appendXmlEscaped(out, text);
    return out;
}

QString xmlEscaped(const QByteArray &utf8)
{
    return xmlEscaped(QString::fromUtf8(utf8));
}

} // namespace tovi
