#include "Image/EditableImage.h"

#include "Foundation/EditableImageError.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"
#include "Foundation/ThreadBudget.h"
#include "Image/BmpWriting.h"
#include "Image/GifWriting.h"
#include "Image/HeifWriting.h"
#include "Image/ImageContexts.h"
#include "Image/ImageMetadataEdit.h"
#include "Image/JpegFrame.h"
#include "Image/JpegRecoder.h"
#include "Image/JpegStrips.h"
#include "Image/JpegTurn.h"
#include "Image/SvgSource.h"
#include "Image/TiffExif.h"
#include "Image/VipsSupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi {

// ImageTypes

QString ImageTypes::mimeName(ImageType type)
{
    switch (type) {
    case ImageType::png:
        return QStringLiteral("image/png");
    case ImageType::jpeg:
        return QStringLiteral("image/jpeg");
    case ImageType::gif:
        return QStringLiteral("image/gif");
    case ImageType::tiff:
        return QStringLiteral("image/tiff");
    case ImageType::bmp:
        return QStringLiteral("image/bmp");
    case ImageType::webp:
        return QStringLiteral("image/webp");
    case ImageType::heic:
        return QStringLiteral("image/heic");
    case ImageType::avif:
        return QStringLiteral("image/avif");
    case ImageType::other:
        break;
    }
    return {};
}

QString ImageTypes::preferredExtension(ImageType type)
{
    switch (type) {
    case ImageType::png:
        return QStringLiteral("png");
    case ImageType::jpeg:
        return QStringLiteral("jpeg");
    case ImageType::gif:
        return QStringLiteral("gif");
    case ImageType::tiff:
        return QStringLiteral("tiff");
    case ImageType::bmp:
        return QStringLiteral("bmp");
    case ImageType::webp:
        return QStringLiteral("webp");
    case ImageType::heic:
        return QStringLiteral("heic");
    case ImageType::avif:
        return QStringLiteral("avif");
    case ImageType::other:
        break;
    }
    return {};
}

// ImagePixels

ImagePixels::ImagePixels(_VipsImage *image)
    : m_image(image)
{}

ImagePixels::~ImagePixels()
{
    if (m_image)
        g_object_unref(m_image);
}

ImagePixels::ImagePixels(const ImagePixels &other)
    : m_image(other.m_image)
{
    if (m_image)
        g_object_ref(m_image);
}

ImagePixels &ImagePixels::operator=(const ImagePixels &other)
{
    if (this != &other) {
        ImagePixels copy(other);
        std::swap(m_image, copy.m_image);
    }
    return *this;
}

ImagePixels::ImagePixels(ImagePixels &&other) noexcept
    : m_image(std::exchange(other.m_image, nullptr))
{}

ImagePixels &ImagePixels::operator=(ImagePixels &&other) noexcept
{
    std::swap(m_image, other.m_image);
    return *this;
}

int ImagePixels::width() const
{
    return m_image ? vips_image_get_width(m_image) : 0;
}

int ImagePixels::height() const
{
    return m_image ? vips_image_get_height(m_image) : 0;
}

bool ImagePixels::hasAlpha() const
{
    return m_image && vips_image_hasalpha(m_image);
}

int ImagePixels::bands() const
{
    return m_image ? vips_image_get_bands(m_image) : 0;
}

int ImagePixels::bitsPerChannel() const
{
    if (!m_image)
        return 0;
    switch (vips_image_get_format(m_image)) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
        return 8;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
        return 16;
    default:
        return 32;
    }
}

QByteArray ImagePixels::iccProfile() const
{
    if (!m_image || vips_image_get_typeof(m_image, VIPS_META_ICC_NAME) == 0)
        return {};
    const void *data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(m_image, VIPS_META_ICC_NAME, &data, &length) != 0) {
        vips_error_clear();
        return {};
    }
    return QByteArray(static_cast<const char *>(data), qsizetype(length));
}

double ImagePixels::dpiX() const
{
    return m_image ? vips_image_get_xres(m_image) * 25.4 : 72;
}

double ImagePixels::dpiY() const
{
    return m_image ? vips_image_get_yres(m_image) * 25.4 : 72;
}

