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

// Whether this build's libheif has an encoder for the codec. Throws
// ConversionError when libheif cannot be opened.
bool available(Codec codec);

// The file's bytes: 8 bits per channel, chroma 4:2:0, alpha kept, the
// pixels' colour profile embedded; with metadata, its EXIF (orientation 1)
// and XMP. `quality` is libheif's, 0 to 100. The pixels are taken under
// `evaluation` (cancel, progress, threads); the encoder pass itself cannot be
// stopped, so a cancel during it ends the call when the pass is done. Throws
// Cancelled, EditableImageError::unwritable(reportedAs), or ConversionError
// when libheif cannot be opened.
QByteArray encode(const vips::VImage &image, Codec codec, int quality, const std::optional<ImageMetadata> &metadata,
                  const QString &reportedAs, const CancelToken &cancel, const Progress &progress = {});

} // namespace HeifWriting
} // namespace tovi
