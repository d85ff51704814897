#pragma once

#include "Foundation/Work.h"
#include "Media/MediaTools.h"

#include <QString>

#include <optional>

namespace tovi::MediaTools {

// How a trim is written.
enum class TrimMethod {
    // The packets of the kept range copied from the key frame before the cut,
    // with an edit list so that players begin and end at the chosen times.
    copyWithEditList,
    // PCM cut at the exact sample (WAV, AIFF, CAF).
    copySamples,
    // Packets copied from the one that holds the cut (a container without edit lists).
    copyPackets,
    // The audio re-encoded as AAC in M4A.
    encodeM4A,
    // Apple Lossless cut at the exact sample and encoded again, without loss.
    encodeLossless,
};

// Where a trim of `source` goes and how: the container and extension, by
// the table of the trim tool (video keeps its container family; WAV, AIFF,
// CAF and M4A keep theirs when their audio can be copied; other audio, and
// audio that cannot be copied, becomes M4A).
struct TrimPlan
{
    Container container;
    TrimMethod method = TrimMethod::copyWithEditList;
    bool operator==(const TrimPlan &) const = default;
};
// Reads the file's streams. Throws UnreadableMediaError, MediaLibraryError or Cancelled.
TrimPlan trimPlan(const QString &source, const CancelToken &cancel = {});

// Writes the part of `source` from `start` to `end` seconds beside it, named
// "<name> Trimmed.<ext>" (numbered when taken), through a hidden partial file.
// Reports progress up to 0.99 and 1.0 once the file is in place. Returns the
// published path. Throws Cancelled (nothing left behind), SaveError,
// UnreadableMediaError, MediaToolError::cannotExport or ::failed.
QString trim(const QString &source, double start, double end, const Progress &progress, const CancelToken &cancel);

} // namespace tovi::MediaTools