QImage ImagePixels::toQImage() const
{
    if (!m_image)
        return {};
    try {
        const vips::VImage image = VipsSupport::toSRGB8(VipsSupport::image(*this));
        const bool alpha = image.bands() == 4;
        VipsSupport::Evaluation evaluation(image, {});
        size_t size = 0;
        void *data = evaluation.image().write_to_memory(&size);
        const int width = image.width();
        const int height = image.height();
        const qsizetype rowBytes = qsizetype(width) * (alpha ? 4 : 3);
        QImage out(width, height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        if (out.isNull() || size < size_t(rowBytes) * size_t(height)) {
            g_free(data);
            return {};
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(out.scanLine(y), static_cast<const char *>(data) + y * rowBytes, size_t(rowBytes));
        g_free(data);
        out.setDotsPerMeterX(std::max(1, int(std::lround(image.xres() * 1000))));
        out.setDotsPerMeterY(std::max(1, int(std::lround(image.yres() * 1000))));
        return out;
    } catch (const vips::VError &) {
        vips_error_clear();
        return {};
    }
}

ImagePixels ImagePixels::fromQImage(const QImage &source)
{
    VipsSupport::start();
    if (source.isNull())
        return {};
    const bool alpha = source.hasAlphaChannel();
    QImage image = source.convertedTo(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QByteArray profile;
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        profile = image.colorSpace().iccProfile();
    const int bands = alpha ? 4 : 3;
    const qsizetype rowBytes = qsizetype(image.width()) * bands;
    VipsImage *raw = vips_image_new_memory();
    vips_image_init_fields(raw, image.width(), image.height(), bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           VIPS_INTERPRETATION_sRGB, image.dotsPerMeterX() / 1000.0, image.dotsPerMeterY() / 1000.0);
    if (vips_image_write_prepare(raw) != 0) {
        g_object_unref(raw);
        vips_error_clear();
        return {};
    }
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(VIPS_IMAGE_ADDR(raw, 0, y), image.constScanLine(y), size_t(rowBytes));
    vips::VImage out(raw);
    if (!profile.isEmpty())
        VipsSupport::setBlob(out, VIPS_META_ICC_NAME, profile);
    return VipsSupport::pixels(out);
}

// EditableImage

namespace {

// The loaders trusted here, by libvips' nickname, with the file type they give.
struct Loader
{
    const char *nickname;
    ImageType type;
};

constexpr Loader loaders[] = {
    {"jpegload_source", ImageType::jpeg}, {"pngload_source", ImageType::png},   {"gifload_source", ImageType::gif},
    {"tiffload_source", ImageType::tiff}, {"webpload_source", ImageType::webp}, {"heifload_source", ImageType::heic},
    {"ppmload_source", ImageType::other},
};

std::optional<ImageType> trustedLoader(const char *nickname)
{
    if (!nickname)
        return std::nullopt;
    for (const Loader &loader : loaders) {
        if (std::strcmp(loader.nickname, nickname) == 0)
            return loader.type;
    }
    return std::nullopt;
}

// Where the pixels of a one-time load come from, to tell a broken source from
// a failed write.
constexpr const char *onceSourceField = "tovi-once-source";
// Set on pixels read through a descriptor held since the load: not by the
// source's name.
constexpr const char *heldSourceField = "tovi-held-source";

QByteArray blob(const vips::VImage &image, const char *field)
{
    if (image.get_typeof(field) == 0)
        return {};
    const void *data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(image.get_image(), field, &data, &length) != 0) {
        vips_error_clear();
        return {};
    }
    return QByteArray(static_cast<const char *>(data), qsizetype(length));
}

QString stringField(const vips::VImage &image, const char *field)
{
    if (image.get_typeof(field) == 0)
        return {};
    const char *value = nullptr;
    if (vips_image_get_string(image.get_image(), field, &value) != 0 || !value) {
        vips_error_clear();
        return {};
    }
    return QString::fromUtf8(value);
}

// Thrown by openSource() when the file is no longer the one expected.
struct SourceChanged
{
};

FileStamp stampOf(const struct stat &info)
{
    FileStamp stamp;
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    stamp.modifiedNanoseconds = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + qint64(info.st_mtim.tv_nsec);
    return stamp;
}

// A descriptor of the file at `path`, when it is the one `expected` describes
// (any file without); -1 otherwise. `opened` gets the file's stamp.
int openChecked(const QString &path, const FileStamp *expected, FileStamp *opened = nullptr)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    const FileStamp stamp = FileStamp::of(descriptor);
    if (expected && (!stamp.isValid() || stamp != *expected)) {
        ::close(descriptor);
        return -1;
    }
    if (opened)
        *opened = stamp;
    return descriptor;
}

// held: read through a descriptor of the file as it is now, which libvips
// never closes between reads (a source by name is reopened by its name), so
// pixels decoded later come from that file even once it was moved or removed.
// With `expected`, read so only when the file is still that one (else throws
// SourceChanged). `opened` gets the stamp of the file read.
vips::VImage openSource(const QString &path, VipsAccess access, bool held = false, const FileStamp *expected = nullptr,
                        FileStamp *opened = nullptr)
{
    VipsSupport::startReading(path);
    const QByteArray native = QFile::encodeName(path);
    const auto sourceOf = [&] {
        if (!held && !expected) {
            struct stat info;
            if (opened && ::stat(native.constData(), &info) == 0)
                *opened = stampOf(info);
            return vips::VSource::new_from_file(native.constData());
        }
        const int descriptor = openChecked(path, expected, opened);
        if (descriptor < 0) {
            if (expected)
                throw SourceChanged();
            throw EditableImageError::unreadable(path);
        }
        return VipsSupport::sourceTaking(descriptor);
    };
    vips::VSource source = sourceOf();
    // A file cut short fails instead of giving pixels of the missing part.
    return vips::VImage::new_from_source(
        source, "", vips::VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
}

ImageProperties propertiesOf(const vips::VImage &header)
{
    ImageProperties p;
    p.pixelWidth = header.width();
    p.pixelHeight = header.height();
    p.orientation = std::clamp(vips_image_get_orientation(header.get_image()), 1, 8);
    // libvips gives 1 pixel per millimetre to a file that states no
    // resolution (WebP, HEIF, GIF, most TIFFs): that is no resolution.
    const auto stated = [](double pixelsPerMillimetre) -> std::optional<double> {
        if (!std::isfinite(pixelsPerMillimetre) || pixelsPerMillimetre <= 0 || pixelsPerMillimetre == 1.0)
            return std::nullopt;
        return pixelsPerMillimetre * 25.4;
    };
    p.dpiWidth = stated(header.xres());
    p.dpiHeight = stated(header.yres());
    p.hasAlpha = header.has_alpha();
    p.bitsPerChannel = VipsSupport::pixels(header).bitsPerChannel();
    const QByteArray profile = blob(header, VIPS_META_ICC_NAME);
    if (!profile.isEmpty())
        p.profileName = ImageContexts::profileName(profile);
    p.metadata.exif = blob(header, VIPS_META_EXIF_NAME);
    p.metadata.xmp = blob(header, VIPS_META_XMP_NAME);
    p.metadata.iptc = blob(header, VIPS_META_IPTC_NAME);
    return p;
}

// Whether a JPEG file's EXIF states an orientation other than 1, told from
// the file's start (where its APP1 segment sits); false for other files and
// when it cannot be told (the load then opens the file again if it turns).
bool jpegTurns(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The EXIF segment usually comes first and is small; it may hold 64 KiB,
    // and APP0 or a few others may precede it.
    QByteArray head = file.read(32 * 1024);
    QByteArray exif = JpegFrame::exif(head);
    if (exif.isEmpty() && !JpegFrame::read(head) && head.size() == 32 * 1024) {
        head += file.read(128 * 1024);
        exif = JpegFrame::exif(head);
    }
    const std::optional<int> orientation = ImageMetadataEdit::exifOrientation(exif);
    return orientation && *orientation >= 2 && *orientation <= 8;
}

bool isVector(const QByteArray &format)
{
    return format == "svg" || format == "svgz";
}

// Files libvips does not read, through Qt's image plugins. Vector pictures are
// drawn with their long side between 1024 and 4096 pixels; others are read
// at their size, and refused from their header past maximumPixels.
std::optional<EditableImage> readWithQt(const QString &path)
{
    QImageReader probe(path);
    const QByteArray format = probe.format().toLower();
    if (format.isEmpty())
        return std::nullopt;
    // An SVG is drawn from its own text only: what it references outside
    // itself is never opened by the renderer.
    QBuffer svg;
    QImageReader reader;
    std::optional<QSizeF> declared;
    if (isVector(format)) {
        probe.setDevice(nullptr);
        const auto text = SvgSource::read(path);
        if (!text)
            return std::nullopt;
        declared = SvgSource::declaredSize(*text);
        svg.setData(*text);
        svg.open(QIODevice::ReadOnly);
        reader.setDevice(&svg);
        reader.setFormat("svg");
    } else {
        reader.setFileName(path);
    }
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    EditableImage out;
    out.path = path;
    if (isVector(format)) {
        const double longSide = std::max(size.width(), size.height());
        const double scale = std::min(4096.0 / longSide, std::max(1024.0 / longSide, 1.0));
        const int width = std::max(1, int(std::lround(size.width() * scale)));
        const int height = std::max(1, int(std::lround(size.height() * scale)));
        reader.setScaledSize(QSize(width, height));
    } else if (qint64(size.width()) * size.height() > EditableImage::maximumPixels) {
        throw EditableImageError::tooLarge(path, size, EditableImage::maximumPixels);
    }
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    out.pixels = ImagePixels::fromQImage(image);
    if (out.pixels.isNull())
        return std::nullopt;
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    out.typeName = mime.isValid() && !mime.isDefault() ? mime.name() : QStringLiteral("image/x-generic");
    out.type = format == "bmp" ? ImageType::bmp : ImageType::other;
    if (out.type == ImageType::bmp)
        out.typeName = ImageTypes::mimeName(ImageType::bmp);
    if (!isVector(format)) {
        out.properties.pixelWidth = image.width();
        out.properties.pixelHeight = image.height();
        out.properties.hasAlpha = image.hasAlphaChannel();
    } else if (declared) {
        // The drawing's resolution at its declared size (a PDF page measures it).
        out.properties.dpiWidth = image.width() * 72.0 / declared->width();
        out.properties.dpiHeight = image.height() * 72.0 / declared->height();
    }
    return out;
}

// load(); with `expected`, every read of the file goes through a descriptor
// of it while it is that file (else SourceChanged).
EditableImage loadFrom(const QString &path, EditableImage::Access access, const CancelToken &cancel,
                       const FileStamp *expected)
{
    using Access = EditableImage::Access;
    VipsSupport::start();
    throwIfCancelled(cancel);
    // Only regular files: a FIFO or a device would block or never end.
    const QFileInfo info(path);
    if (!info.isFile())
        throw EditableImageError::unreadable(path);
    const bool checked = expected != nullptr;
    FileStamp stamp;

    // One open where the access the pixels need is known beforehand:
    // decoded and deferred pixels are read at random, and so are those of a
    // JPEG whose EXIF turns it; the rest stream.
    const bool random =
        access == Access::decoded || access == Access::deferred || (access == Access::once && jpegTurns(path));
    std::optional<ImageType> type;
    vips::VImage header;
    try {
        header = openSource(path, random ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL, access == Access::deferred,
                            expected, &stamp);
        type = trustedLoader(stringField(header, "vips-loader").toUtf8().constData());
    } catch (const vips::VError &) {
        vips_error_clear();
    }
    if (!type) {
        if (checked)
            throw SourceChanged();
        if (auto read = readWithQt(path)) {
            struct stat status;
            if (::stat(QFile::encodeName(path).constData(), &status) == 0)
                read->source = stampOf(status);
            return *read;
        }
        throw EditableImageError::unreadable(path);
    }
    if (qint64(header.width()) * header.height() > EditableImage::maximumPixels)
        throw EditableImageError::tooLarge(path, QSize(header.width(), header.height()), EditableImage::maximumPixels);

    EditableImage out;
    out.path = path;
    out.source = stamp;
    out.type = *type;
    if (out.type == ImageType::heic && stringField(header, "heif-compression") == u"av1")
        out.type = ImageType::avif;
    out.typeName = ImageTypes::mimeName(out.type);
    if (out.type == ImageType::other) {
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
        out.typeName = mime.name();
    }
    out.properties = propertiesOf(header);
    if (access == Access::header) {
        out.pixels = VipsSupport::pixels(header);
        return out;
    }

    try {
        const bool turns = out.properties.orientation != 1;
        if (access == Access::once && !turns) {
            vips::VImage image =
                (random ? openSource(path, VIPS_ACCESS_SEQUENTIAL, false, checked ? &stamp : nullptr) : header).copy();
            image.set(onceSourceField, QFile::encodeName(path).constData());
            out.pixels = VipsSupport::pixels(image);
            return out;
        }
        vips::VImage image =
            random ? header
                   : openSource(path, VIPS_ACCESS_RANDOM, access == Access::deferred, checked ? &stamp : nullptr);
        header = vips::VImage();
        if (turns)
            image = image.autorot();
        if (access != Access::decoded) {
            image = image.copy();
            image.set(onceSourceField, QFile::encodeName(path).constData());
            if (access == Access::deferred)
                image.set(heldSourceField, 1);
            out.pixels = VipsSupport::pixels(image);
            return out;
        }
        VipsSupport::Evaluation evaluation(image, cancel);
        vips::VImage decoded = evaluation.image().copy_memory();
        evaluation.throwIfCancelled();
        if (VipsSupport::Evaluation::failedQuietly() && !EditableImage::decodes(path))
            throw EditableImageError::unreadable(path);
        decoded.remove(VIPS_META_CONCURRENCY);
        out.pixels = VipsSupport::pixels(decoded);
    } catch (const vips::VError &) {
        vips_error_clear();
        throwIfCancelled(cancel);
        throw EditableImageError::unreadable(path);
    }
    return out;
}

} // namespace

FileStamp FileStamp::of(int descriptor)
{
    struct stat info;
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return stampOf(info);
}

EditableImage EditableImage::load(const QString &path, Access access, const CancelToken &cancel)
{
    return loadFrom(path, access, cancel, nullptr);
}

std::optional<EditableImage> EditableImage::loadAgain(const EditableImage &image, Access access,
                                                      const CancelToken &cancel)
{
    if (!image.source.isValid())
        return std::nullopt;
    try {
        return loadFrom(image.path, access, cancel, &image.source);
    } catch (const SourceChanged &) {
        return std::nullopt;
    }
}

int EditableImage::sourceDescriptor() const
{
    if (!source.isValid())
        return -1;
    return openChecked(path, &source);
}

std::optional<QByteArray> EditableImage::sourceBytes() const
{
    const int descriptor = sourceDescriptor();
    if (descriptor < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError)
        return std::nullopt;
    return bytes;
}

namespace {

bool canWrite(ImageType type)
{
    switch (type) {
    case ImageType::png:
    case ImageType::jpeg:
    case ImageType::gif:
    case ImageType::tiff:
    case ImageType::bmp:
        return true;
    case ImageType::heic:
        return HeifWriting::available(HeifWriting::Codec::hevc);
    case ImageType::avif:
        return HeifWriting::available(HeifWriting::Codec::av1);
    case ImageType::webp:
    case ImageType::other:
        break;
    }
    return false;
}

// Fields of libvips images that carry a file's metadata: dropped before the
// metadata wanted is set.
bool isMetadataField(const char *name)
{
    static const char *const exact[] = {VIPS_META_EXIF_NAME,      VIPS_META_XMP_NAME,         VIPS_META_IPTC_NAME,
                                        VIPS_META_PHOTOSHOP_NAME, VIPS_META_IMAGEDESCRIPTION, "gif-comment"};
    for (const char *e : exact) {
        if (std::strcmp(name, e) == 0)
            return true;
    }
    static const char *const prefixes[] = {"exif-", "png-comment-", "heif-"};
    for (const char *p : prefixes) {
        if (std::strncmp(name, p, std::strlen(p)) == 0)
            return true;
    }
    return false;
}

// The pixels as they go to a saver: flattened for JPEG and BMP, the metadata
// replaced, orientation 1.
vips::VImage prepared(const ImagePixels &pixels, ImageType type, const std::optional<ImageMetadata> &metadata)
{
    vips::VImage image = VipsSupport::image(pixels);
    if ((type == ImageType::jpeg || type == ImageType::bmp) && image.has_alpha()) {
        const double white = VipsSupport::maximumValue(image);
        image = image.flatten(
            vips::VImage::option()->set("background", std::vector<double>(size_t(image.bands() - 1), white)));
    }
    // Savers without CMYK get sRGB.
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK && type != ImageType::jpeg && type != ImageType::tiff)
        image = VipsSupport::toSRGB8(image);
    image = image.copy();
    gchar **fields = vips_image_get_fields(image.get_image());
    for (int i = 0; fields && fields[i]; ++i) {
        if (isMetadataField(fields[i]))
            image.remove(fields[i]);
    }
    g_strfreev(fields);
    image.remove(onceSourceField);
    image.remove(heldSourceField);
    image.set(VIPS_META_ORIENTATION, 1);
    if (metadata) {
        auto setBlob = [&](const char *field, const QByteArray &bytes) {
            if (!bytes.isEmpty())
                VipsSupport::setBlob(image, field, bytes);
        };
        setBlob(VIPS_META_EXIF_NAME, ImageMetadataEdit::exifUpright(metadata->exif));
        setBlob(VIPS_META_XMP_NAME, ImageMetadataEdit::xmpUpright(metadata->xmp));
        setBlob(VIPS_META_IPTC_NAME, metadata->iptc);
    }
    return image;
}

int qualityPercent(double quality)
{
    if (!std::isfinite(quality) || quality <= 0)
        return 1;
    return std::clamp(int(std::lround(std::min(quality, 1.0) * 100)), 1, 100);
}

// Saver options shared by the file and memory paths.
vips::VOption *saveOptions(ImageType type, double quality, bool strip)
{
    vips::VOption *options = vips::VImage::option()->set("strip", strip);
    if (type == ImageType::jpeg)
        options->set("Q", qualityPercent(quality));
    // Adaptive row filters: about half the size of unfiltered rows for photographs.
    if (type == ImageType::png)
        options->set("filter", int(VIPS_FOREIGN_PNG_FILTER_ALL));
    return options;
}

// Whether nothing but pixels is wanted: no metadata and no profile to keep.
bool strips(const vips::VImage &image, const std::optional<ImageMetadata> &metadata)
{
    return !metadata && image.get_typeof(VIPS_META_ICC_NAME) == 0;
}

// After a failed read of one-time pixels: whether their source is to blame.
// A source no longer at its name counts as broken unless `missingIsBroken`
// is false and the pixels are read through a descriptor held since the load.
bool sourceIsBroken(const ImagePixels &pixels, bool missingIsBroken = true)
{
    const vips::VImage image = VipsSupport::image(pixels);
    const QString source = QFile::decodeName(stringField(image, onceSourceField).toUtf8());
    if (source.isEmpty())
        return false;
    if (!missingIsBroken && image.get_typeof(heldSourceField) != 0 && !QFileInfo::exists(source))
        return false;
    return !EditableImage::decodes(source);
}

[[noreturn]] void throwFailure(const ImagePixels &pixels, const QString &reportedAs, bool diagnose)
{
    if (sourceIsBroken(pixels)) {
        const vips::VImage image = VipsSupport::image(pixels);
        throw EditableImageError::unreadable(QFile::decodeName(stringField(image, onceSourceField).toUtf8()));
    }
    if (diagnose)
        throw SaveError::diagnose(reportedAs);
    throw EditableImageError::unwritable(reportedAs);
}

QByteArray blobBytes(VipsBlob *blob)
{
    size_t length = 0;
    const void *data = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
    QByteArray out(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

// The JPEG of a large picture made of horizontal strips encoded at once, one
// per helper thread, and spliced (the first strip carries the metadata); none
// where no helper is free, the pixels can be read only top to bottom, a strip
// fails or the strips do not splice: the caller then encodes the picture
// whole, as it would have.
std::optional<QByteArray> jpegInStrips(const vips::VImage &image, double quality, bool strip, const CancelToken &cancel)
{
    const int width = image.width();
    const int height = image.height();
    if (qint64(width) * height < EditableImage::jpegStripsFrom || height < 32 || height > 0xFFFF
        || image.get_typeof(VIPS_META_SEQUENTIAL) != 0)
        return std::nullopt;
    ThreadBudget::Lease lease = ThreadBudget::acquire(std::min(ThreadBudget::size() - 1, 15));
    const int workers = 1 + lease.count();
    if (workers < 2)
        return std::nullopt;
    // Whole MCU rows (8 or 16 pixels high), one strip's MCUs within a restart
    // interval even at 8 × 8.
    const std::optional<int> stripRows = JpegStrips::stripRows(width, height, 16, 8, workers);
    if (!stripRows)
        return std::nullopt;
    const int rows = *stripRows;
    const int count = (height + rows - 1) / rows;
    if (count < 2)
        return std::nullopt;

    // Every evaluation is set up here, before any strip is encoded: each one
    // clears libvips' errors, which confirmRead() asks after the encode.
    std::vector<std::unique_ptr<VipsSupport::Evaluation>> evaluations;
    try {
        for (int k = 0; k < count; ++k) {
            const vips::VImage part = image.extract_area(0, k * rows, width, std::min(rows, height - k * rows));
            evaluations.push_back(std::make_unique<VipsSupport::Evaluation>(part, cancel, Progress(), 1));
        }
    } catch (const vips::VError &) {
        vips_error_clear();
        return std::nullopt;
    }
    std::vector<QByteArray> parts(static_cast<size_t>(count));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (int k = next++; k < count && !failed.load(); k = next++) {
            try {
                const vips::VImage &ready = evaluations[size_t(k)]->image();
                parts[size_t(k)] =
                    blobBytes(ready.jpegsave_buffer(saveOptions(ImageType::jpeg, quality, k == 0 ? strip : true)));
            } catch (const vips::VError &) {
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int i = 1; i < workers; ++i)
            helpers.emplace_back(work);
        work();
    }
    for (const auto &evaluation : evaluations)
        evaluation->throwIfCancelled();
    throwIfCancelled(cancel);
    if (failed.load()) {
        vips_error_clear();
        return std::nullopt;
    }
    return JpegStrips::splice(QList<QByteArray>(parts.begin(), parts.end()), height);
}

QByteArray heifBytes(const vips::VImage &image, ImageType type, double quality,
                     const std::optional<ImageMetadata> &metadata, const QString &reportedAs, const CancelToken &cancel,
                     const Progress &progress)
{
    return HeifWriting::encode(image, type == ImageType::heic ? HeifWriting::Codec::hevc : HeifWriting::Codec::av1,
                               quality, metadata, reportedAs, cancel, progress);
}

void writeAll(int fd, const QByteArray &bytes, const QString &reportedAs)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, data, size_t(left));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            throw SaveError::fromErrno(errno, reportedAs);
        }
        data += done;
        left -= done;
    }
}

} // namespace

