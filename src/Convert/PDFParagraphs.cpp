#include "Convert/PDFParagraphs.h"

#include "Convert/FontTable.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace tovi::PDFParagraphs {

namespace {

using Line = PopplerDocument::Line;
using Run = PopplerDocument::Run;

bool isDash(char32_t c)
{
    return c == u'-' || c == u'*' || c == 0x2013 || c == 0x2014 || c == 0x2212;
}

bool isMarker(char32_t c)
{
    return isBullet(c) || isDash(c);
}

// Where a line stands and what it looks like.
struct Info
{
    const Line *line = nullptr;
    QString text; // without spaces at either end
    // Along the reading direction: x, or -x for right-to-left lines.
    qreal start = 0;
    qreal end = 0;
    qreal top = 0;
    qreal bottom = 0;
    qreal size = 0;
    bool bold = false;
    bool monospace = false;
    char32_t marker = 0; // a leading bullet or dash followed by a space
    bool loneMarker = false;
    std::optional<qreal> markerStart; // a bullet drawn apart from its text
};

char32_t firstCodePoint(const QString &text)
{
    if (text.isEmpty())
        return 0;
    if (text.at(0).isHighSurrogate() && text.size() > 1)
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

Info describe(const Line &line)
{
    Info info;
    info.line = &line;
    info.text = line.text.trimmed();
    info.start = line.rightToLeft ? -line.firstRow.right() : line.firstRow.left();
    info.end = line.rightToLeft ? -line.lastRow.left() : line.lastRow.right();
    info.top = line.firstRow.top();
    info.bottom = line.lastRow.bottom();
    std::map<double, qsizetype> sizes;
    qsizetype letters = 0;
    qsizetype boldLetters = 0;
    qsizetype monoLetters = 0;
    for (const Run &run : line.runs) {
        const qsizetype n = run.text.trimmed().size();
        if (n == 0)
            continue;
        const FontTable::Face face = FontTable::face(run.fontName);
        sizes[run.fontSize] += n;
        letters += n;
        boldLetters += face.bold ? n : 0;
        monoLetters += face.monospace ? n : 0;
    }
    qsizetype most = -1;
    for (const auto &[size, count] : sizes)
        if (count > most) {
            most = count;
            info.size = size;
        }
    if (info.size <= 0)
        info.size = std::max<qreal>(1, line.firstRow.height() / 1.2);
    info.bold = letters > 0 && boldLetters == letters;
    info.monospace = letters > 0 && 2 * monoLetters > letters;
    const char32_t first = firstCodePoint(info.text);
    if (isMarker(first) && !info.monospace) {
        const qsizetype width = first > 0xFFFF ? 2 : 1;
        if (info.text.size() == width)
            info.loneMarker = true;
        else if (info.text.at(width).isSpace())
            info.marker = first;
    }
    return info;
}

qreal rounded(qreal value, qreal step)
{
    return std::round(value / step) * step;
}

// The value most lines share (rounded to `step`); ties go to the smaller.
qreal mostCommon(const std::vector<qreal> &values, qreal step, qreal fallback)
{
    std::map<qreal, int> counts;
    for (const qreal v : values)
        ++counts[rounded(v, step)];
    qreal best = fallback;
    int bestCount = 0;
    for (const auto &[value, count] : counts)
        if (count > bestCount) {
            best = value;
            bestCount = count;
        }
    return best;
}

// The left edge of a page's text: the furthest left that two lines start.
qreal textEdge(std::vector<qreal> starts)
{
    if (starts.empty())
        return 0;
    for (qreal &start : starts)
        start = rounded(start, 1);
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] == starts[i - 1])
            return starts[i];
    return starts.front();
}

// The width of a line's first word, roughly (half an em a character).
qreal firstWordWidth(const Info &info)
{
    qsizetype n = info.text.indexOf(u' ');
    if (n < 0)
        n = info.text.size();
    return 0.5 * info.size * qreal(n);
}

