#include "Image/HeifWriting.h"

#include "Foundation/ConversionError.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/Localized.h"
#include "Image/ImageMetadataEdit.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

namespace tovi::HeifWriting {

// Measured on a 24-megapixel photo (bench/image-bench.sh): libheif's default
// x265 preset "slow" takes minutes; "fast" keeps within the figures of the
// other targets at a size close to "slow". aom at quality 90, 4:2:0, two
// threads: speed 8 takes 4.7 s of CPU for 3.88 MB, speed 7 6.5 s for 3.74 MB
// (4 % smaller), speed 6 13.6 s for 3.03 MB (22 % smaller, 2.9 times the
// work and the wait). Speed 8 keeps AVIF among the quick targets; the smaller
// file of speed 6 is not worth making every picture wait more than twice as
// long.
const char *const hevcPreset = "fast";
const int av1Speed = 8;

namespace {

struct ContextDeleter
{
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct EncoderDeleter
{
    void operator()(heif_encoder *e) const { heif_encoder_release(e); }
};
struct ImageDeleter
{
    void operator()(heif_image *i) const { heif_image_release(i); }
};
struct HandleDeleter
{
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct OptionsDeleter
{
    void operator()(heif_encoding_options *o) const { heif_encoding_options_free(o); }
};

heif_compression_format format(Codec codec)
{
    return codec == Codec::hevc ? heif_compression_HEVC : heif_compression_AV1;
}

struct Plane
{
    uint8_t *data = nullptr;
    int stride = 0;
    int rowBytes = 0;
};

int copyRows(VipsRegion *region, VipsRect *area, void *a)
{
    const auto *plane = static_cast<const Plane *>(a);
    for (int y = 0; y < area->height; ++y) {
        const auto *from = VIPS_REGION_ADDR(region, area->left, area->top + y);
        std::memcpy(plane->data + qsizetype(area->top + y) * plane->stride, from, size_t(plane->rowBytes));
    }
    return 0;
}

heif_error appendBytes(heif_context *, const void *data, size_t size, void *userdata)
{
    auto *out = static_cast<QByteArray *>(userdata);
    try {
        out->append(static_cast<const char *>(data), qsizetype(size));
    } catch (const std::bad_alloc &) {
        return {heif_error_Encoding_error, heif_suberror_Unspecified, "out of memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

void start()
{
    if (loadLibrary())
        throw ConversionError::failed(tr("The image libraries (libheif) couldn’t be loaded."));
}

} // namespace

bool available(Codec codec)
{
    start();
    static const bool hevc = heif_have_encoder_for_format(heif_compression_HEVC) != 0;
    static const bool av1 = heif_have_encoder_for_format(heif_compression_AV1) != 0;
    return codec == Codec::hevc ? hevc : av1;
}

int encoderQuality(Codec codec, double quality)
{
    if (!std::isfinite(quality) || quality <= 0)
        return 0;
    if (quality >= 1)
        return 100;
    // Writers' quality to libheif's, straight between the points of each
    // table (bench/heif-quality-bench.sh, photo-like pictures of 3 MP): at
    // each point the picture is as close to its source (SSIM) as a JPEG of
    // that quality (libjpeg, 4:2:0) is. x265 at 55 encodes a camera's HEIC
    // (libheif's 50 at its default effort) again in 1.12 times its bytes,
    // at 52 in 1.07, at 44 in about 0.8: a clean copy and a crop stay near
    // the source, and the compress tool's default makes it smaller.
    struct Point
    {
        double quality;
        double encoder;
    };
    static constexpr Point hevc[] = {{0, 0},    {0.5, 35},  {0.75, 44}, {0.85, 49},
                                     {0.9, 51}, {0.92, 52}, {0.95, 55}, {1, 100}};
    static constexpr Point av1[] = {{0, 0},    {0.5, 53},  {0.75, 72}, {0.85, 80},
                                    {0.9, 83}, {0.92, 85}, {0.95, 88}, {1, 100}};
    const auto &table = codec == Codec::hevc ? hevc : av1;
    for (size_t i = 1; i < std::size(table); ++i) {
        if (quality <= table[i].quality) {
            const Point &a = table[i - 1];
            const Point &b = table[i];
            const double t = (quality - a.quality) / (b.quality - a.quality);
            return int(std::lround(a.encoder + t * (b.encoder - a.encoder)));
        }
    }
    return 100;
}

QByteArray encode(const vips::VImage &source, Codec codec, double quality, const std::optional<ImageMetadata> &metadata,
                  const QString &reportedAs, const CancelToken &cancel, const Progress &progress)
{
    start();
    auto fail = [&]() -> QByteArray { throw EditableImageError::unwritable(reportedAs); };
    const QByteArray profile = [&] {
        size_t length = 0;
        const void *data = nullptr;
        if (source.get_typeof(VIPS_META_ICC_NAME) != 0
            && vips_image_get_blob(source.get_image(), VIPS_META_ICC_NAME, &data, &length) == 0)
            return QByteArray(static_cast<const char *>(data), qsizetype(length));
        return QByteArray();
    }();

    // 8-bit RGB or RGBA in the pixels' own colour space; CMYK is converted.
    vips::VImage image = source;
    QByteArray embedded = profile;
    try {
        if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
            image = VipsSupport::toSRGB8(image);
            embedded.clear();
        } else {
            image = VipsSupport::toRGB8(image);
        }
    } catch (const vips::VError &) {
        vips_error_clear();
        return fail();
    }
    const bool alpha = image.bands() == 4;
    const int width = image.width();
    const int height = image.height();

    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    heif_encoder *rawEncoder = nullptr;
    if (!context
        || heif_context_get_encoder_for_format(context.get(), format(codec), &rawEncoder).code != heif_error_Ok)
        return fail();
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);

    ThreadBudget::Lease lease = ThreadBudget::acquire(ThreadBudget::size() - 1);
    const int threads = 1 + lease.count();
    heif_encoder_set_lossy_quality(encoder.get(), encoderQuality(codec, quality));
    heif_encoder_set_lossless(encoder.get(), 0);
    heif_encoder_set_parameter_string(encoder.get(), "chroma", "420");
    if (codec == Codec::hevc) {
        heif_encoder_set_parameter_string(encoder.get(), "preset", hevcPreset);
        heif_encoder_set_parameter(encoder.get(), "x265:pools", QByteArray::number(threads).constData());
    } else {
        heif_encoder_set_parameter_integer(encoder.get(), "speed", av1Speed);
        heif_encoder_set_parameter_integer(encoder.get(), "threads", threads);
    }

    heif_image *rawImage = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage)
            .code
        != heif_error_Ok)
        return fail();
    std::unique_ptr<heif_image, ImageDeleter> picture(rawImage);
    if (heif_image_add_plane(picture.get(), heif_channel_interleaved, width, height, 8).code != heif_error_Ok)
        return fail();
    Plane plane;
    plane.data = heif_image_get_plane(picture.get(), heif_channel_interleaved, &plane.stride);
    plane.rowBytes = width * (alpha ? 4 : 3);
    if (!plane.data)
        return fail();

