#pragma once

#include "Foundation/OutputFormat.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tovi {

// SubRip, WebVTT and plain text subtitles, read with one lenient grammar.
namespace SubtitleConversion {

// One cue: its times as written (trimmed, the end without cue settings) and
// its text lines exactly as written.
struct Cue
{
    QString start;
    QString end;
    QStringList lines;
    bool operator==(const Cue &other) const = default;
};

// Reads the source as strict UTF-8 and writes it as vtt, srt or txt next to
// it; returns the path written. Throws ConversionError::unreadable when the
// file cannot be read or is not UTF-8, ConversionError::unsupported "subtitles
// to <LABEL>" for other targets, SaveError when the result cannot be written.
QString convert(const QString &source, OutputFormat target);

// The cues of a text; never fails (blocks without one "-->" line are skipped).
std::vector<Cue> parse(const QString &text);

QString srt(const std::vector<Cue> &cues);
QString vtt(const std::vector<Cue> &cues);
// Every text line without tags (<…>) and braced codes ({…}), blank ones left out.
QString plainText(const std::vector<Cue> &cues);

// "HH:MM:SS<separator>mmm" of a time such as "1:02.5" or "00:00:01,500".
QString timestamp(const QString &time, QChar separator);

} // namespace SubtitleConversion
} // namespace tovi
