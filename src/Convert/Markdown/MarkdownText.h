#pragma once

// Character helpers shared by the Markdown parser and renderers (not part of the model).

#include <QString>
#include <QStringView>

#include <vector>

namespace tovi::MarkdownText {

// One user-perceived character (extended grapheme cluster) of a text.
struct Cluster
{
    qsizetype position = 0; // in UTF-16 code units
    qsizetype length = 0;
    char32_t first = 0; // its first code point
    bool single = true; // the cluster is that one code point
};

// The text split into grapheme clusters (a fast path for text without combining characters).
std::vector<Cluster> clusters(QStringView text);
// The number of grapheme clusters of a text.
qsizetype length(QStringView text);
// True when no code unit is U+0300 or above: every unit is then a whole character.
bool hasOnlySimpleUnits(QStringView text);

bool isLetter(char32_t c);          // Unicode Alphabetic (approximated by the letter categories)
bool isNumber(char32_t c);          // a Unicode numeric character
bool isWhiteSpace(char32_t c);      // Unicode white space, line ends included
bool isPunctuation(char32_t c);     // general category P
bool isSymbol(char32_t c);          // general category S
bool isHorizontalSpace(char32_t c); // tab or a space separator (Zs)

// Appends one code point (a surrogate pair where needed).
void appendCodePoint(QString &out, char32_t c);

// The text trimmed of spaces and tabs at both ends.
QStringView trimmedSpaces(QStringView text);
// The text trimmed of tab and space separators at both ends.
QStringView trimmedHorizontal(QStringView text);

} // namespace tovi::MarkdownText
