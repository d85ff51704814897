#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/Work.h"
#include "Image/EditableImage.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <utility>

namespace tovi {

// The crop tool's engine: cuts a rectangle out of a picture and writes it
// beside the source as "<name> Cropped.<ext>", with the source's metadata.
namespace ImageCropper {

// The output type: the picture's own when writable, else PNG.
ImageType outputType(const EditableImage &image);

// The rectangle (snapped to whole pixels inside the picture) written as a
// new file; returns its path. EditableImageError, SaveError, Cancelled.
QString save(const EditableImage &image, const QRectF &rect, const CancelToken &cancel = {});

// Each pair in order: a rectangle equal to its picture's bounds counts as
// unchanged, the others are saved. The first failure ends the batch.
SaveOutcome run(const QList<std::pair<EditableImage, QRectF>> &items, const CancelToken &cancel = {},
                const Progress &progress = {});

} // namespace ImageCropper
} // namespace tovi
