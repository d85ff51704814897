#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct _VipsImage;

namespace tovi {

namespace JpegTurn {
class Decoded;
}

// File types of pictures. `other` is a type read through the fallback reader
// (its MIME name is kept beside it); it cannot be written.
enum class ImageType { png, jpeg, gif, tiff, bmp, webp, heic, avif, other };

namespace ImageTypes {
// "image/png", "image/jpeg"…; empty for other.
QString mimeName(ImageType type);
// The type's usual extension without the dot ("png", "jpeg", "tiff", "heic"…);
// empty for other.
QString preferredExtension(ImageType type);
} // namespace ImageTypes

// The pixels of a picture: a libvips image behind a shared handle. Copies are
// cheap and share the pixels, which never change once made, so a value may be
// handed to other threads and read from several at once.
//
// Pixels from EditableImage::load(path, Access::once) are the exception: they
// are decoded while they are read, top to bottom, and can be read one time
// only (one write, one encode, or one toQImage()).
class ImagePixels
{
public:
    ImagePixels() = default;
    ~ImagePixels();
    ImagePixels(const ImagePixels &other);
    ImagePixels &operator=(const ImagePixels &other);
    ImagePixels(ImagePixels &&other) noexcept;
    ImagePixels &operator=(ImagePixels &&other) noexcept;

    // Takes over one reference to `image` (may be null).
    explicit ImagePixels(_VipsImage *image);

    bool isNull() const { return m_image == nullptr; }
    int width() const;
    int height() const;
    // Whether the picture has an alpha channel (not whether it is used).
    bool hasAlpha() const;
    // Colour channels plus alpha: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA or CMYK.
    int bands() const;
    // Bits of each channel: 8, 16 or 32 (float).
    int bitsPerChannel() const;
    // The ICC profile the pixels are in; empty when they carry none (sRGB).
    QByteArray iccProfile() const;
    // Pixels per inch the picture states for each axis.
    double dpiX() const;
    double dpiY() const;

    // 8-bit sRGB, RGBA8888 with straight alpha when there is alpha, RGB888
    // otherwise. Decodes the whole picture; a null QImage when that fails.
    QImage toQImage() const;
    // The image's pixels and resolution (dots per meter), in sRGB.
    static ImagePixels fromQImage(const QImage &image);

    // Borrowed; null for an empty value. For code on libvips.
    _VipsImage *vips() const { return m_image; }

private:
    _VipsImage *m_image = nullptr;
};

// What a file carries besides its pixels, as stored (raw EXIF, XMP packet,
// IPTC records). The colour profile travels with the pixels instead.
struct ImageMetadata
{
    QByteArray exif;
    QByteArray xmp;
    QByteArray iptc;

    bool isEmpty() const { return exif.isEmpty() && xmp.isEmpty() && iptc.isEmpty(); }
    bool operator==(const ImageMetadata &) const = default;
};

// The source's properties, read with its first picture. Sizes are the stored
// ones: for orientations 5 to 8 they are swapped with respect to the upright
// pixels.
struct ImageProperties
{
    int pixelWidth = 0;
    int pixelHeight = 0;
    // EXIF orientation, 1 to 8 (1 when none is stated).
    int orientation = 1;
    // Pixels per inch; none when the file states no resolution.
    std::optional<double> dpiWidth;
    std::optional<double> dpiHeight;
    bool hasAlpha = false;
    int bitsPerChannel = 8;
    // The description of the embedded colour profile; empty when none.
    QString profileName;
    ImageMetadata metadata;
};

// Which file a picture was loaded from: the file behind its name then. A
// file saved over it (a new file renamed onto the name) or changed in place
// differs in inode or modification time.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNanoseconds = 0;

    bool isValid() const { return size >= 0; }
    bool operator==(const FileStamp &) const = default;
    // The file behind the descriptor; invalid when it cannot be told.
    static FileStamp of(int descriptor);
};

// The one image model of the program: a picture read from a file, upright and
// at full size, with the source's properties and file type, and the writing
// of pictures back to files.
//
// Threads: every function may be called from any thread, and none keeps state
// between calls; libvips is set up once, on first use, for the whole process
// (operation cache off, loaders that libvips marks untrusted blocked, its
// worker pool sized to the thread budget). Each write or encode takes its
// helper threads from ThreadBudget: libvips runs 1 + lease workers on it.
struct EditableImage
{
    // How a load reads the pixels.
    enum class Access {
        // Decoded into memory now: a failure to decode shows at once, and the
        // pixels may be read any number of times.
        decoded,
        // Only the header is read now; the pixels are decoded while the one
        // reader that follows (a write) takes them, in little memory.
        once,
        // Only the header is read now; the pixels are decoded in full on
        // their first read (any thread) and kept for the reads that follow.
        // A failure to decode shows at that read, named after the source.
        deferred,
        // Only the header is read, for the type, the properties and the
        // number of bands: the pixels are as stored (not turned upright) and
        // are never to be read.
        header,
    };

    QString path;
    ImagePixels pixels;
    ImageProperties properties;
    ImageType type = ImageType::png;
    // MIME name of the source's type ("image/x-icon" for a type read by the
    // fallback reader).
    QString typeName;
    // The picture reduced, upright, made by loadPreviewed(); thumbnail() draws
    // on it instead of the pixels. Null otherwise.
    ImagePixels preview;
    // A large JPEG that its EXIF orientation turns, loaded by
    // loadPreviewed(): the file decoded once, for the preview and kept (one
    // byte a stored sample: 72 MB for 24 megapixels in colour) so that
    // encodeTurnedJpeg() does not read the file again. Null otherwise.
    std::shared_ptr<const JpegTurn::Decoded> decodedJpeg;
    // The file the pixels were read from, as it was then. Code that reads the
    // source again by its name (for a faster path than the pixels) reads it
    // through sourceDescriptor() or loadAgain(), which refuse another file.
    FileStamp source;

