#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/Work.h"
#include "Image/EditableImage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tovi {

// What the compress tool does to each picture.
struct CompressOptions
{
    enum class Mode { quality, targetSize };
    enum class Format { keepOriginal, jpeg, heic };

    Mode mode = Mode::quality;
    // Percent, used in quality mode.
    double quality = 75;
    // Wanted size as a percentage of the source file's, used in target-size mode.
    double targetPercent = 50;
    Format format = Format::keepOriginal;
    // Longest side of the output; none keeps the picture's size.
    std::optional<int> maxDimension;

    bool operator==(const CompressOptions &) const = default;
};

// The compress tool's own texts of failure.
class CompressError : public Error
{
public:
    enum class Kind { notSmaller, unknownSize };
    // "Already as small as it gets — nothing saved." for 1, else the plural.
    static CompressError notSmaller(int count) { return CompressError(Kind::notSmaller, count, {}); }
    // A target size cannot be a share of a size that cannot be read.
    static CompressError unknownSize(const QString &path) { return CompressError(Kind::unknownSize, 0, path); }
    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    CompressError(Kind kind, int count, QString path)
        : m_kind(kind)
        , m_count(count)
        , m_path(std::move(path))
    {}
    Kind m_kind;
    int m_count;
    QString m_path;
};

// The compress tool's engine: re-encodes pictures at a quality or searched
// down to a share of the source's size, and writes each result beside its
// source as "<name> Compressed.<ext>" only when it is smaller.
namespace ImageCompressor {

// Types re-encoded in their own format: JPEG, HEIC, AVIF.
bool isLossy(ImageType type);

ImageType outputType(const EditableImage &image, CompressOptions::Format format);

// Up to three sentences for the editor (animation lost, format change, lost
// transparency); none when nothing needs saying.
std::optional<QString> formatNote(const QList<EditableImage> &images, CompressOptions::Format format);

// The encoded bytes of one picture. Throws EditableImageError, Cancelled,
// CompressError::unknownSize (target-size mode, source size unreadable).
QByteArray compress(const EditableImage &image, const CompressOptions &options, const CancelToken &cancel = {});

// compress() and a write beside the source; none when the result is not
// smaller than a source of known size.
std::optional<QString> save(const EditableImage &image, const CompressOptions &options, const CancelToken &cancel = {});

// Every picture in order; the first error ends the batch and is thrown
// (files written before it stay).
SaveOutcome run(const QList<EditableImage> &images, const CompressOptions &options, const CancelToken &cancel = {},
                const Progress &progress = {});

// The size compress() would give, measured on a sample of the picture for a
// large one: tiles at full resolution spread over it, encoded together and
// scaled by the pixel count. For the editor's live figure.
std::optional<qint64> estimatedSize(const EditableImage &image, const CompressOptions &options,
                                    const CancelToken &cancel = {});

// The pixels with their long side at most `maxDimension` (each side rounded,
// at least 1); the same pixels when they are that small already or the
// reduction cannot be made.
ImagePixels resized(const ImagePixels &pixels, double maxDimension);

// 8-bit sRGB, with alpha only when `keepsAlpha`.
std::optional<ImagePixels> eightBit(const ImagePixels &pixels, bool keepsAlpha);

// The file's size in bytes; 0 when it cannot be read.
qint64 originalSize(const QString &path);

// Encodes made by compress() and estimatedSize() on this thread since it
// started (tests).
int encodeCount();

} // namespace ImageCompressor
} // namespace tovi
