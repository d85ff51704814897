#pragma once

#include "Foundation/SaveError.h"
#include "Image/CropMath.h"
#include "Image/EditableImage.h"
#include "ToolWindows/Image/ImageToolWork.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tovi {

// The crop tool's window state: one crop per picture in its upright pixels,
// same-for-all, the ratio, drags and typed sizes, and the batch. GUI thread.
class CropModel : public QObject
{
    Q_OBJECT
public:
    static constexpr double minimumSize = 16;
    static constexpr int thumbnailSize = 160;

    CropModel(QList<EditableImage> images, EditorActions actions, QObject *parent = nullptr);
    ~CropModel() override;

    const QList<EditableImage> &images() const { return m_images; }
    int index() const { return m_index; }
    // Another picture; ends a drag.
    void setIndex(int index);
    const QList<QRectF> &crops() const { return m_crops; }
    bool sameForAll() const { return m_sameForAll; }
    // On: the current crop is carried to every picture.
    void setSameForAll(bool on);
    CropRatio ratio() const { return m_ratio; }
    // Snaps the crop to the new ratio.
    void setRatio(CropRatio ratio);
    bool isWorking() const { return m_working; }
    // 160-pixel thumbnails for the filmstrip, made in the background with two
    // pictures or more (null until made).
    const QList<QImage> &thumbnails() const { return m_thumbnails; }

    QRectF bounds() const;
    QRectF crop() const;
    // Every change of a crop comes here; under same-for-all it is carried
    // to the other pictures relative to their size.
    void setCrop(const QRectF &rect);
    QList<bool> edited() const;
    int editedCount() const;

    QString title() const;
    QString primaryTitle() const;
    bool primaryEnabled() const;

    void reset();
    void snap(CropRatio ratio);
    void apply();

    // A drag of a handle (none: the body) by `delta` picture pixels since it
    // began; the first call records where it began.
    void drag(std::optional<CropHandle> handle, QPointF delta);
    void endDrag();
    bool isDragging() const { return m_dragStart.has_value(); }

    // The size fields: the crop's side rounded, and a typed side (clamped to
    // the picture and the minimum, the ratio restored).
    qint64 side(Qt::Orientation orientation) const;
    void setSide(Qt::Orientation orientation, qint64 value);

    // Display points per picture pixel for the current picture in `available`.
    static double scale(QSizeF available, QSizeF picture);

Q_SIGNALS:
    void changed();

private:
    QList<EditableImage> m_images;
    EditorActions m_actions;
    int m_index = 0;
    QList<QRectF> m_crops;
    bool m_sameForAll = true;
    CropRatio m_ratio = CropRatio::free;
    std::optional<QRectF> m_dragStart;
    bool m_working = false;
    QList<QImage> m_thumbnails;
};

} // namespace tovi