    {
        VipsSupport::Evaluation evaluation(image, cancel, [&](double f) {
            if (progress)
                progress(0.5 * f);
        });
        if (vips_sink_disc(evaluation.image().get_image(), copyRows, &plane) != 0) {
            vips_error_clear();
            evaluation.throwIfCancelled();
            return fail();
        }
        evaluation.throwIfCancelled();
    }

    if (!embedded.isEmpty())
        heif_image_set_raw_color_profile(picture.get(), "prof", embedded.constData(), size_t(embedded.size()));

    std::unique_ptr<heif_encoding_options, OptionsDeleter> options(heif_encoding_options_alloc());
    options->save_alpha_channel = alpha ? 1 : 0;
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), picture.get(), encoder.get(), options.get(), &rawHandle).code
        != heif_error_Ok)
        return fail();
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    throwIfCancelled(cancel);

    if (metadata) {
        const QByteArray exif = ImageMetadataEdit::exifWithoutHeader(ImageMetadataEdit::exifUpright(metadata->exif));
        if (!exif.isEmpty())
            heif_context_add_exif_metadata(context.get(), handle.get(), exif.constData(), int(exif.size()));
        const QByteArray xmp = ImageMetadataEdit::xmpUpright(metadata->xmp);
        if (!xmp.isEmpty())
            heif_context_add_XMP_metadata(context.get(), handle.get(), xmp.constData(), int(xmp.size()));
    }

    QByteArray out;
    heif_writer writer{1, appendBytes};
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok)
        return fail();
    if (progress)
        progress(1.0);
    return out;
}

} // namespace tovi::HeifWriting
