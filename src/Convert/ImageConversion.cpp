/*
 * Turns one picture into another format by handing its pixels to a single writer. Control splits
 * in convert: WebP, DOCX and PDF return from inside the try block, while other targets go through
 * imageType to the general image writer at the end. The image is loaded for one reading, so a path
 * must not use its pixels twice. When one of the first three writers fails, the source is tested
 * again by its path to decide which error the caller sees.
 */
#include "Convert/ImageConversion.h"

#include "Convert/DocxWriter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputNaming.h"
#include "Image/ImagePDF.h"
#include "Image/WebPWriting.h"

namespace tovi::ImageConversion {

namespace {

[[noreturn]] void unsupported(OutputFormat target)
{
    throw ConversionError::unsupported(tr("image to %1", Formats::label(target)));
}

} // namespace

std::optional<ImageType> imageType(OutputFormat target)
{
    switch (target) {
    case OutputFormat::png:
        return ImageType::png;
    case OutputFormat::jpg:
        return ImageType::jpeg;
    case OutputFormat::heic:
        return ImageType::heic;
    case OutputFormat::tiff:
        return ImageType::tiff;
    case OutputFormat::avif:
        return ImageType::avif;
    case OutputFormat::bmp:
        return ImageType::bmp;
    case OutputFormat::gif:
        return ImageType::gif;
    default:
        break;
    }
    return std::nullopt;
}

QString convert(const QString &source, OutputFormat target, const OutputSettings::Image &settings,
                const CancelToken &cancel, const Progress &progress)
{
    // Refused before loading; other unsupported targets are refused only after the load, so for
    // them an unreadable source is reported first.
    if (target == OutputFormat::extract)
        unsupported(target);
    const QString extension = Formats::fileExtension(target);
    // The pixels are decoded while they are written, once.
    const EditableImage image = EditableImage::load(source, EditableImage::Access::once, cancel);
    const QString destination = OutputNaming::destination(source, {}, extension);
    try {
        switch (target) {
        case OutputFormat::webp:
            return WebPWriting::write(image.pixels, destination, settings.quality.value_or(automaticWebPQuality),
                                      cancel, progress);
        case OutputFormat::docx:
            return DocxWriter::write(QList<ImagePixels>{image.pixels}, destination, cancel, progress);
        case OutputFormat::pdf:
            return ImagePDF::write(image, destination, cancel, progress);
        default:
            break;
        }
    } catch (const ConversionError &error) {
        // A picture that stops decoding half way is the source's fault.
        if (error.kind() == ConversionError::Kind::Failed && !EditableImage::decodes(source))
            throw EditableImageError::unreadable(source);
        throw;
    } catch (const EditableImageError &error) {
        if (error.kind() == EditableImageError::Kind::Unwritable && !EditableImage::decodes(source))
            throw EditableImageError::unreadable(source);
        throw;
    }
    const std::optional<ImageType> type = imageType(target);
    // The empty case is tested first, since isWritable needs a value. With heic, for example,
    // imageType gives a type, yet the target is still refused when isWritable says no.
    if (!type || !EditableImage::isWritable(*type))
        unsupported(target);
    // Metadata travels only on this path: the WebP and DOCX writers receive bare pixels.
    const std::optional<ImageMetadata> metadata =
        settings.keepsMetadata ? std::optional(image.properties.metadata) : std::nullopt;
    return EditableImage::write(image.pixels, destination, *type, settings.quality.value_or(automaticQuality), metadata,
                                cancel, progress);
}

} // namespace tovi::ImageConversion
