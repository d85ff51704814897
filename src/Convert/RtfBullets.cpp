#include "Convert/RtfBullets.h"

#include <QByteArrayView>
#include <QSet>

#include <cctype>
#include <optional>
#include <vector>

namespace tovi::RtfBullets {

namespace {

// A control word at `i` (after its backslash): its letters, its numeric
// parameter and where it ends (its delimiting space included).
struct ControlWord
{
    QByteArrayView name;
    std::optional<qint64> parameter;
    qsizetype end = 0;
};

ControlWord controlWord(const QByteArray &rtf, qsizetype i)
{
    ControlWord word;
    qsizetype j = i;
    while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j])))
        ++j;
    word.name = QByteArrayView(rtf).sliced(i, j - i);
    const qsizetype digits = j;
    if (j < rtf.size() && rtf[j] == '-')
        ++j;
    // The parameter is the whole run of digits; only the first ten count.
    qint64 value = 0;
    qsizetype k = j;
    while (k < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[k]))) {
        if (k - j < 10)
            value = value * 10 + (rtf[k] - '0');
        ++k;
    }
    if (k > j) {
        word.parameter = rtf[digits] == '-' ? -value : value;
        j = k;
    } else {
        j = digits;
    }
    if (j < rtf.size() && rtf[j] == ' ')
        ++j;
    word.end = j;
    return word;
}

// The numbers of the fonts in the font table that hold symbols, not text.
QSet<qint64> symbolFonts(const QByteArray &rtf)
{
    QSet<qint64> fonts;
    const qsizetype table = rtf.indexOf("{\\fonttbl");
    if (table < 0)
        return fonts;
    int depth = 0;
    std::optional<qint64> font;
    bool symbolCharset = false;
    QByteArray name;
    for (qsizetype i = table; i < rtf.size(); ++i) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
            if (depth == 2) {
                font.reset();
                symbolCharset = false;
                name.clear();
            }
        } else if (c == '}') {
            if (depth == 2 && font) {
                const QByteArray trimmed = name.trimmed();
                if (symbolCharset || trimmed.startsWith("Symbol") || trimmed.startsWith("Wingdings")
                    || trimmed.startsWith("Webdings"))
                    fonts.insert(*font);
            }
            if (--depth == 0)
                break;
        } else if (c == '\\' && i + 1 < rtf.size()) {
            const ControlWord word = controlWord(rtf, i + 1);
            if (word.name.isEmpty()) {
                ++i;
                continue;
            }
            if (depth == 2 && word.name == "f" && word.parameter && !font)
                font = word.parameter;
            if (depth == 2 && word.name == "fcharset" && word.parameter == 2)
                symbolCharset = true;
            i = word.end - 1;
        } else if (depth == 2 && c != ';' && c != '\r' && c != '\n') {
            name.append(c);
        }
    }
    return fonts;
}

} // namespace

char32_t textBullet(char32_t symbol)
{
    switch (symbol & 0xFF) {
    case 0x6C: // Wingdings: black circle
        return U'●';
    case 0x6E: // Wingdings: black square
        return U'■';
    case 0x6F: // Wingdings: white square
        return U'□';
    case 0x71: // Wingdings: shadowed white square
        return U'❑';
    case 0x75: // Wingdings: black diamond
        return U'◆';
    case 0x76: // Wingdings: four diamonds
        return U'❖';
    case 0xA1: // Wingdings: white circle
        return U'○';
    case 0xA7: // Wingdings: small square
        return U'▪';
    case 0xA8: // Wingdings: medium white square
        return U'◻';
    case 0xD8: // Wingdings: arrowhead
        return U'➢';
    case 0xFC: // Wingdings: check mark
        return U'✓';
    case 0x2D: // Symbol: minus
    case 0x96: // en dash in the symbol range
        return U'–';
    case 0x97:
        return U'—';
    default: // Symbol's bullet (0xB7), the bullet in the symbol range (0x95), any other
        return U'•';
    }
}

QByteArray textBullets(const QByteArray &rtf)
{
    const QSet<qint64> symbols = symbolFonts(rtf);
    qint64 textFont = 0;
    // The default font is named in the header, before the first inner group (where
    // nothing is rewritten, so that a second pass reads the same).
    const qsizetype header = rtf.indexOf('{', rtf.indexOf('{') + 1);
    if (const qsizetype deff = rtf.indexOf("\\deff"); deff >= 0 && (header < 0 || deff < header)) {
        if (const ControlWord word = controlWord(rtf, deff + 1); word.parameter)
            textFont = *word.parameter;
    }
    QByteArray out;
    out.reserve(rtf.size());
    // Brace depth and, while inside a list level or list marker group, the
    // depth at which it opened (0 outside).
    int depth = 0;
    int bulletGroup = 0;
    qsizetype i = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
            if (bulletGroup == 0
                && (rtf.sliced(i).startsWith("{\\listlevel") || rtf.sliced(i).startsWith("{\\listtext")))
                bulletGroup = depth;
            out.append(c);
            ++i;
            continue;
        }
        if (c == '}') {
            if (bulletGroup == depth)
                bulletGroup = 0;
            --depth;
            out.append(c);
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= rtf.size()) {
            out.append(c);
            ++i;
            continue;
        }
        const ControlWord word = controlWord(rtf, i + 1);
        if (word.name.isEmpty()) {
            // A control symbol (\\, \{, \', \~ …): two bytes as they are.
            out.append(rtf.sliced(i, 2));
            i += 2;
            continue;
        }
        // The word in a list group rewritten, if it names a symbol: its delimiting
        // space kept.
        std::optional<QByteArray> rewritten;
        if (bulletGroup > 0 && word.parameter) {
            if (word.name == "u") {
                const qint64 code = *word.parameter < 0 ? *word.parameter + 65536 : *word.parameter;
                if (code >= 0xF000 && code <= 0xF0FF) {
                    // \uN in RTF is a signed 16-bit number.
                    qint64 bullet = qint64(textBullet(char32_t(code)));
                    if (bullet > 32767)
                        bullet -= 65536;
                    rewritten = "\\u" + QByteArray::number(bullet);
                }
            } else if ((word.name == "f" || word.name == "af") && symbols.contains(*word.parameter)
                       && !symbols.contains(textFont)) {
                // The same word with the default font: nothing around it changes meaning.
                rewritten = "\\" + word.name.toByteArray() + QByteArray::number(textFont);
            }
        }
        if (rewritten) {
            out.append(*rewritten);
            if (rtf[word.end - 1] == ' ')
                out.append(' ');
            i = word.end;
            continue;
        }
        out.append(rtf.sliced(i, word.end - i));
        i = word.end;
    }
    return out;
}

} // namespace tovi::RtfBullets