namespace {

// A strip of the picture's width with its header fields and metadata but no
// pixels: what libvips writes before the pixels of the whole picture.
vips::VImage headerDonor(const vips::VImage &source)
{
    vips::VImage donor = vips::VImage::black(source.width(), 16, vips::VImage::option()->set("bands", source.bands()))
                             .cast(source.format())
                             .copy(vips::VImage::option()
                                       ->set("interpretation", source.interpretation())
                                       ->set("xres", source.xres())
                                       ->set("yres", source.yres()));
    gchar **fields = vips_image_get_fields(source.get_image());
    for (int i = 0; fields && fields[i]; ++i) {
        // The donor's own header fields stay as they are.
        if (vips_image_get_typeof(donor.get_image(), fields[i]) != 0)
            continue;
        GValue value = G_VALUE_INIT;
        if (vips_image_get(source.get_image(), fields[i], &value) == 0) {
            vips_image_set(donor.get_image(), fields[i], &value);
            g_value_unset(&value);
        }
    }
    g_strfreev(fields);
    return donor;
}

} // namespace

std::optional<QByteArray> EditableImage::encodeTurnedJpeg(const EditableImage &image, double quality,
                                                          const std::optional<ImageMetadata> &metadata,
                                                          const CancelToken &cancel)
{
    VipsSupport::start();
    throwIfCancelled(cancel);
    const int orientation = image.properties.orientation;
    if (image.type != ImageType::jpeg || orientation < 2 || orientation > 8 || image.pixels.isNull()
        || qint64(image.pixels.width()) * image.pixels.height() < jpegStripsFrom)
        return std::nullopt;
    // Only from the file that was loaded: decoded since the load while the
    // file is still that one, else the file's bytes.
    const std::shared_ptr<const JpegTurn::Decoded> kept = image.decodedJpeg;
    std::optional<QByteArray> source;
    const auto readSource = [&] {
        source = image.sourceBytes();
        return source && ImageMetadataEdit::exifOrientation(JpegFrame::exif(*source)) == orientation;
    };
    if (kept) {
        const int descriptor = image.sourceDescriptor();
        if (descriptor < 0)
            return std::nullopt;
        ::close(descriptor);
    } else if (!readSource()) {
        return std::nullopt;
    }
    std::optional<QList<JpegTurn::Segment>> segments;
    try {
        const vips::VImage donor = headerDonor(VipsSupport::image(image.pixels));
        const vips::VImage ready = prepared(VipsSupport::pixels(donor), ImageType::jpeg, metadata);
        const QByteArray header =
            blobBytes(ready.jpegsave_buffer(saveOptions(ImageType::jpeg, quality, strips(ready, metadata))));
        segments = JpegTurn::headerSegments(header);
    } catch (const vips::VError &) {
        vips_error_clear();
        return std::nullopt;
    }
    if (!segments)
        return std::nullopt;
    const int percent = qualityPercent(quality);
    std::optional<JpegTurn::Encoded> encoded;
    if (kept)
        encoded = JpegTurn::encode({{}, orientation, percent, *segments, kept}, cancel);
    throwIfCancelled(cancel);
    if (!encoded && (source || readSource()))
        encoded = JpegTurn::encode({*source, orientation, percent, *segments, {}}, cancel);
    throwIfCancelled(cancel);
    if (!encoded || encoded->width != image.pixels.width() || encoded->height != image.pixels.height())
        return std::nullopt;
    return JpegStrips::splice(encoded->strips, encoded->height);
}

