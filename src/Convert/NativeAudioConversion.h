#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/Work.h"

#include <QString>

namespace tovi::NativeAudioConversion {

// WAV (16-bit little-endian PCM), AIFF (16-bit big-endian PCM) or FLAC of the
// source's first audio track, at its own rate and channels, written beside it
// at `destination` (or the next free number). Returns the path published.
// Throws ConversionError::unsupported for any other target.
QString convert(const QString &source, OutputFormat target, const QString &destination, const Progress &progress,
                const CancelToken &cancel);

} // namespace tovi::NativeAudioConversion
