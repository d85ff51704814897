/*
 * Escapes text for XML content and double-quoted attributes, dropping what XML 1.0 cannot hold;
 * UTF-8 input is decoded first.
 */
#include "Convert/XmlEscape.h"

namespace tovi {

namespace {

// Surrogates fall in the gap between the two middle ranges.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QString xmlEscaped(const QString &text)
{
    QString out;
    // An eighth extra leaves room for some entities before the string has to grow.
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            // Every supplementary code point is a Char.
            out += c;
            out += text.at(++i);
            continue;
        }
        if (c.isSurrogate())
            continue; // lone half of a pair
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        default:
            // Pairs were handled above, so this drops control characters, U+FFFE and U+FFFF.
            if (isXmlChar(c.unicode()))
                out += c;
        }
    }
    return out;
}

QString xmlEscaped(const QByteArray &utf8)
{
    return xmlEscaped(QString::fromUtf8(utf8));
}

} // namespace tovi