QString EditableImage::write(const ImagePixels &pixels, const QString &destination, ImageType type, double quality,
                             const std::optional<ImageMetadata> &metadata, const CancelToken &cancel,
                             const Progress &progress)
{
    VipsSupport::start();
    SaveError::checkWritable(destination);
    if (!canWrite(type) || pixels.isNull())
        throw EditableImageError::unwritable(destination);
    throwIfCancelled(cancel);

    OutputFile::Partial partial(destination, QFileInfo(destination).suffix());
    // Read and write: TIFF's EXIF directories are added after libvips wrote the file.
    const int fd = partial.reopen(O_RDWR);
    if (fd < 0)
        throw SaveError::fromErrno(errno, destination);
    struct Closer
    {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};

    vips::VImage image;
    try {
        image = prepared(pixels, type, metadata);
    } catch (const vips::VError &) {
        vips_error_clear();
        throw EditableImageError::unwritable(destination);
    }

    switch (type) {
    case ImageType::bmp:
        try {
            BmpWriting::write(image, fd, destination, cancel, progress);
        } catch (const EditableImageError &) {
            throwFailure(pixels, destination, false);
        }
        confirmRead(pixels);
        break;
    case ImageType::gif:
    case ImageType::heic:
    case ImageType::avif: {
        QByteArray bytes;
        try {
            bytes = type == ImageType::gif ? GifWriting::encode(image, destination, cancel, progress)
                                           : heifBytes(image, type, quality, metadata, destination, cancel, progress);
        } catch (const EditableImageError &) {
            throwFailure(pixels, destination, false);
        }
        confirmRead(pixels);
        writeAll(fd, bytes, destination);
        break;
    }
    default: {
        VipsSupport::Evaluation evaluation(image, cancel, progress);
        try {
            vips::VTarget target = vips::VTarget::new_to_descriptor(fd);
            vips::VOption *options = saveOptions(type, quality, strips(image, metadata));
            const vips::VImage &ready = evaluation.image();
            switch (type) {
            case ImageType::jpeg:
                ready.jpegsave_target(target, options);
                break;
            case ImageType::png:
                ready.pngsave_target(target, options);
                break;
            default:
                ready.tiffsave_target(target, options);
                break;
            }
        } catch (const vips::VError &) {
            vips_error_clear();
            evaluation.throwIfCancelled();
            throwFailure(pixels, destination, true);
        }
        evaluation.throwIfCancelled();
        confirmRead(pixels);
        if (type == ImageType::tiff && metadata) {
            bool failed = false;
            TiffExif::attach(fd, ImageMetadataEdit::exifUpright(metadata->exif), &failed);
            if (failed)
                throw SaveError::fromErrno(errno, destination);
        }
        break;
    }
    }

    closer.fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw SaveError::fromErrno(errno, destination);
    throwIfCancelled(cancel);
    return partial.publish();
}

