#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/Work.h"

#include <QString>

namespace tovi::MediaConversion {

// Converts one audio or video file to mp4, mov, m4a, wav, aiff, flac or gif
// beside it (named like the source, numbered when taken) and returns the path
// written. Fails with ConversionError::unsupported for other targets,
// UnreadableMediaError when the media layer cannot read the file,
// ConversionError::failed for an audio target without sound, Cancelled, or
// the writer's own error; a failed conversion leaves no file behind.
QString convert(const QString &source, OutputFormat target, const OutputSettings &settings, const Progress &progress,
                const CancelToken &cancel);

} // namespace tovi::MediaConversion
