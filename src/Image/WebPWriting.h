#pragma once

#include "Foundation/Work.h"
#include "Image/EditableImage.h"

#include <QString>

namespace tovi {

// Lossy WebP files through libwebp's encoder (its picture preset).
namespace WebPWriting {

// Longest side WebP stores.
inline constexpr int maximumSide = 16383;

// libwebp's quality for a quality of 0 to 1: 0 for 0 or less, else
// min(quality, 1) × 100 rounded half away from zero.
float encoderQuality(double quality);

// Encodes the pixels (converted to 8-bit sRGB, straight alpha) and writes the
// file at `destination`, or at the next numbered name when it is taken;
// returns the path written. Throws SaveError (checked before any pixel work,
// and for a failed write), ConversionError::failed with "WebP images can be at
// most 16383 pixels on a side." or "The image couldn’t be encoded as WebP.",
// Cancelled. Nothing is left behind on failure.
QString write(const ImagePixels &pixels, const QString &destination, double quality, const CancelToken &cancel = {},
              const Progress &progress = {});

// The encoded bytes alone; same errors but SaveError.
QByteArray encode(const ImagePixels &pixels, double quality, const CancelToken &cancel = {},
                  const Progress &progress = {});

} // namespace WebPWriting
} // namespace tovi