QByteArray EditableImage::encode(const ImagePixels &pixels, ImageType type, double quality,
                                 const std::optional<ImageMetadata> &metadata, const QString &reportedAs,
                                 const CancelToken &cancel)
{
    VipsSupport::start();
    if (!canWrite(type) || pixels.isNull())
        throw EditableImageError::unwritable(reportedAs);
    throwIfCancelled(cancel);
    vips::VImage image;
    try {
        image = prepared(pixels, type, metadata);
    } catch (const vips::VError &) {
        vips_error_clear();
        throw EditableImageError::unwritable(reportedAs);
    }
    try {
        if (type == ImageType::bmp || type == ImageType::gif || type == ImageType::heic || type == ImageType::avif) {
            QByteArray bytes = type == ImageType::bmp ? BmpWriting::encode(image, reportedAs, cancel)
                               : type == ImageType::gif
                                   ? GifWriting::encode(image, reportedAs, cancel)
                                   : heifBytes(image, type, quality, metadata, reportedAs, cancel, {});
            confirmRead(pixels);
            return bytes;
        }
    } catch (const EditableImageError &error) {
        if (error.kind() == EditableImageError::Kind::Unreadable)
            throw;
        throwFailure(pixels, reportedAs, false);
    }
    if (type == ImageType::jpeg) {
        if (std::optional<QByteArray> bytes = jpegInStrips(image, quality, strips(image, metadata), cancel)) {
            confirmRead(pixels);
            return *bytes;
        }
    }
    VipsSupport::Evaluation evaluation(image, cancel);
    VipsBlob *blob = nullptr;
    try {
        vips::VOption *options = saveOptions(type, quality, strips(image, metadata));
        const vips::VImage &ready = evaluation.image();
        switch (type) {
        case ImageType::jpeg:
            blob = ready.jpegsave_buffer(options);
            break;
        case ImageType::png:
            blob = ready.pngsave_buffer(options);
            break;
        default:
            blob = ready.tiffsave_buffer(options);
            break;
        }
    } catch (const vips::VError &) {
        vips_error_clear();
        evaluation.throwIfCancelled();
        throwFailure(pixels, reportedAs, false);
    }
    evaluation.throwIfCancelled();
    confirmRead(pixels);
    QByteArray out = blobBytes(blob);
    if (type == ImageType::tiff && metadata) {
        const TiffExif::Reader read = [&out](quint32 offset, int size) { return out.mid(offset, size); };
        if (const auto change =
                TiffExif::amendment(read, quint64(out.size()), ImageMetadataEdit::exifUpright(metadata->exif))) {
            out.append(change->bytes);
            for (int i = 0; i < 4; ++i) {
                const int shift = out.startsWith("MM") ? 8 * (3 - i) : 8 * i;
                out[4 + i] = char((change->firstDirectory >> shift) & 0xFF);
            }
        }
    }
    return out;
}