bool endsWithJoiningHyphen(const QString &text)
{
    return text.size() > 2 && (text.back() == u'-' || text.back() == QChar(0x00AD))
           && text.at(text.size() - 2).isLetter();
}

QChar bulletFor(char32_t marker)
{
    if (marker == 0x25E6 || marker == 0x25CB || marker == 0x25A1)
        return QChar(0x25E6);
    if (marker == 0x25AA || marker == 0x25A0 || marker == 0x25AB || marker == 0xF0A7 || marker == 0xF06E)
        return QChar(0x25AA);
    return QChar(0x2022);
}

// Runs without the first `count` characters and the spaces after them.
std::vector<Run> withoutMarker(std::vector<Run> runs, qsizetype count)
{
    std::vector<Run> out;
    bool skipping = true;
    for (Run &run : runs) {
        if (skipping) {
            // Spaces before the marker, the marker, then spaces.
            qsizetype i = 0;
            while (i < run.text.size() && run.text.at(i).isSpace())
                ++i;
            while (count > 0 && i < run.text.size()) {
                ++i;
                --count;
            }
            if (count == 0)
                while (i < run.text.size() && run.text.at(i).isSpace())
                    ++i;
            run.text = run.text.mid(i);
            if (run.text.isEmpty())
                continue;
            if (count == 0)
                skipping = false;
        }
        out.push_back(std::move(run));
    }
    return out;
}

} // namespace

QString Paragraph::text() const
{
    QString out;
    for (const Run &run : runs)
        out += run.text;
    return out;
}

bool isBullet(char32_t c)
{
    switch (c) {
    case 0x2022: // •
    case 0x2023: // ‣
    case 0x2043: // ⁃
    case 0x2219: // ∙
    case 0x25CF: // ●
    case 0x25CB: // ○
    case 0x25E6: // ◦
    case 0x25AA: // ▪
    case 0x25AB: // ▫
    case 0x25A0: // ■
    case 0x25A1: // □
    case 0x25C6: // ◆
    case 0x2666: // ♦
    case 0x27A2: // ➢
    case 0x2756: // ❖
    case 0x00B7: // ·
        return true;
    default:
        // Symbol fonts' bullets (Symbol, Wingdings, OpenSymbol) land in the private use area.
        return c >= 0xF000 && c <= 0xF0FF;
    }
}

