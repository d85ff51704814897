#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/Work.h"
#include "Image/EditableImage.h"

#include <QString>

#include <optional>

namespace tovi {

// One picture into another image format, a WebP file, a one-page PDF or a
// one-picture DOCX, written next to the source.
namespace ImageConversion {

// Qualities used when the settings leave the quality automatic.
inline constexpr double automaticWebPQuality = 0.88;
inline constexpr double automaticQuality = 0.9;

// The file type written for a target: png, jpg, heic, tiff, avif, bmp and gif
// have one; every other target none.
std::optional<ImageType> imageType(OutputFormat target);

// Converts and returns the path written. Throws ConversionError::unsupported
// ("image to <FORMAT>"; for extract before the source is read), the image
// model's EditableImageError::unreadable for a source that is not a picture,
// the writers' errors (SaveError, ConversionError, EditableImageError),
// Cancelled.
QString convert(const QString &source, OutputFormat target, const OutputSettings::Image &settings,
                const CancelToken &cancel = {}, const Progress &progress = {});

} // namespace ImageConversion
} // namespace tovi