void EditableImage::confirmRead(const ImagePixels &pixels)
{
    // libvips' error buffer is the process's: a stopped estimate on another
    // thread leaves its "killed" there. Deferred pixels of a file moved away
    // since were read through its descriptor: not blamed on the missing name.
    if (VipsSupport::Evaluation::failedQuietly() && sourceIsBroken(pixels, false))
        throw EditableImageError::unreadable(
            QFile::decodeName(stringField(VipsSupport::image(pixels), onceSourceField).toUtf8()));
}

bool EditableImage::decodes(const QString &path)
{
    VipsSupport::start();
    try {
        vips::VImage image = openSource(path, VIPS_ACCESS_SEQUENTIAL);
        // One worker: libvips reports every failure then.
        VipsSupport::Evaluation evaluation(image, {}, {}, 1);
        (void)evaluation.image().avg();
        return !VipsSupport::Evaluation::failedQuietly();
    } catch (const vips::VError &) {
        vips_error_clear();
        return false;
    }
}

bool EditableImage::isWritable(ImageType type)
{
    return canWrite(type);
}

QString EditableImage::pathExtension(ImageType wanted) const
{
    const QString own = QFileInfo(path).suffix();
    if (wanted == type && !own.isEmpty())
        return own;
    if (wanted == ImageType::jpeg)
        return QStringLiteral("jpg");
    const QString preferred = ImageTypes::preferredExtension(wanted);
    return preferred.isEmpty() ? QStringLiteral("png") : preferred;
}

