#pragma once

#include "Foundation/Work.h"

#include <QImage>
#include <QList>
#include <QString>

namespace tovi::MediaLoading {

// What the trim tool needs before it can show a file.
struct Basics
{
    double duration = 0;   // seconds of playable length; 0 when not finite
    bool hasVideo = false; // a video track that is not cover art
    bool operator==(const Basics &) const = default;
};

// Each call opens the file on its own, blocks, and may run on any thread; a
// cancel ends it within a packet or a frame. A file whose format cannot be read
// throws UnreadableMediaError (unless cancelled), other read failures the
// library's error (MediaLibraryError); a cancel throws Cancelled.

Basics basics(const QString &path, const CancelToken &cancel = {});

// An upright frame at 1 s (at half the length for clips of 2 s or less),
// scaled to fit a square of `maximumSize` pixels. Throws MediaToolError::noVideo
// for a file without a picture and MediaToolError::failed when no frame decodes.
QImage poster(const QString &path, double maximumSize, const CancelToken &cancel = {});

// Up to `count` upright frames no larger than 200 × 200, the middle of each of
// `count` equal slices of `duration` (within half a second), in time order;
// a frame that cannot be made is left out. Never throws but Cancelled.
QList<QImage> thumbnails(const QString &path, int count, double duration, const CancelToken &cancel = {});

// `bars` peak levels of the first audio track (the largest 16-bit magnitude of
// each stretch ÷ 32767; a full negative sample gives 32768 ÷ 32767), or fewer
// when the file yields fewer peaks; empty without audio or when the file cannot
// be read. Never throws but Cancelled. Memory stays flat in the file's length
// but for the peaks (about 190 a second).
QList<float> waveform(const QString &path, int bars, const CancelToken &cancel = {});

// The peaks of one decoded stretch of interleaved 16-bit samples, one per
// window of `window` samples (the last may be shorter), appended to `peaks`.
void appendPeaks(const qint16 *samples, qsizetype count, int window, QList<float> &peaks);
// Pools peaks into `bars` bars (each the largest of its share); peaks fewer
// than the bars come back as they are.
QList<float> pooledBars(const QList<float> &peaks, int bars);
// The window size in samples for a file of `seconds` and `bars` bars.
int waveformWindow(double seconds, int bars);

} // namespace tovi::MediaLoading
