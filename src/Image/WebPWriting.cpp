/*
 * Turns pixels into a lossy WebP byte array in two stages that share one progress scale. encode()
 * first has libvips evaluate the image as 8-bit sRGB into one packed buffer (progress 0 to 0.3),
 * which libwebp imports into its own planes. WebPEncode then compresses those planes into a memory
 * writer (0.3 to 1), polling for cancellation through its progress hook. write() wraps the same
 * work in EncodedFile::write, passing encode() as a callback. Library failures end as one generic
 * conversion error, while a cancelled job ends in Cancelled.
 */
#include "Image/WebPWriting.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/ThreadBudget.h"
#include "Image/EncodedFile.h"
#include "Image/VipsSupport.h"

#include <webp/encode.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace tovi::WebPWriting {

namespace {

ConversionError encodingFailed()
{
    return ConversionError::failed(tr("The image couldn’t be encoded as WebP."));
}

// WebPPictureFree releases the planes libwebp allocated inside the picture but not the struct
// itself, which came from new, so both steps are needed and in this order.
struct PictureDeleter
{
    void operator()(WebPPicture *picture) const
    {
        WebPPictureFree(picture);
        delete picture;
    }
};

// The destination handed to copyRows through libvips' untyped pointer. It doesn't own the memory:
// encode() keeps the array alive until the import is done.
struct Buffer
{
    uint8_t *data = nullptr;
    // Rows are packed without padding, so this is both the stride and the number of bytes to copy
    // per row.
    int rowBytes = 0;
};

// Write callback for vips_sink_disc, which hands over finished strips of the image. Returning 0
// tells libvips to go on.
int copyRows(VipsRegion *region, VipsRect *area, void *a)
{
    const auto *buffer = static_cast<const Buffer *>(a);
    for (int y = 0; y < area->height; ++y) {
        // The area's top is counted from the top of the image, so it gives the place in the buffer
        // directly. With 100 RGBA pixels to a row, rowBytes is 400 and image row 3 lands at byte
        // 1200. The region has its own line stride, hence one copy per row.
        std::memcpy(buffer->data + qsizetype(area->top + y) * buffer->rowBytes,
                    VIPS_REGION_ADDR(region, area->left, area->top + y), size_t(buffer->rowBytes));
    }
    return 0;
}

// State for onProgress, reached through the picture's user_data. It lives on encode()'s stack, so
// it must outlast the WebPEncode call.
struct Hook
{
    std::stop_token cancel;
    Progress progress;
};

// libwebp calls this during encoding. Returning 0 makes WebPEncode stop and set
// VP8_ENC_ERROR_USER_ABORT, which encode() turns into Cancelled.
int onProgress(int percent, const WebPPicture *picture)
{
    const auto *hook = static_cast<const Hook *>(picture->user_data);
    if (hook->cancel.stop_requested())
        return 0;
    // Encoding fills the last 70% of the scale, after the pixel evaluation: percent 50 reports 0.3
    // + 0.35 = 0.65.
    if (hook->progress)
        hook->progress(0.3 + 0.7 * percent / 100.0);
    return 1;
}

} // namespace

float encoderQuality(double quality)
{
    // Written as a negated test because every comparison with NaN is false; NaN would otherwise
    // reach lround, whose result is then unspecified.
    if (!(quality > 0)) // also NaN
        return 0;
    // Rounds to a whole step: 0.826 gives 83, and 1.5 is first cut to 1.0 and gives 100.
    return float(std::lround(std::min(quality, 1.0) * 100));
}

