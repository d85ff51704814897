#pragma once

#include "Foundation/OutputSettings.h"
#include "Foundation/Work.h"
#include "Media/MediaGeometry.h"

#include <QString>

namespace tovi::VideoGIF {

// Width, height and timing of the animation.
struct Plan
{
    int width = 2;       // at least 2
    int height = 2;      // even, at least 2
    int frameCount = 1;  // slots, 1…600
    double interval = 0; // seconds between slots
    bool operator==(const Plan &) const = default;
};

// Most frames an animation gets, whatever the video's length.
inline constexpr int maximumFrames = 600;

// The largest width of a GIF width setting: 480, 720, 1080 or 1920.
int widthCap(OutputSettings::GIF::Width width);

// The plan for a video of this natural size, orientation and duration (seconds;
// not finite or not positive counts as 0) at the settings' width and rate.
Plan plan(const FrameSize &naturalSize, const AffineTransform &preferredTransform, double duration,
          const OutputSettings::GIF &settings);

// The delay in hundredths of a second of a frame shown in slots [from, to):
// rounded from the start of the animation so that errors do not add up.
int delay(double interval, int from, int to);

// Writes the first video track of `source` as an endlessly looping GIF at
// `destination` (a free name ending in .gif) and returns the path published.
// Reports each written frame's share and 1.0 once the file is in place.
QString write(const QString &source, const QString &destination, const OutputSettings::GIF &settings,
              const Progress &progress, const CancelToken &cancel);

} // namespace tovi::VideoGIF
