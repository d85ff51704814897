#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/Work.h"
#include "Image/EditableImage.h"

#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tovi {

// How every picture of a resize batch is sized.
struct ResizeRule
{
    enum class Mode { percent, longEdge, exact };

    Mode mode = Mode::percent;
    double percent = 50;
    qint64 longEdge = 1920;
    // Exact mode; 0 or less follows the other side.
    qint64 width = 0;
    qint64 height = 0;
    bool allowsEnlarging = false;

    bool operator==(const ResizeRule &) const = default;

    // The size a picture of `size` pixels gets: whole numbers of at least 1
    // for a valid size (a size with a side of 0 or less is returned as is).
    // May be huge or not finite for absurd rules: see ImageResizer::check.
    QSizeF targetSize(QSizeF size) const;
    // "already that size" when enlarging is allowed, else "already smaller".
    QString unchangedLabel() const;
};

// "The image couldn’t be resized.", or a size beyond the writers' limits.
class ResizeError : public Error
{
public:
    enum class Kind { failed, tooLarge };
    static ResizeError failed() { return ResizeError(Kind::failed, 0, 0); }
    static ResizeError tooLarge(int maximumSide, qint64 maximumPixels)
    {
        return ResizeError(Kind::tooLarge, maximumSide, maximumPixels);
    }
    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    ResizeError(Kind kind, int side, qint64 pixels)
        : m_kind(kind)
        , m_side(side)
        , m_pixels(pixels)
    {}
    Kind m_kind;
    int m_side;
    qint64 m_pixels;
};

// The resize tool's engine: Lanczos-3 with edges extended, written beside the
// source as "<name> Resized.<ext>".
namespace ImageResizer {

// Longest side a file of `type` may get here (WebP 16383, JPEG 65500, HEIF
// 16384…); every output also stays within EditableImage::maximumPixels.
int maximumSide(ImageType type);

// The whole-pixel size for `target`, or ResizeError::tooLarge when a side is
// not finite or beyond the limits of `type`. Sides below 2 become 1.
QSize checked(QSizeF target, ImageType type);

// The pixels at exactly `size` (Lanczos 3, alpha premultiplied while
// scaling), as a pipeline the writer evaluates; none when libvips refuses.
std::optional<ImagePixels> resize(const ImagePixels &pixels, QSize size);

// The output type of a picture: its own when writable, else PNG.
ImageType outputType(const EditableImage &image);

// Writes resized pixels beside the image's source; returns the path.
// SaveError, EditableImageError, Cancelled.
QString save(const ImagePixels &resized, const EditableImage &image, const CancelToken &cancel = {});

// Every picture in order: unchanged ones counted, others resized and saved.
// The first failure ends the batch (files written before it stay). Pictures
// whose source still holds the same picture are read again from the file,
// reduced while they are decoded where the format allows.
SaveOutcome run(const QList<EditableImage> &images, const ResizeRule &rule, const CancelToken &cancel = {},
                const Progress &progress = {});

} // namespace ImageResizer
} // namespace tovi