std::vector<Paragraph> paragraphs(const std::vector<Line> &lines)
{
    std::vector<Info> infos;
    infos.reserve(lines.size());
    for (const Line &line : lines) {
        Info info = describe(line);
        if (!info.text.isEmpty())
            infos.push_back(std::move(info));
    }

    // A bullet drawn apart from its text (poppler reads it as a line of its
    // own) goes to the line beside it: left of a left-to-right line, right of
    // a right-to-left one. The bullet has no direction of its own; it is
    // measured along the line's.
    std::vector<bool> gone(infos.size(), false);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        Info &bullet = infos[i];
        if (!bullet.loneMarker || !isBullet(firstCodePoint(bullet.text)))
            continue;
        const QRectF &a = bullet.line->firstRow;
        const auto startAlong = [&](bool rightToLeft) { return rightToLeft ? -a.right() : a.left(); };
        const auto endAlong = [&](bool rightToLeft) { return rightToLeft ? -a.left() : a.right(); };
        std::optional<std::size_t> best;
        for (std::size_t j = 0; j < infos.size(); ++j) {
            const Info &candidate = infos[j];
            if (j == i || gone[j] || candidate.loneMarker || candidate.marker || candidate.markerStart)
                continue;
            const QRectF &b = candidate.line->firstRow;
            const bool sameRow = std::abs(a.center().y() - b.center().y()) <= 0.5 * std::max(a.height(), b.height());
            const qreal distance = candidate.start - endAlong(candidate.line->rightToLeft);
            if (sameRow && distance > -1 && distance < 6 * std::max(bullet.size, candidate.size)
                && (!best || distance < infos[*best].start - endAlong(infos[*best].line->rightToLeft)))
                best = j;
        }
        if (best) {
            infos[*best].marker = firstCodePoint(bullet.text);
            infos[*best].markerStart = startAlong(infos[*best].line->rightToLeft);
            gone[i] = true;
        }
    }
    std::vector<Info> kept;
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (!gone[i])
            kept.push_back(std::move(infos[i]));
    infos = std::move(kept);
    if (infos.empty())
        return {};

    // The page's text edge (for each direction), its right edge and the gap
    // between the lines of a paragraph.
    std::vector<qreal> startsLeft;
    std::vector<qreal> startsRight;
    std::vector<qreal> ends;
    std::vector<qreal> gaps;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const Info &info = infos[i];
        (info.line->rightToLeft ? startsRight : startsLeft).push_back(info.markerStart.value_or(info.start));
        if (!info.line->rightToLeft)
            ends.push_back(info.end);
        if (i > 0 && info.top >= infos[i - 1].bottom - infos[i - 1].size)
            gaps.push_back(info.top - infos[i - 1].bottom);
    }
    const qreal edgeLeft = textEdge(startsLeft);
    const qreal edgeRight = textEdge(startsRight);
    // How far the lines of a line's column reach: lines near it that start
    // where it does (a column's lines end alike, whatever their paragraphs).
    std::vector<qreal> columnEnd(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const std::size_t from = i >= 8 ? i - 8 : 0;
        const std::size_t to = std::min(infos.size(), i + 9);
        columnEnd[i] = infos[i].end;
        for (std::size_t j = from; j < to; ++j)
            if (std::abs(infos[j].start - infos[i].start) < 3 * infos[i].size
                && infos[j].line->rightToLeft == infos[i].line->rightToLeft)
                columnEnd[i] = std::max(columnEnd[i], infos[j].end);
    }
    std::sort(ends.begin(), ends.end());
    const qreal rightEdge = ends.empty() ? 0 : ends[std::size_t(double(ends.size() - 1) * 0.9)];
    const qreal usualGap = mostCommon(gaps, 0.5, 0);

    std::vector<Paragraph> out;
    const Info *previous = nullptr;
    qreal furthestEnd = 0; // of the paragraph's lines
    qreal firstStart = 0;  // its first line's start
    qreal restStart = 0;   // its other lines' start
    qreal markerStart = 0; // an item's marker
    int lineCount = 0;
    bool textKnown = false; // where an item's text starts
    bool allCentred = false;
    std::map<double, qsizetype> sizes;

    const auto finish = [&] {
        if (out.empty() || lineCount == 0)
            return;
        Paragraph &p = out.back();
        const qreal edge = p.rightToLeft ? edgeRight : edgeLeft;
        if (!p.bullet.isNull()) {
            p.indent = std::max<qreal>(0, markerStart - edge);
            p.itemIndent = lineCount > 1 || textKnown ? std::clamp<qreal>(restStart - markerStart, 10, 72) : 18;
        } else {
            const qreal body = lineCount > 1 ? restStart : firstStart;
            p.indent = std::max<qreal>(0, body - edge);
            if (lineCount > 1) {
                const qreal first = firstStart - body;
                p.firstLineIndent = std::abs(first) < 1 ? 0 : std::max(first, -p.indent);
            }
        }
        p.indent = rounded(p.indent, 0.5);
        p.firstLineIndent = rounded(p.firstLineIndent, 0.5);
        p.centered = allCentred && p.bullet.isNull() && !p.rightToLeft;
        qsizetype most = -1;
        for (const auto &[size, count] : sizes)
            if (count > most) {
                most = count;
                p.size = size;
            }
    };

    for (std::size_t index = 0; index < infos.size(); ++index) {
        const Info &info = infos[index];
        const qreal size = std::max(info.size, previous ? previous->size : info.size);
        bool starts = !previous || previous->line->endsBlock || info.markerStart || info.monospace
                      || previous->monospace || info.line->rightToLeft != previous->line->rightToLeft;
        qreal gap = 0;
        if (previous) {
            gap = info.top - previous->bottom;
            const qreal centre = (info.top + info.line->firstRow.bottom()) / 2;
            // Back up the page: another column.
            starts = starts || centre < previous->line->lastRow.top();
            starts = starts || gap > usualGap + 0.5 * size;
            starts = starts || std::abs(info.size - previous->size) > 0.9;
            starts = starts || (previous->bold && !info.bold);
            // The line before ended early: this line's first word would have fitted.
            const qreal reach = std::max({furthestEnd, info.end, columnEnd[index - 1]});
            starts = starts || previous->end + 0.3 * size + firstWordWidth(info) < reach;
            const bool item = !out.empty() && !out.back().bullet.isNull();
            if (item) {
                // An item's lines go on under its text, right of its marker.
                const qreal under = lineCount > 1 || textKnown ? restStart : info.start;
                starts = starts || info.start <= markerStart + 1 || std::abs(info.start - under) > 0.8 * size;
            } else if (lineCount == 1) {
                // A first line may be indented; the second may not start further in.
                starts = starts || info.start > previous->start + 0.8 * size;
            } else {
                starts = starts || std::abs(info.start - restStart) > 0.8 * size;
            }
        }
        // A dash or an asterisk makes an item only where a paragraph starts anyway.
        const bool dashed = info.marker && isDash(info.marker);
        const bool marked = info.marker && (!dashed || starts);

        const qreal middle = (info.start + info.end) / 2;
        const bool centred =
            std::abs(middle - (edgeLeft + rightEdge) / 2) < 0.03 * std::max<qreal>(1, rightEdge - edgeLeft)
            && info.start > edgeLeft + 2 * info.size;
        std::vector<Run> runs = info.line->runs;
        if (marked && !info.markerStart)
            runs = withoutMarker(std::move(runs), info.marker > 0xFFFF ? 2 : 1);

        if (starts || marked) {
            finish();
            Paragraph p;
            p.rightToLeft = info.line->rightToLeft;
            p.top = info.top;
            p.monospace = info.monospace;
            if (marked || info.markerStart)
                p.bullet = bulletFor(info.marker);
            p.spaceBefore = previous ? rounded(std::clamp<qreal>(gap - usualGap, 0, 48), 0.5) : 0;
            out.push_back(std::move(p));
            furthestEnd = info.end;
            firstStart = info.start;
            restStart = info.start;
            markerStart = info.markerStart.value_or(info.start);
            lineCount = 0;
            allCentred = true;
            sizes.clear();
            textKnown = info.markerStart.has_value();
        } else {
            Paragraph &p = out.back();
            if (lineCount == 1)
                restStart = info.start;
            furthestEnd = std::max(furthestEnd, info.end);
            // Lines join with a space, or without one where a hyphen broke a word.
            const QString before = p.text();
            if (endsWithJoiningHyphen(before) && !info.text.isEmpty() && info.text.at(0).isLower()) {
                QString &last = p.runs.back().text;
                last.chop(1);
            } else if (!p.runs.empty()) {
                p.runs.back().text += u' ';
            }
        }
        Paragraph &p = out.back();
        for (Run &run : runs) {
            if (!p.runs.empty() && p.runs.back().fontName == run.fontName && p.runs.back().fontSize == run.fontSize)
                p.runs.back().text += run.text;
            else
                p.runs.push_back(std::move(run));
        }
        for (const Run &run : info.line->runs)
            sizes[run.fontSize] += run.text.size();
        allCentred = allCentred && centred;
        ++lineCount;
        previous = &info;
    }
    finish();
    // No spaces at either end of a paragraph.
    for (Paragraph &p : out) {
        while (!p.runs.empty() && p.runs.back().text.trimmed().isEmpty())
            p.runs.pop_back();
        if (!p.runs.empty()) {
            QString &last = p.runs.back().text;
            while (!last.isEmpty() && last.back().isSpace())
                last.chop(1);
        }
    }
    std::erase_if(out, [](const Paragraph &p) { return p.runs.empty(); });
    return out;
}

} // namespace tovi::PDFParagraphs
