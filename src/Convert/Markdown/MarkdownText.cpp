#include "Convert/Markdown/MarkdownText.h"

#include <algorithm>

#include <QTextBoundaryFinder>

namespace tovi::MarkdownText {

bool hasOnlySimpleUnits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; });
}

std::vector<Cluster> clusters(QStringView text)
{
    std::vector<Cluster> out;
    out.reserve(size_t(text.size()));
    if (hasOnlySimpleUnits(text)) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // CR LF is one cluster; the parser has normalised line ends, but stay exact.
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                out.push_back({i, 2, U'\r', false});
                ++i;
                continue;
            }
            out.push_back({i, 1, text[i].unicode(), true});
        }
        return out;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        finder.setPosition(start);
        qsizetype end = finder.toNextBoundary();
        if (end <= start || end > text.size())
            end = text.size();
        char32_t first = text[start].unicode();
        qsizetype firstLength = 1;
        if (text[start].isHighSurrogate() && start + 1 < end && text[start + 1].isLowSurrogate()) {
            first = QChar::surrogateToUcs4(text[start], text[start + 1]);
            firstLength = 2;
        }
        out.push_back({start, end - start, first, end - start == firstLength});
        start = end;
    }
    return out;
}

qsizetype length(QStringView text)
{
    bool simple = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x300 || c == u'\r') {
            simple = false;
            break;
        }
    }
    if (simple)
        return text.size();
    return qsizetype(clusters(text).size());
}

bool isLetter(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return QChar::isLetter(c) || QChar::category(c) == QChar::Number_Letter;
}

bool isNumber(char32_t c)
{
    if (c < 0x80)
        return c >= '0' && c <= '9';
    return QChar::isNumber(c);
}

bool isWhiteSpace(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || QChar::isSpace(c);
}

bool isPunctuation(char32_t c)
{
    return QChar::isPunct(c);
}

bool isSymbol(char32_t c)
{
    return QChar::isSymbol(c);
}

bool isHorizontalSpace(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || c == '\t';
    return QChar::category(c) == QChar::Separator_Space;
}

void appendCodePoint(QString &out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out += QChar(QChar::highSurrogate(c));
        out += QChar(QChar::lowSurrogate(c));
    } else {
        out += QChar(char16_t(c));
    }
}

QStringView trimmedSpaces(QStringView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t'))
        ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
        --e;
    return text.sliced(b, e - b);
}

QStringView trimmedHorizontal(QStringView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isHorizontalSpace(text[b].unicode()))
        ++b;
    while (e > b && isHorizontalSpace(text[e - 1].unicode()))
        --e;
    return text.sliced(b, e - b);
}

} // namespace tovi::MarkdownText