QByteArray encode(const ImagePixels &pixels, double quality, const CancelToken &cancel, const Progress &progress)
{
    if (pixels.isNull())
        throw encodingFailed();
    // Checked before any pixel is evaluated, so an oversized image fails at once and with a
    // message that names the limit.
    if (pixels.width() > maximumSide || pixels.height() > maximumSide)
        throw ConversionError::failed(u"WebP images can be at most " + QString::number(maximumSide)
                                      + u" pixels on a side.");
    throwIfCancelled(cancel);

    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_PICTURE, encoderQuality(quality)))
        throw encodingFailed();
    // libwebp runs at most one helper thread.
    ThreadBudget::Lease lease = ThreadBudget::acquire(1);
    // The lease is held until encode() returns, so the helper thread stays counted for the whole
    // encoding. With no thread to spare, libwebp works on the calling thread alone.
    config.thread_level = lease.count() > 0 ? 1 : 0;
    if (!WebPValidateConfig(&config))
        throw encodingFailed();

    std::unique_ptr<WebPPicture, PictureDeleter> picture(new WebPPicture);
    if (!WebPPictureInit(picture.get()))
        throw encodingFailed();
    {
        // This block limits how long the source image and the packed copy live; both are released
        // before WebPEncode allocates its own working memory.
        vips::VImage image;
        try {
            image = VipsSupport::toSRGB8(VipsSupport::image(pixels));
        } catch (const vips::VError &) {
            vips_error_clear();
            throw encodingFailed();
        }
        // Four bands means RGBA. The band count sets both the row size below and the import
        // function, and the two must agree.
        const bool alpha = image.bands() == 4;
        picture->width = image.width();
        picture->height = image.height();
        Buffer buffer;
        buffer.rowBytes = image.width() * image.bands();
        std::unique_ptr<uint8_t[]> rgba;
        try {
            // Widened to size_t before multiplying, because the byte count of a large image can
            // exceed an int: 16383 × 16383 × 4 is just over 2^30, and the buffer is one single
            // allocation that may well fail.
            rgba.reset(new uint8_t[size_t(buffer.rowBytes) * size_t(image.height())]);
        } catch (const std::bad_alloc &) {
            throw encodingFailed();
        }
        buffer.data = rgba.get();
        // Evaluation progress from 0 to 1 is scaled to the first 30%, which is where onProgress
        // takes over.
        VipsSupport::Evaluation evaluation(image, cancel, [&](double f) {
            if (progress)
                progress(0.3 * f);
        });
        if (vips_sink_disc(evaluation.image().get_image(), copyRows, &buffer) != 0) {
            vips_error_clear();
            // Cancellation can also make the sink fail, so it is tested first; otherwise a
            // cancelled job would be reported as an encoding error.
            evaluation.throwIfCancelled();
            throw encodingFailed();
        }
        evaluation.throwIfCancelled();
        EditableImage::confirmRead(pixels);
        // The import converts to the encoder's planes; the RGBA copy goes at
        // the end of this block, before encoding.
        const int imported = alpha ? WebPPictureImportRGBA(picture.get(), buffer.data, buffer.rowBytes)
                                   : WebPPictureImportRGB(picture.get(), buffer.data, buffer.rowBytes);
        if (!imported)
            throw encodingFailed();
    }

    Hook hook{cancel, progress};
    picture->user_data = &hook;
    picture->progress_hook = onProgress;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture->writer = WebPMemoryWrite;
    picture->custom_ptr = &writer;
    const int ok = WebPEncode(&config, picture.get());
    // Read apart from the return value, because an abort also makes WebPEncode return 0. Testing
    // it before the general failure below keeps the two outcomes distinct.
    const bool aborted = picture->error_code == VP8_ENC_ERROR_USER_ABORT;
    QByteArray out;
    if (ok)
        out = QByteArray(reinterpret_cast<const char *>(writer.mem), qsizetype(writer.size));
    // The bytes were copied into the result above, so the writer's memory can go. This comes
    // before the throws because the writer has no owner that would release it.
    WebPMemoryWriterClear(&writer);
    if (aborted)
        throw Cancelled();
    if (!ok)
        throw encodingFailed();
    return out;
}

// The encoding is passed as a callback, so EncodedFile::write decides when it runs relative to its
// handling of the destination.
QString write(const ImagePixels &pixels, const QString &destination, double quality, const CancelToken &cancel,
              const Progress &progress)
{
    return EncodedFile::write(
        destination, [&] { return encode(pixels, quality, cancel, progress); }, cancel, progress);
}

} // namespace tovi::WebPWriting
