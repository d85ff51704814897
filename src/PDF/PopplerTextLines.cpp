#include "PDF/PopplerDocument.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace tovi {

namespace {

using Word = PopplerDocument::Word;
using Line = PopplerDocument::Line;

// Direction marks poppler puts around right-to-left stretches of its text.
bool isMark(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || c == 0x200E || c == 0x200F || (c >= 0x2066 && c <= 0x2069);
}

bool counts(char32_t c)
{
    return !isMark(c) && !QChar::isSpace(c);
}

bool isRightToLeft(char32_t c)
{
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL;
}

bool isStrongLeftToRight(char32_t c)
{
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirL || d == QChar::DirEN || d == QChar::DirAN;
}

bool isHyphen(char32_t c)
{
    return c == u'-' || c == 0x00AD || c == 0x2010;
}

// The characters of a text that are neither spaces nor direction marks.
std::u32string counted(const QString &text)
{
    std::u32string out;
    for (const char32_t c : text.toUcs4())
        if (counts(c))
            out.push_back(c);
    return out;
}

bool isAlef(char32_t c)
{
    return c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627;
}

// A word's characters in the order they are drawn. A lam-alef ligature that
// the page maps to its two letters comes as lam then alef, in reading order,
// on the two even halves of the one glyph; a right-to-left stretch is read
// backwards, which would put the alef first ("األول" for "الأول"). Such a
// pair is turned here so that reading it backwards gives lam then alef. Two
// glyphs drawn apart (an alef, then a lam, as in "ال") have widths of their
// own; the halves of one glyph are alike within a hundredth of the font size.
std::u32string drawnCharacters(const QString &text, const std::vector<double> &widths, double fontSize)
{
    std::u32string out;
    std::vector<double> outWidths;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        const double width = std::size_t(i) < widths.size() ? widths[std::size_t(i)] : 0;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        out.push_back(c);
        outWidths.push_back(width);
    }
    const double tolerance = 0.01 * std::max(1.0, fontSize);
    for (std::size_t k = 0; k + 1 < out.size(); ++k) {
        if (out[k] == 0x0644 && isAlef(out[k + 1]) && outWidths[k] > 0 && outWidths[k + 1] > 0
            && std::abs(outWidths[k] - outWidths[k + 1]) <= tolerance) {
            std::swap(out[k], out[k + 1]);
            ++k;
        }
    }
    return out;
}

struct Glyph
{
    char32_t c;
    std::size_t word;
};

// A row in the order it is drawn to the order it is read: right-to-left
// stretches turned, and the whole row when its own direction is right to
// left. Spaces and punctuation between stretches stay on the side of the
// stretch before them in reading order.
std::vector<Glyph> readingOrder(const std::vector<Glyph> &drawn, bool leftToRight)
{
    std::vector<Glyph> out;
    out.reserve(drawn.size());
    const auto n = std::ptrdiff_t(drawn.size());
    const auto at = [&](std::ptrdiff_t i) { return drawn[std::size_t(i)].c; };
    if (leftToRight) {
        std::ptrdiff_t i = 0;
        while (i < n) {
            for (; i < n && !isRightToLeft(at(i)); ++i)
                out.push_back(drawn[std::size_t(i)]);
            std::ptrdiff_t j = i;
            std::ptrdiff_t lastRight = i - 1;
            for (; j < n && !isStrongLeftToRight(at(j)); ++j)
                if (isRightToLeft(at(j)))
                    lastRight = j;
            for (std::ptrdiff_t k = lastRight; k >= i; --k)
                out.push_back(drawn[std::size_t(k)]);
            i = lastRight + 1;
        }
    } else {
        std::ptrdiff_t i = n - 1;
        while (i >= 0) {
            std::ptrdiff_t j = i;
            for (; j >= 0 && !isStrongLeftToRight(at(j)); --j)
                ;
            for (std::ptrdiff_t k = i; k > j; --k)
                out.push_back(drawn[std::size_t(k)]);
            i = j;
            for (; j >= 0 && !isRightToLeft(at(j)); --j)
                ;
            std::ptrdiff_t first = j + 1;
            while (first <= i && !isStrongLeftToRight(at(first)))
                ++first;
            for (std::ptrdiff_t k = first; k <= i; ++k)
                out.push_back(drawn[std::size_t(k)]);
            i = first - 1;
        }
    }
    return out;
}

bool sameRow(const QRectF &row, const QRectF &box)
{
    return std::abs(box.center().y() - row.center().y()) <= 0.5 * std::max(box.height(), row.height());
}

// Words (indexes into `words`) in rows: a word below or left of the one
// before it starts a row.
std::vector<std::vector<std::size_t>> rows(const std::vector<Word> &words, std::size_t from, std::size_t to)
{
    std::vector<std::vector<std::size_t>> out;
    QRectF row;
    for (std::size_t i = from; i < to; ++i) {
        const QRectF &box = words[i].box;
        if (out.empty() || !sameRow(row, box) || box.left() < words[i - 1].box.left() - 1) {
            out.emplace_back();
            row = box;
        } else {
            row = row.united(box);
        }
        out.back().push_back(i);
    }
    return out;
}

