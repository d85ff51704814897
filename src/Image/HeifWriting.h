#pragma once

#include "Image/EditableImage.h"
#include "Image/VipsSupport.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovi {

// HEIC (HEVC) and AVIF (AV1) files through libheif, driven directly so that
// the encoders' effort and threads are ours to choose.
namespace HeifWriting {

enum class Codec { hevc, av1 };

// Opens libheif when the build reaches it on first use (it is not loaded with
// libvips: its codecs serve HEIF alone); returns the loader's complaint when it
// cannot be opened. Safe from any thread; available() and encode() call it.
std::optional<QString> loadLibrary();

// x265 preset and aom speed: see encode() in the source for the figures
// behind them.
extern const char *const hevcPreset;
extern const int av1Speed;

// The encoder's quality (libheif's, 0 to 100) for a quality on the scale
// every writer of the program passes (0 to 1: 0.9 converts a picture, 0.92
// crops and resizes, 0.95 re-encodes a cleaned copy), on which a JPEG at 0.9
// is a photo kept well. libheif hands its quality to x265 as a rate factor
// and to aom as a quantizer, where the same number keeps far more: 0.92 as
// 92 made a HEIC copy of a camera's HEIC four times its size. Calibrated in
// bench/heif-quality-bench.sh. Monotonic; 0 and below give 0, 1 and above 100.
int encoderQuality(Codec codec, double quality);

// Whether this build's libheif has an encoder for the codec. Throws
// ConversionError when libheif cannot be opened.
bool available(Codec codec);

// The file's bytes: 8 bits per channel, chroma 4:2:0, alpha kept, the
// pixels' colour profile embedded; with metadata, its EXIF (orientation 1)
// and XMP. `quality` is on the writers' scale, 0 to 1 (encoderQuality()). The pixels are taken under
// `evaluation` (cancel, progress, threads); the encoder pass itself cannot be
// stopped, so a cancel during it ends the call when the pass is done. Throws
// Cancelled, EditableImageError::unwritable(reportedAs), or ConversionError
// when libheif cannot be opened.
QByteArray encode(const vips::VImage &image, Codec codec, double quality, const std::optional<ImageMetadata> &metadata,
                  const QString &reportedAs, const CancelToken &cancel, const Progress &progress = {});

} // namespace HeifWriting
} // namespace tovi