    // More pixels than this are refused from the header, before any decoding.
    static constexpr qint64 maximumPixels = 268'435'456; // 16384 × 16384
    // A JPEG of at least this many pixels is encoded in strips on several
    // threads when helper threads are free (the output is one baseline
    // picture with restart markers, decoding to the same pixels).
    static constexpr qint64 jpegStripsFrom = 4'000'000;

    // Reads the first picture of a file upright (EXIF orientation applied) at
    // full size. Files libvips cannot read go to the fallback reader (Qt's
    // image plugins: SVG, ICO, XPM…). Throws EditableImageError::unreadable
    // with the path, EditableImageError::tooLarge past maximumPixels, Cancelled.
    static EditableImage load(const QString &path, Access access = Access::decoded, const CancelToken &cancel = {});

    // For a window that shows the picture before it needs the pixels: the
    // picture with a preview whose longer side is at most previewSize. JPEG,
    // WebP and HEIF are reduced while decoding, and their pixels deferred;
    // the other types are decoded (the preview needs every pixel). A large
    // JPEG that its orientation turns is decoded whole, its preview made on
    // the way, and kept for the encode (see `decodedJpeg`). Either way the
    // whole file is read, so a damaged one fails here. Throws
    // EditableImageError (unreadable, tooLarge), Cancelled.
    static EditableImage loadPreviewed(const QString &path, int previewSize, const CancelToken &cancel = {});

    // Writes the pixels as a new file of `type` at `destination`, or at the
    // next numbered name when it is taken (never replacing a file); returns the
    // path written. JPEG and BMP are flattened on white; the other types keep
    // alpha. `quality` (0 to 1) serves the lossy types. With metadata the file
    // carries it, its orientation set to 1; without, no EXIF, XMP or IPTC at
    // all. The colour profile of the pixels is kept either way. Nothing is
    // left behind on failure. Throws SaveError (the destination's folder or
    // name is refused, or the write failed), EditableImageError::unwritable
    // for a type this build cannot write or pixels that cannot be encoded as
    // it, Cancelled.
    static QString write(const ImagePixels &pixels, const QString &destination, ImageType type, double quality,
                         const std::optional<ImageMetadata> &metadata, const CancelToken &cancel = {},
                         const Progress &progress = {});

    // The file's bytes, as write() would store them. Throws
    // EditableImageError::unwritable (with `reportedAs`), Cancelled.
    static QByteArray encode(const ImagePixels &pixels, ImageType type, double quality,
                             const std::optional<ImageMetadata> &metadata, const QString &reportedAs,
                             const CancelToken &cancel = {});

    // For a large JPEG that its EXIF orientation turns: encode()'s bytes for
    // it at `quality`, made straight from the file at `image.path` while it is
    // decoded (JpegTurn), or from `decodedJpeg` while the file is still the
    // one loaded, with the metadata and profile that encode() writes. None
    // when that path does not apply (another type or orientation, a small or
    // very large picture, a file that changed or that libjpeg warns about):
    // the caller encodes the pixels. Throws Cancelled.
    static std::optional<QByteArray> encodeTurnedJpeg(const EditableImage &image, double quality,
                                                      const std::optional<ImageMetadata> &metadata,
                                                      const CancelToken &cancel = {});

    // The source opened again (O_RDONLY | O_CLOEXEC; the caller closes it)
    // when the file at `path` is still the one loaded; -1 when it was
    // replaced, changed or cannot be opened.
    int sourceDescriptor() const;
    // The source's bytes, read through sourceDescriptor(); none when the file
    // is no longer the one loaded or cannot be read.
    std::optional<QByteArray> sourceBytes() const;
    // load() of the same file again, through sourceDescriptor(); none when the
    // file is no longer the one loaded or is not of a type libvips reads.
    // Throws EditableImageError::unreadable, Cancelled.
    static std::optional<EditableImage> loadAgain(const EditableImage &image, Access access,
                                                  const CancelToken &cancel = {});

    // Whether the first picture of the file decodes to its end (after a
    // failed write of one-time pixels: was it the source?).
    static bool decodes(const QString &path);

    // For writers, after the pixels were read without an error: libvips can
    // lose a decoder's failure between its threads, so when it reported one
    // and the pixels come from a one-time load whose source does not decode,
    // throws EditableImageError::unreadable with the source.
    static void confirmRead(const ImagePixels &pixels);

    // Whether write() accepts the type in this build. For HEIC and AVIF it asks
    // libheif for the encoder, which opens libheif.
    static bool isWritable(ImageType type);

    // The extension (no dot) that a file of `type` made from this image gets:
    // the source's own extension as spelled when `type` is the source's type,
    // "jpg" for JPEG, else the type's usual one ("png" when it has none).
    QString pathExtension(ImageType type) const;

    // Whether any pixel is not fully opaque; pictures without alpha answer
    // false at once, larger ones are examined at 1024 pixels on the long side.
    bool isTransparent() const;

    // The pixels composited onto opaque white, without alpha; none when that
    // cannot be made.
    static std::optional<ImagePixels> flattened(const ImagePixels &pixels);

    // The picture reduced so that its longer side is at most maxPixelSize;
    // the same pixels when they are that small already. With a preview, made
    // from the preview (no larger than it), never decoding the pixels.
    ImagePixels thumbnail(int maxPixelSize) const;
};

} // namespace tovi