// A line of rows of words; `texts` holds each word's text (a hyphen cut).
// `spaced` tells whether a space follows a word inside its row.
Line makeLine(const std::vector<Word> &words, const std::vector<QString> &texts,
              const std::vector<std::vector<std::size_t>> &lineRows, const std::function<bool(std::size_t)> &spaced)
{
    Line line;
    std::size_t right = 0;
    std::size_t left = 0;
    for (const auto &row : lineRows)
        for (const std::size_t w : row)
            for (const char32_t c : texts[w].toUcs4()) {
                right += isRightToLeft(c) ? 1 : 0;
                left += QChar::direction(c) == QChar::DirL ? 1 : 0;
            }
    line.rightToLeft = right > left;

    std::vector<Glyph> glyphs;
    for (const auto &row : lineRows) {
        std::vector<Glyph> drawn;
        QRectF box;
        for (std::size_t k = 0; k < row.size(); ++k) {
            const std::size_t w = row[k];
            for (const char32_t c : drawnCharacters(texts[w], words[w].charWidths, words[w].fontSize))
                drawn.push_back({c, w});
            if (k + 1 < row.size() && spaced(w))
                drawn.push_back({U' ', w});
            box = box.isNull() ? words[w].box : box.united(words[w].box);
        }
        const std::vector<Glyph> read = readingOrder(drawn, !line.rightToLeft);
        glyphs.insert(glyphs.end(), read.begin(), read.end());
        if (line.firstRow.isNull())
            line.firstRow = box;
        line.lastRow = box;
        line.box = line.box.isNull() ? box : line.box.united(box);
    }

    const auto sameFont = [&](std::size_t a, std::size_t b) {
        return words[a].fontName == words[b].fontName && words[a].fontSize == words[b].fontSize;
    };
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const Glyph &g = glyphs[i];
        const char32_t c[1] = {g.c};
        QString text = QString::fromUcs4(c, 1);
        // Arabic presentation forms (shaped glyphs named as such) as the letters they show.
        if ((g.c >= 0xFB50 && g.c <= 0xFDFF) || (g.c >= 0xFE70 && g.c <= 0xFEFF))
            text = text.normalized(QString::NormalizationForm_KC);
        line.text += text;
        // A space keeps the font of the text before it.
        const bool joins = !line.runs.empty() && (g.c == U' ' || sameFont(glyphs[i - 1].word, g.word));
        if (joins) {
            line.runs.back().text += text;
        } else {
            const Word &word = words[g.word];
            line.runs.push_back({text, word.fontName, word.fontSize});
        }
    }
    return line;
}

// Words no text line accounts for: rows by their place, spaced by the gaps
// between them.
void appendRows(std::vector<Line> &out, const std::vector<Word> &words, std::size_t from)
{
    std::vector<QString> texts;
    texts.reserve(words.size());
    for (const Word &word : words)
        texts.push_back(word.text);
    const auto spaced = [&](std::size_t w) {
        if (words[w].spaceAfter || w + 1 >= words.size())
            return true;
        const double gap = words[w + 1].box.left() - words[w].box.right();
        return gap > 0.15 * std::max(1.0, words[w].fontSize);
    };
    for (const auto &row : rows(words, from, words.size())) {
        if (row.empty())
            continue;
        out.push_back(makeLine(words, texts, {row}, spaced));
        out.back().endsBlock = true;
    }
}

} // namespace

std::vector<Line> PopplerDocument::lines(const QString &pageText, const std::vector<Word> &words)
{
    std::vector<Line> out;
    std::vector<QString> texts;
    std::vector<std::size_t> lengths;
    texts.reserve(words.size());
    for (const Word &word : words) {
        texts.push_back(word.text);
        lengths.push_back(counted(word.text).size());
    }
    const auto spaced = [&](std::size_t w) { return words[w].spaceAfter; };

    std::size_t next = 0;
    bool lost = false;
    for (const QStringView raw : QStringView(pageText).split(u'\n')) {
        std::u32string wanted = counted(raw.toString());
        if (wanted.empty()) {
            if (!out.empty())
                out.back().endsBlock = true;
            continue;
        }
        // The words of this line come next; a line poppler joined after a
        // hyphen has one character fewer than its words, for each hyphen.
        std::size_t end = next;
        std::size_t have = 0;
        while (end < words.size() && have < wanted.size())
            have += lengths[end++];
        if (have < wanted.size()) {
            lost = true;
            break;
        }
        const auto lineRows = rows(words, next, end);
        std::size_t excess = have - wanted.size();
        std::vector<std::size_t> cut;
        for (std::size_t r = 0; r + 1 < lineRows.size() && excess > 0; ++r) {
            const std::size_t w = lineRows[r].back();
            if (!texts[w].isEmpty() && isHyphen(texts[w].back().unicode()) && lengths[w] > 1) {
                cut.push_back(w);
                --excess;
            }
        }
        std::u32string found;
        for (std::size_t w = next; w < end; ++w) {
            std::u32string chars = counted(texts[w]);
            if (std::find(cut.begin(), cut.end(), w) != cut.end())
                chars.pop_back();
            found += chars;
        }
        std::sort(wanted.begin(), wanted.end());
        std::sort(found.begin(), found.end());
        if (excess != 0 || found != wanted) {
            lost = true;
            break;
        }
        for (const std::size_t w : cut)
            texts[w].chop(1);
        out.push_back(makeLine(words, texts, lineRows, spaced));
        next = end;
    }
    // When the text and the words part, the rest of the words are laid out
    // by their place; words outside a text that accounted for all of its
    // lines are not on the page (outside its crop box).
    if (lost)
        appendRows(out, words, next);
    return out;
}

} // namespace tovi