bool EditableImage::isTransparent() const
{
    if (!pixels.hasAlpha())
        return false;
    try {
        vips::VImage image = VipsSupport::image(pixels);
        const double longSide = std::max(image.width(), image.height());
        if (longSide > 1024) {
            // Averaged down: a lone clear pixel may blend away, as it would when drawn smaller.
            const double scale = 1024.0 / longSide;
            const int width = std::max(1, int(image.width() * scale));
            const int height = std::max(1, int(image.height() * scale));
            image = image.resize(double(width) / image.width(), vips::VImage::option()
                                                                    ->set("vscale", double(height) / image.height())
                                                                    ->set("kernel", VIPS_KERNEL_LINEAR));
        }
        image = VipsSupport::toSRGB8(image);
        VipsSupport::Evaluation evaluation(image.extract_band(image.bands() - 1), {});
        return evaluation.image().min() < 255;
    } catch (const vips::VError &) {
        vips_error_clear();
        return true;
    }
}

std::optional<ImagePixels> EditableImage::flattened(const ImagePixels &pixels)
{
    if (pixels.isNull())
        return std::nullopt;
    try {
        vips::VImage image = VipsSupport::image(pixels);
        if (!image.has_alpha())
            return pixels;
        const double white = VipsSupport::maximumValue(image);
        const int colours = image.bands() - 1;
        image = image.flatten(vips::VImage::option()->set("background", std::vector<double>(size_t(colours), white)));
        return VipsSupport::pixels(image);
    } catch (const vips::VError &) {
        vips_error_clear();
        return std::nullopt;
    }
}

namespace {

// A large JPEG that its orientation turns, decoded once, from the file's
// start on another thread while libvips reads its header (which starts
// libvips on a first use), else once the header is read.
class EarlyDecode
{
public:
    // Starts when the file, as it is now, is such a JPEG; its head tells.
    EarlyDecode(const QString &path, int side, const CancelToken &cancel)
    {
        // Only regular files: a FIFO would block the open.
        if (!QFileInfo(path).isFile())
            return;
        const int descriptor = openChecked(path, nullptr, &m_stamp);
        if (descriptor < 0)
            return;
        QFile file;
        if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(descriptor);
            return;
        }
        // As jpegTurns(): the frame follows the EXIF segment, of 64 KiB at most.
        QByteArray bytes = file.read(32 * 1024);
        std::optional<JpegFrame::Frame> frame = JpegFrame::read(bytes);
        if (!frame && bytes.size() == 32 * 1024) {
            bytes += file.read(128 * 1024);
            frame = JpegFrame::read(bytes);
        }
        const std::optional<int> orientation = ImageMetadataEdit::exifOrientation(JpegFrame::exif(bytes));
        const qint64 pixels = frame ? qint64(frame->width) * frame->height : 0;
        if (!orientation || *orientation < 2 || *orientation > 8 || pixels < EditableImage::jpegStripsFrom
            || pixels > EditableImage::maximumPixels)
            return;
        bytes += file.readAll();
        if (file.error() != QFile::NoError)
            return;
        m_bytes = std::move(bytes);
        m_orientation = *orientation;
        m_width = frame->width;
        m_height = frame->height;
        m_factor = std::clamp(std::max(m_width, m_height) / std::max(1, side), 1, 8);
        m_cancel = cancel;
        // libjpeg opened here: opened on the other thread while libvips
        // starts, it would wait on the dynamic loader.
        if (JpegRecoder::loadLibraries())
            return;
        m_lease = ThreadBudget::acquire(1);
        if (m_lease.count() > 0)
            m_thread = std::jthread([this] { m_decoded = JpegTurn::Decoded::read(m_bytes, m_factor, m_cancel); });
    }
    EarlyDecode(const EarlyDecode &) = delete;
    EarlyDecode &operator=(const EarlyDecode &) = delete;

    // The file decoded, when it is the one `image` was loaded from, of its
    // orientation and size.
    std::shared_ptr<const JpegTurn::Decoded> take(const EditableImage &image)
    {
        const ImageProperties &p = image.properties;
        if (m_bytes.isEmpty() || !m_stamp.isValid() || m_stamp != image.source || m_orientation != p.orientation
            || m_width != p.pixelWidth || m_height != p.pixelHeight)
            return {};
        if (m_thread.joinable())
            m_thread.join();
        else
            m_decoded = JpegTurn::Decoded::read(m_bytes, m_factor, m_cancel);
        if (!m_decoded || m_decoded->width() != p.pixelWidth || m_decoded->height() != p.pixelHeight)
            return {};
        return std::move(m_decoded);
    }

    int factor() const { return m_factor; }

private:
    FileStamp m_stamp;
    QByteArray m_bytes;
    int m_orientation = 1;
    int m_width = 0;
    int m_height = 0;
    int m_factor = 1;
    CancelToken m_cancel;
    std::shared_ptr<const JpegTurn::Decoded> m_decoded;
    ThreadBudget::Lease m_lease;
    // Last: joined before the rest goes.
    std::jthread m_thread;
};

