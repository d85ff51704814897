/*
 * Reads a subtitle file whole, cuts it into cues at blank lines and writes these as SRT, WebVTT or
 * plain text. Cues hold their times as the text found in the source, and timestamp() brings them
 * into a regular form only on writing, so parse() accepts times of any shape. A block without a
 * timing line, such as the WEBVTT heading, is dropped on the way. Cue text passes unchanged into
 * both subtitle forms, and only plain text loses its tags.
 */
#include "Convert/SubtitleConversion.h"

#include "Convert/TextDecoding.h"
#include "Foundation/ConversionError.h"
#include "Foundation/DecimalInteger.h"
#include "Foundation/FileReading.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <optional>

namespace tovi::SubtitleConversion {

namespace {

using namespace Qt::StringLiterals;

// Subtitle files above this are refused as unreadable instead of exhausting memory.
constexpr qint64 maximumSourceBytes = 256LL << 20;

QString readUtf8(const QString &source)
{
    QFile file(source);
    const QFileInfo info(source);
    if (!info.isFile() || info.size() > maximumSourceBytes || !file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(source);
    // The file can grow after its size was taken, so the read has its own limit and the result is
    // measured again.
    const QByteArray bytes = readAtMost(file, maximumSourceBytes);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumSourceBytes)
        throw ConversionError::unreadable(source);
    std::optional<QString> text = TextDecoding::utf8(bytes);
    if (!text)
        throw ConversionError::unreadable(source);
    // A byte order mark left in place would become part of the first line, and of the start time
    // when the file opens with a timing line.
    if (text->startsWith(QChar(0xFEFF)))
        text->remove(0, 1);
    return *std::move(text);
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Strips less than QStringView::trimmed(): a no-break space stays. The result is a view into the
// argument's text and must not outlive it.
QStringView trimmed(QStringView text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && isSpaceOrTab(text[from]))
        ++from;
    while (to > from && isSpaceOrTab(text[to - 1]))
        --to;
    return text.sliced(from, to - from);
}

// An optional sign, then ASCII digits only; else 0. Past 64 bits it saturates.
qint64 integer(QStringView text)
{
    // An empty result can mean a number too large or no number at all, and the loop below tells
    // them apart: twenty nines give the largest value, 12a gives 0.
    if (const std::optional<qint64> value = decimalInteger(text))
        return *value;
    // Past 64 bits: saturated, when all the rest is digits.
    QStringView digits = text;
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

// The latest time written: a thousand hours less a millisecond.
constexpr qint64 latestMilliseconds = ((999LL * 60 + 59) * 60 + 59) * 1000 + 999;

// printf's %0<width>lld.
QString padded(qint64 value, int width)
{
    // The magnitude, the most negative value included.
    QString digits = QString::number(value < 0 ? quint64(-(value + 1)) + 1 : quint64(value));
    // The minus sign takes one place of the width, so -5 in width 3 reads -05. Longer numbers are
    // not cut.
    const int room = width - (value < 0 ? 1 : 0);
    if (digits.size() < room)
        digits.prepend(QString(room - digits.size(), u'0'));
    return value < 0 ? u'-' + digits : digits;
}

// Removes <…> and {…} runs: an opener, at least one other character, the
// first closer after it. Linear: a missing closer is searched for once.
QString withoutTags(const QString &line)
{
    QString out;
    out.reserve(line.size());
    const qsizetype n = line.size();
    qsizetype nextAngle = -2, nextBrace = -2; // -2: not searched yet; -1: none left
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line[i];
        if (c == u'<' || c == u'{') {
            const QChar closer = c == u'<' ? u'>' : u'}';
            qsizetype &next = c == u'<' ? nextAngle : nextBrace;
            // A closer already found is used again while it lies ahead of i. Angles and braces
            // each remember their own, so one kind does not disturb the other.
            if (next != -1 && next <= i)
                next = line.indexOf(closer, i + 1);
            // In <i> the closer is two places after the opener and the run is dropped. In <> it is
            // one place after, so both characters stay as text.
            if (next >= i + 2) {
                i = next + 1;
                continue;
            }
        }
        out.append(c);
        ++i;
    }
    return out;
}

} // namespace

std::vector<Cue> parse(const QString &source)
{
    QString text = source;
    // Pairs go first. Replacing single returns first would make two breaks of each pair, and every
    // line end would then look like a blank line.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    std::vector<Cue> cues;
    // Blocks and lines are views into text, which must stay unchanged during the loop. The cues
    // take copies.
    for (const QStringView block : QStringView(text).split(u"\n\n"_s)) {
        // Three breaks in a row leave a block that starts with an empty line, which is skipped
        // here.
        QList<QStringView> lines = block.split(u'\n', Qt::SkipEmptyParts);
        qsizetype timing = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // The first line with an arrow is the timing line. Lines above it, such as a cue
            // number, are ignored.
            if (lines[i].contains(u"-->"_s)) {
                timing = i;
                break;
            }
        }
        if (timing < 0)
            continue;
        const QList<QStringView> pieces = lines[timing].split(u"-->"_s);
        // A second arrow on the line makes three pieces, and the whole block is dropped.
        if (pieces.size() != 2)
            continue;
        Cue cue;
        cue.start = trimmed(pieces[0]).toString();
        const QStringView end = trimmed(pieces[1]);
        // WebVTT allows settings after the end time, as in 00:02.000 align:start, so the time
        // stops at the first space.
        const qsizetype space = end.indexOf(u' ');
        cue.end = (space < 0 ? end : end.left(space)).toString();
        // A cue with nothing below its timing line is kept, with no lines.
        for (qsizetype i = timing + 1; i < lines.size(); ++i)
            cue.lines << lines[i].toString();
        cues.push_back(std::move(cue));
    }
    return cues;
}

