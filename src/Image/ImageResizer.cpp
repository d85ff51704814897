/*
 * Turns a resize rule into new picture files. For each picture run() asks the rule for a target
 * size, skips the picture if that equals its own size, and lets checked() refuse a size the output
 * format cannot hold before any pixel work. The pixels then come from a reduced decode of the
 * source file where possible, otherwise from resize() on the loaded pixels, and save() writes
 * them. A reduced decode that does not work out yields none and leads to the second way, while a
 * cancellation or a refused size is thrown and ends the batch.
 */
#include "Image/ImageResizer.h"

#include "Foundation/Localized.h"
#include "Foundation/OutputNaming.h"
#include "Image/VipsSupport.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace tovi {

QSizeF ResizeRule::targetSize(QSizeF size) const
{
    const double w = size.width();
    const double h = size.height();
    // Written negated so that NaN is caught too. An empty size goes back as it came, so run()
    // finds it equal and counts the picture as unchanged.
    if (!(w > 0) || !(h > 0))
        return size;
    double tw = w;
    double th = h;
    switch (mode) {
    case Mode::percent:
        tw = w * percent / 100;
        th = h * percent / 100;
        break;
    case Mode::longEdge: {
        // 4000 x 3000 with a long edge of 1000 gives s = 0.25 and so 1000 x 750.
        const double s = double(longEdge) / std::max(w, h);
        tw = w * s;
        th = h * s;
        break;
    }
    case Mode::exact:
        // With both sides set the picture may be stretched. With one, the other follows the
        // proportions: 4000 x 3000 at width 800 becomes 800 x 600. With neither, the size stays.
        if (width > 0 && height > 0) {
            tw = double(width);
            th = double(height);
        } else if (width > 0) {
            tw = double(width);
            th = h * double(width) / w;
        } else if (height > 0) {
            tw = w * double(height) / h;
            th = double(height);
        }
        break;
    }
    // One factor shrinks both sides until they fit, keeping the proportions of the target, not of
    // the picture: 2000 x 1000 asked of a 1000 x 800 picture gives min(0.5, 0.8) and so 1000 x
    // 500. A picture already below its long edge comes back to its own size here.
    if (!allowsEnlarging && (tw > w || th > h)) {
        const double factor = std::min(w / tw, h / th);
        tw *= factor;
        th *= factor;
    }
    // std::max keeps its first argument against NaN: a NaN side stays NaN.
    tw = std::round(tw);
    th = std::round(th);
    // NaN fails the comparison and passes through; checked() then rejects it.
    return QSizeF(tw < 1 ? 1 : tw, th < 1 ? 1 : th);
}

QString ResizeRule::unchangedLabel() const
{
    return allowsEnlarging ? tr("already that size") : tr("already smaller");
}

QString ResizeError::description() const
{
    if (m_kind == Kind::tooLarge)
        return tr("The resized image would be too large: at most %1 pixels on a side and %2 megapixels.", m_side,
                  m_pixels / 1'000'000);
    return tr("The image couldn’t be resized.");
}

// Expects the type that will be written, not the source's, which is why run() passes outputType().
int ImageResizer::maximumSide(ImageType type)
{
    switch (type) {
    case ImageType::webp:
        return 16383;
    case ImageType::jpeg:
        return 65500;
    case ImageType::heic:
    case ImageType::avif:
        return 16384;
    default:
        return 65535;
    }
}

QSize ImageResizer::checked(QSizeF target, ImageType type)
{
    const double w = target.width();
    const double h = target.height();
    const double side = maximumSide(type);
    if (!std::isfinite(w) || !std::isfinite(h))
        throw ResizeError::tooLarge(int(side), EditableImage::maximumPixels);
    const double rw = std::round(w) < 2 ? 1 : std::round(w);
    const double rh = std::round(h) < 2 ? 1 : std::round(h);
    // Compared as doubles, before the conversion to int: 65535 x 65535 would overflow a 32-bit
    // product.
    if (rw > side || rh > side || rw * rh > double(EditableImage::maximumPixels))
        throw ResizeError::tooLarge(int(side), EditableImage::maximumPixels);
    return QSize(int(rw), int(rh));
}

