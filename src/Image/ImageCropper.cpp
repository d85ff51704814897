/*
 * Cuts rectangles out of pictures through libvips and writes the results as new files. run() walks
 * a batch and hands each real crop to save(), which snaps the rectangle, extracts the area, picks
 * the type with outputType() and writes the file. Errors and cancellation leave as exceptions, and
 * nothing here removes files written before one.
 */
#include "Image/ImageCropper.h"

#include "Foundation/EditableImageError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputNaming.h"
#include "Image/CropMath.h"
#include "Image/VipsSupport.h"

namespace tovi {

ImageType ImageCropper::outputType(const EditableImage &image)
{
    return EditableImage::isWritable(image.type) ? image.type : ImageType::png;
}

QString ImageCropper::save(const EditableImage &image, const QRectF &rect, const CancelToken &cancel)
{
    VipsSupport::start();
    const int width = image.pixels.width();
    const int height = image.pixels.height();
    if (width < 1 || height < 1)
        throw EditableImageError::unwritable(image.path);
    const QRectF cut = CropMath::snapped(rect, QRectF(0, 0, width, height));
    ImagePixels pixels;
    // libvips works lazily, so a failure may show only when the pixels are computed; the whole
    // chain is inside the try. The error text is cleared because libvips collects it in a shared
    // buffer.
    try {
        pixels =
            VipsSupport::pixels(VipsSupport::image(image.pixels)
                                    .extract_area(int(cut.x()), int(cut.y()), int(cut.width()), int(cut.height())));
    } catch (const vips::VError &) {
        vips_error_clear();
        throw EditableImageError::unwritable(image.path);
    }
    const ImageType type = outputType(image);
    const QString destination = OutputNaming::destination(image.path, tr("Cropped"), image.pathExtension(type));
    return EditableImage::write(pixels, destination, type, 0.92, image.properties.metadata, cancel);
}

SaveOutcome ImageCropper::run(const QList<std::pair<EditableImage, QRectF>> &items, const CancelToken &cancel,
                              const Progress &progress)
{
    SaveOutcome outcome{{}, 0, tr("cropped"), tr("not cropped"), {}};
    const qsizetype count = items.size();
    for (qsizetype i = 0; i < count; ++i) {
        throwIfCancelled(cancel);
        const auto &[image, rect] = items[i];
        // Compared with the rectangle as given, before any snapping.
        if (rect == QRectF(0, 0, image.pixels.width(), image.pixels.height()))
            ++outcome.unchanged;
        else
            outcome.saved.append(save(image, rect, cancel));
        // Unchanged pictures count as steps too: 4 items report 0.25, 0.5, 0.75 and 1.
        if (progress)
            progress(double(i + 1) / double(count));
    }
    return outcome;
}

} // namespace tovi