QString timestamp(const QString &time, QChar separator)
{
    QString value = time;
    // SRT writes a comma before the milliseconds and WebVTT a point. With one sign for both, the
    // split below serves either source.
    value.replace(u',', u'.');
    QList<QStringView> pieces = QStringView(value).split(u':', Qt::SkipEmptyParts);
    // Missing fields are filled from the front: 01:02.5 becomes 0, 01 and 02.5. An empty time
    // becomes three zeros, and fields after the third are ignored.
    while (pieces.size() < 3)
        pieces.prepend(u"0");
    const qint64 hours = integer(pieces[0]);
    const qint64 minutes = integer(pieces[1]);
    const QList<QStringView> parts = pieces[2].split(u'.');
    const qint64 seconds = integer(parts[0]);
    QString fraction = parts.size() > 1 ? parts[1].toString() : u"0"_s;
    // The digits are a decimal fraction, so .5 is padded to 500 milliseconds and .12345 is cut to
    // 123.
    if (fraction.size() < 3)
        fraction += QString(3 - fraction.size(), u'0');
    else
        fraction.truncate(3);
    const qint64 milliseconds = std::clamp<qint64>(integer(fraction), 0, 999);
    // A negative field counts as 0, fields past their range carry over
    // ("0:0:60" is a minute), and a time past the latest is clamped to it.
    // Each field is bounded first, so the sum cannot overflow.
    constexpr qint64 bound = 1'000'000'000;
    // At the bounds the sum is about 3.7e15, far below the 9.2e18 that qint64 can hold.
    const qint64 total = std::clamp<qint64>(hours, 0, bound) * 3'600'000
                         + std::clamp<qint64>(minutes, 0, bound) * 60'000 + std::clamp<qint64>(seconds, 0, bound) * 1000
                         + milliseconds;
    const qint64 at = std::clamp<qint64>(total, 0, latestMilliseconds);
    // Each field is taken anew from the total: 0:90:0 is 5400000 milliseconds, giving hour 1,
    // minute 90 % 60 = 30 and second 5400 % 60 = 0, so 01:30:00.
    return padded(at / 3'600'000, 2) + u':' + padded(at / 60'000 % 60, 2) + u':' + padded(at / 1000 % 60, 2) + separator
           + padded(at % 1000, 3);
}

QString srt(const std::vector<Cue> &cues)
{
    QStringList blocks;
    qint64 number = 0;
    for (const Cue &cue : cues) {
        // Cues are numbered anew from 1, because parse() does not keep the source's numbers and
        // may have dropped blocks.
        QString block = QString::number(++number) + u'\n' + timestamp(cue.start, u',') + u" --> "_s
                        + timestamp(cue.end, u',') + u'\n' + cue.lines.join(u'\n');
        blocks << block;
    }
    return blocks.join(u"\n\n"_s) + u'\n';
}

QString vtt(const std::vector<Cue> &cues)
{
    QStringList blocks;
    for (const Cue &cue : cues)
        blocks << timestamp(cue.start, u'.') + u" --> "_s + timestamp(cue.end, u'.') + u'\n' + cue.lines.join(u'\n');
    // WebVTT needs the heading first and a blank line before the first cue. Without cues the
    // heading is still written.
    return u"WEBVTT\n\n"_s + blocks.join(u"\n\n"_s) + u'\n';
}

QString plainText(const std::vector<Cue> &cues)
{
    QStringList kept;
    for (const Cue &cue : cues) {
        for (const QString &line : cue.lines) {
            const QString text = withoutTags(line);
            // A line such as <i> </i> holds only a space once its tags are gone and is left out.
            // Lines that are kept retain their outer spaces.
            if (!trimmed(text).isEmpty())
                kept << text;
        }
    }
    return kept.join(u'\n') + u'\n';
}

QString convert(const QString &source, OutputFormat target)
{
    // The source is read before the target is looked at, so an unreadable file is reported first
    // even when the target is unsupported.
    const std::vector<Cue> cues = parse(readUtf8(source));
    QString text;
    switch (target) {
    case OutputFormat::vtt:
        text = vtt(cues);
        break;
    case OutputFormat::srt:
        text = srt(cues);
        break;
    case OutputFormat::txt:
        text = plainText(cues);
        break;
    default:
        throw ConversionError::unsupported(tr("subtitles to %1", Formats::label(target)));
    }
    const QString extension = Formats::rawValue(target);
    return OutputFile::writeNew(OutputNaming::destination(source, {}, extension), extension, text.toUtf8());
}

} // namespace tovi::SubtitleConversion