// The preview of a large JPEG that its orientation turns, from the reduced
// picture summed up while it was decoded; the decoded picture is kept in
// `image` for the encode. None where that does not apply or the decode failed:
// the preview is then made from the file, which judges it.
std::optional<ImagePixels> previewFromDecoded(EditableImage &image, int side, EarlyDecode &early,
                                              const CancelToken &cancel)
{
    const ImageProperties &p = image.properties;
    std::shared_ptr<const JpegTurn::Decoded> decoded = early.take(image);
    throwIfCancelled(cancel);
    if (!decoded)
        return std::nullopt;
    const int longSide = std::max(p.pixelWidth, p.pixelHeight);
    const int factor = early.factor();
    const JpegTurn::Decoded::Reduced &reduced = decoded->reduced();
    try {
        const vips::VImage header = VipsSupport::image(image.pixels);
        vips::VImage stored = vips::VImage::new_from_memory(const_cast<char *>(reduced.samples.constData()),
                                                            size_t(reduced.samples.size()), reduced.width,
                                                            reduced.height, reduced.bands, VIPS_FORMAT_UCHAR)
                                  .copy(vips::VImage::option()
                                            ->set("interpretation", reduced.bands == 1 ? VIPS_INTERPRETATION_B_W
                                                                                       : VIPS_INTERPRETATION_sRGB)
                                            ->set("xres", header.xres() / factor)
                                            ->set("yres", header.yres() / factor));
        const QByteArray profile = blob(header, VIPS_META_ICC_NAME);
        if (!profile.isEmpty())
            VipsSupport::setBlob(stored, VIPS_META_ICC_NAME, profile);
        // The size a thumbnail of the file gets, before it is turned.
        const double scale = std::min(1.0, double(side) / longSide);
        const int width = std::max(1, int(std::lround(p.pixelWidth * scale)));
        const int height = std::max(1, int(std::lround(p.pixelHeight * scale)));
        if (width != reduced.width || height != reduced.height)
            stored = stored.resize(double(width) / reduced.width, vips::VImage::option()
                                                                      ->set("vscale", double(height) / reduced.height)
                                                                      ->set("kernel", VIPS_KERNEL_LANCZOS3));
        stored.set(VIPS_META_ORIENTATION, p.orientation);
        VipsSupport::Evaluation evaluation(stored.autorot(), cancel);
        vips::VImage preview = evaluation.image().copy_memory();
        evaluation.throwIfCancelled();
        preview.remove(VIPS_META_CONCURRENCY);
        image.decodedJpeg = std::move(decoded);
        return VipsSupport::pixels(preview);
    } catch (const vips::VError &) {
        vips_error_clear();
        throwIfCancelled(cancel);
        return std::nullopt;
    }
}

} // namespace

EditableImage EditableImage::loadPreviewed(const QString &path, int previewSize, const CancelToken &cancel)
{
    EarlyDecode early(path, std::max(1, previewSize), cancel);
    EditableImage out = load(path, Access::deferred, cancel);
    // Types read at a reduced size while decoding get a preview of their
    // own; the others are decoded whole here (the preview needs every pixel
    // anyway) and keep those pixels. The fallback reader's are decoded already.
    // Either read is of the file the header came from.
    const bool reducesWhileDecoding = out.type == ImageType::jpeg || out.type == ImageType::webp
                                      || out.type == ImageType::heic || out.type == ImageType::avif;
    const bool deferred = !stringField(VipsSupport::image(out.pixels), onceSourceField).isEmpty();
    if (!deferred || !reducesWhileDecoding) {
        if (deferred) {
            std::optional<EditableImage> decoded = loadAgain(out, Access::decoded, cancel);
            if (!decoded)
                throw EditableImageError::unreadable(path);
            out = std::move(*decoded);
        }
        out.preview = out.thumbnail(previewSize);
        return out;
    }
    const int side = std::max(1, previewSize);
    if (out.type == ImageType::jpeg) {
        if (std::optional<ImagePixels> preview = previewFromDecoded(out, side, early, cancel)) {
            out.preview = std::move(*preview);
            return out;
        }
    }
    const int descriptor = out.sourceDescriptor();
    if (descriptor < 0)
        throw EditableImageError::unreadable(path);
    try {
        VipsSupport::startReading(path);
        vips::VSource source = VipsSupport::sourceTaking(descriptor);
        // A picture that its orientation turns is decoded while the
        // thumbnail is made, before its evaluation: a failure then is only
        // in libvips' error buffer.
        vips_error_clear();
        vips::VImage reduced = vips::VImage::thumbnail_source(source, side,
                                                              vips::VImage::option()
                                                                  ->set("height", side)
                                                                  ->set("size", VIPS_SIZE_DOWN)
                                                                  ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        const bool failedWhileMade = VipsSupport::Evaluation::failedQuietly();
        VipsSupport::Evaluation evaluation(reduced, cancel);
        vips::VImage decoded = evaluation.image().copy_memory();
        evaluation.throwIfCancelled();
        const bool failed = VipsSupport::Evaluation::failedQuietly() || failedWhileMade;
        if (failed && !decodes(path))
            throw EditableImageError::unreadable(path);
        decoded.remove(VIPS_META_CONCURRENCY);
        out.preview = VipsSupport::pixels(decoded);
    } catch (const vips::VError &) {
        vips_error_clear();
        throwIfCancelled(cancel);
        throw EditableImageError::unreadable(path);
    }
    return out;
}

ImagePixels EditableImage::thumbnail(int maxPixelSize) const
{
    const ImagePixels &pixels = preview.isNull() ? this->pixels : preview;
    const int width = pixels.width();
    const int height = pixels.height();
    const int longSide = std::max(width, height);
    if (longSide <= 0 || maxPixelSize >= longSide)
        return pixels;
    const double scale = double(std::max(1, maxPixelSize)) / longSide;
    const int w = std::max(1, int(width * scale));
    const int h = std::max(1, int(height * scale));
    try {
        vips::VImage image = VipsSupport::image(pixels).thumbnail_image(
            w, vips::VImage::option()->set("height", h)->set("size", VIPS_SIZE_FORCE)->set("no_rotate", true));
        VipsSupport::Evaluation evaluation(image, {});
        return VipsSupport::pixels(evaluation.image().copy_memory());
    } catch (const vips::VError &) {
        vips_error_clear();
        return pixels;
    }
}

} // namespace tovi