std::optional<ImagePixels> ImageResizer::resize(const ImagePixels &pixels, QSize size)
{
    if (pixels.isNull() || size.width() < 1 || size.height() < 1)
        return std::nullopt;
    VipsSupport::start();
    try {
        vips::VImage in = VipsSupport::image(pixels);
        const VipsBandFormat format = in.format();
        const bool alpha = in.has_alpha();
        // Colours are weighted by their alpha before scaling, or the hidden colour of transparent
        // pixels would bleed into visible edges. Premultiplying changes the number format, hence
        // the cast back afterwards.
        if (alpha)
            in = in.premultiply();
        // Each axis has its own scale, as an exact size may change the proportions.
        const double hscale = double(size.width()) / in.width();
        const double vscale = double(size.height()) / in.height();
        vips::VImage out =
            in.resize(hscale, vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
        if (alpha)
            out = out.unpremultiply().cast(format);
        // The scale's rounding may leave a pixel more or less.
        if (out.width() != size.width() || out.height() != size.height())
            out = out.embed(0, 0, size.width(), size.height(), vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        return VipsSupport::pixels(out);
    } catch (const vips::VError &) {
        // libvips gathers its error text in one shared buffer, so it is emptied lest it turn up in
        // a later failure.
        vips_error_clear();
        return std::nullopt;
    }
}

// The size check and save() both use this, so the limits checked are those of the format written.
ImageType ImageResizer::outputType(const EditableImage &image)
{
    return EditableImage::isWritable(image.type) ? image.type : ImageType::png;
}

QString ImageResizer::save(const ImagePixels &resized, const EditableImage &image, const CancelToken &cancel)
{
    const ImageType type = outputType(image);
    const QString destination = OutputNaming::destination(image.path, tr("Resized"), image.pathExtension(type));
    // libvips states the new pixel size in the EXIF it writes.
    return EditableImage::write(resized, destination, type, 0.92, image.properties.metadata, cancel);
}

namespace {

// The source read again, reduced to `size` while it is decoded (JPEG, WebP,
// HEIF shrink on load) and turned upright; none when the file no longer
// holds the picture that was loaded, or cannot be read so (the pixels then
// serve, and report a damaged source).
std::optional<ImagePixels> reducedFromFile(const EditableImage &image, QSize size, const CancelToken &cancel)
{
    if (image.type != ImageType::jpeg && image.type != ImageType::webp && image.type != ImageType::heic
        && image.type != ImageType::avif)
        return std::nullopt;
    // Both sides must shrink; 4000 x 3000 to 4000 x 1500 is left to resize().
    if (size.width() >= image.pixels.width() || size.height() >= image.pixels.height())
        return std::nullopt;
    // Called once for the header and once for the pixels, so that each pass has a source of its
    // own.
    const auto source = [&]() -> std::optional<vips::VSource> {
        const int descriptor = image.sourceDescriptor();
        if (descriptor < 0)
            return std::nullopt;
        try {
            return VipsSupport::sourceTaking(descriptor);
        } catch (const vips::VError &) {
            vips_error_clear();
            return std::nullopt;
        }
    };
    try {
        VipsSupport::startReading(image.path);
        const std::optional<vips::VSource> headerSource = source();
        if (!headerSource)
            return std::nullopt;
        const vips::VImage header = vips::VImage::new_from_source(
            *headerSource, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        // The header states the size as stored, before orientation is applied, so it is compared
        // with the properties and not with the upright pixels.
        if (header.width() != image.properties.pixelWidth || header.height() != image.properties.pixelHeight
            || header.bands() != image.pixels.bands() || header.interpretation() == VIPS_INTERPRETATION_CMYK)
            return std::nullopt;
        const std::optional<vips::VSource> pixelSource = source();
        if (!pixelSource)
            return std::nullopt;
        // A picture that its orientation turns is decoded here, before any
        // evaluation: a damaged one fails now or only in libvips' errors.
        vips_error_clear();
        // The thumbnailer applies the orientation itself, so the size asked for is the upright
        // one. Forcing the size meets both sides exactly, whatever the proportions, and a
        // truncated file fails instead of yielding a partly filled picture.
        vips::VImage out = vips::VImage::thumbnail_source(*pixelSource, size.width(),
                                                          vips::VImage::option()
                                                              ->set("height", size.height())
                                                              ->set("size", VIPS_SIZE_FORCE)
                                                              ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        if (VipsSupport::Evaluation::failedQuietly())
            return std::nullopt;
        if (out.width() != size.width() || out.height() != size.height())
            return std::nullopt;
        // Decoded here, where a failure is told apart from the write's.
        VipsSupport::Evaluation evaluation(out, cancel);
        // libvips works lazily; copying to memory is what makes the decode run.
        vips::VImage decoded = evaluation.image().copy_memory();
        // Asked before the failure test, or a cancelled decode could pass for a damaged file and
        // start resize().
        evaluation.throwIfCancelled();
        if (VipsSupport::Evaluation::failedQuietly())
            return std::nullopt;
        // A loader's hint on thread use, which no longer applies once the pixels are in memory.
        decoded.remove(VIPS_META_CONCURRENCY);
        return VipsSupport::pixels(decoded);
    } catch (const vips::VError &) {
        vips_error_clear();
        // A cancellation can also surface as a libvips error, and must not end in the fallback.
        throwIfCancelled(cancel);
        return std::nullopt;
    }
}

} // namespace

SaveOutcome ImageResizer::run(const QList<EditableImage> &images, const ResizeRule &rule, const CancelToken &cancel,
                              const Progress &progress)
{
    SaveOutcome outcome{{}, 0, tr("resized"), rule.unchangedLabel(), {}};
    const qsizetype count = images.size();
    for (qsizetype i = 0; i < count; ++i) {
        throwIfCancelled(cancel);
        const EditableImage &image = images[i];
        const QSizeF own(image.pixels.width(), image.pixels.height());
        const QSizeF target = rule.targetSize(own);
        // The target is already rounded, so 99.99 percent of 800 x 600 counts as unchanged.
        if (target == own) {
            ++outcome.unchanged;
            continue;
        }
        const QSize size = checked(target, outputType(image));
        std::optional<ImagePixels> resized = reducedFromFile(image, size, cancel);
        if (!resized)
            resized = resize(image.pixels, size);
        if (!resized)
            throw ResizeError::failed();
        outcome.saved.append(save(*resized, image, cancel));
        // Skipped pictures count in the fraction: if the first of four is skipped, the second
        // reports 0.5.
        if (progress)
            progress(double(i + 1) / double(count));
    }
    return outcome;
}

} // namespace tovi
