/*
 * Holds one crop rectangle per picture, in picture pixels, and turns drags, typed sides, ratio
 * choices and resets into new rectangles. Those edits end in setCrop, which writes the current
 * picture's crop or, with same-for-all and at least two pictures, a scaled crop for each of them.
 * A crop equal to its picture's full bounds counts as unedited, and that decides the button's
 * title, its enabled state and whether apply starts. The one signal, changed, carries no data, so
 * a listener reads the state back.
 */
#include "ToolWindows/Image/CropModel.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "Image/ImageCropper.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tovi {

namespace {

QRectF boundsOf(const EditableImage &image)
{
    return QRectF(0, 0, image.pixels.width(), image.pixels.height());
}

} // namespace

CropModel::CropModel(QList<EditableImage> images, EditorActions actions, QObject *parent)
    : QObject(parent)
    , m_images(std::move(images))
    , m_actions(std::move(actions))
{
    // Full-size crops to begin with, so nothing counts as edited. m_crops keeps the order and
    // length of m_images, since both are read with the same index.
    for (const EditableImage &image : m_images)
        m_crops.append(boundsOf(image));
    if (m_images.size() < 2)
        return;
    for (qsizetype i = 0; i < m_images.size(); ++i) {
        // The null entry goes in before the job starts, so m_thumbnails[i] exists in whatever
        // order the results arrive.
        m_thumbnails.append(QImage());
        const EditableImage image = m_images[i];
        GuiWork::start(this, WhenClosed::cancels, [this, i, image](std::stop_token stop) -> GuiWork::Delivery {
            if (stop.stop_requested())
                return {};
            const QImage thumbnail = image.thumbnail(thumbnailSize).toQImage();
            return [this, i, thumbnail] {
                m_thumbnails[i] = thumbnail;
                Q_EMIT changed();
            };
        });
    }
}

CropModel::~CropModel() = default;

void CropModel::setIndex(int index)
{
    if (index < 0 || index >= m_images.size() || index == m_index)
        return;
    m_index = index;
    // The recorded start belongs to the picture being left; kept, it would become the base of a
    // drag on the new one.
    m_dragStart.reset();
    Q_EMIT changed();
}

void CropModel::setSameForAll(bool on)
{
    if (on == m_sameForAll)
        return;
    m_sameForAll = on;
    // Setting the crop to itself carries it to the other pictures. m_sameForAll must already be
    // on, as setCrop tests it.
    if (on && !m_crops.isEmpty())
        setCrop(crop());
    Q_EMIT changed();
}

void CropModel::setRatio(CropRatio ratio)
{
    if (ratio == m_ratio)
        return;
    m_ratio = ratio;
    // The ratio is stored first because setCrop reads m_ratio when it maps the crop to the other
    // pictures.
    snap(ratio);
    Q_EMIT changed();
}

QRectF CropModel::bounds() const
{
    return m_images.isEmpty() ? QRectF() : boundsOf(m_images[m_index]);
}

QRectF CropModel::crop() const
{
    // value() gives an empty rectangle when there are no pictures.
    return m_crops.value(m_index);
}

void CropModel::setCrop(const QRectF &rect)
{
    if (m_crops.isEmpty())
        return;
    if (m_images.size() >= 2 && m_sameForAll) {
        const QRectF b = bounds();
        // The crop as fractions of the current picture: (100, 50, 500, 250) in 1000 x 500 becomes
        // (0.1, 0.1, 0.5, 0.5).
        const QRectF unit(rect.x() / b.width(), rect.y() / b.height(), rect.width() / b.width(),
                          rect.height() / b.height());
        // Equal fractions of a differently shaped picture change the proportions: half by half is
        // 2:1 in 1000 x 500 but 1:1 in 400 x 400. So the ratio is handed over too.
        const std::optional<double> ratio = cropRatioValue(m_ratio);
        for (qsizetype i = 0; i < m_images.size(); ++i)
            m_crops[i] = i == m_index ? rect : CropMath::mapped(unit, boundsOf(m_images[i]), ratio);
    } else {
        m_crops[m_index] = rect;
    }
    Q_EMIT changed();
}

QList<bool> CropModel::edited() const
{
    QList<bool> out;
    for (qsizetype i = 0; i < m_images.size(); ++i)
        out.append(m_crops[i] != boundsOf(m_images[i]));
    return out;
}

int CropModel::editedCount() const
{
    const QList<bool> flags = edited();
    return int(std::count(flags.begin(), flags.end(), true));
}

QString CropModel::title() const
{
    return m_images.size() < 2 ? tovi::tr("Crop Image") : tovi::tr("Crop Images");
}

QString CropModel::primaryTitle() const
{
    if (m_images.size() < 2)
        return tovi::tr("Apply");
    const int count = editedCount();
    if (count == 1)
        return tovi::tr("Crop 1 Image");
    if (count == 0)
        return tovi::tr("Crop Images");
    return tovi::tr("Crop %1 Images", count);
}

bool CropModel::primaryEnabled() const
{
    return !m_working && editedCount() > 0;
}

void CropModel::reset()
{
    // Freed before setCrop, so no ratio is imposed on the full bounds carried to the other
    // pictures. With same-for-all off, only the current crop is reset.
    m_ratio = CropRatio::free;
    setCrop(bounds());
}

void CropModel::snap(CropRatio ratio)
{
    const std::optional<double> value = cropRatioValue(ratio);
    if (!value || m_crops.isEmpty())
        return;
    // Built from the ratio, the old centre and the bounds; the old crop's size is not passed on.
    setCrop(CropMath::largest(*value, crop().center(), bounds()));
}

void CropModel::apply()
{
    if (m_working || m_images.isEmpty() || editedCount() == 0)
        return;
    QList<std::pair<EditableImage, QRectF>> items;
    // Unedited pictures go into the batch as well. The list is a copy, so later crop changes do
    // not reach the running work.
    for (qsizetype i = 0; i < m_images.size(); ++i)
        items.append({m_images[i], m_crops[i]});
    m_working = true;
    Q_EMIT changed();
    const bool single = m_images.size() == 1;
    const QString first = m_images.first().path;
    GuiWork::start(this, FileTools::whenClosed(FileTool::crop),
                   [this, actions = m_actions, items, single, first](std::stop_token stop) {
                       const auto settle = [this](const auto *) {
                           m_working = false;
                           Q_EMIT changed();
                       };
                       if (single) {
                           return saving(
                               [&] { return ImageCropper::save(items.first().first, items.first().second, stop); },
                               settle, actions, first);
                       }
                       return saving([&] { return ImageCropper::run(items, stop); }, settle, actions, first);
                   });
}

void CropModel::drag(std::optional<CropHandle> handle, QPointF delta)
{
    if (m_crops.isEmpty())
        return;
    // Each delta counts from the start of the drag, so the base stays fixed: deltas of 10 and then
    // 15 mean 15 in total, not 25.
    if (!m_dragStart)
        m_dragStart = crop();
    setCrop(CropMath::adjusted(*m_dragStart, handle, delta, cropRatioValue(m_ratio), bounds(), minimumSize));
}

void CropModel::endDrag()
{
    m_dragStart.reset();
}

qint64 CropModel::side(Qt::Orientation orientation) const
{
    const QRectF c = crop();
    return qint64(std::round(orientation == Qt::Horizontal ? c.width() : c.height()));
}

void CropModel::setSide(Qt::Orientation orientation, qint64 n)
{
    if (m_crops.isEmpty())
        return;
    const QRectF c = crop();
    const double W = bounds().width();
    const double H = bounds().height();
    const std::optional<double> r = cropRatioValue(m_ratio);
    double w;
    double h;
    if (orientation == Qt::Horizontal) {
        w = double(n);
        // With a ratio of 1.5 a typed width of 300 gives a height of 200; without a ratio the
        // other side stays as it was.
        h = r ? std::round(double(n) / *r) : c.height();
    } else {
        h = double(n);
        w = r ? std::round(*r * double(n)) : c.width();
    }
    // A picture smaller than the minimum lowers it: at 10 pixels wide, minW is 10.
    const double minW = std::min(W, minimumSize);
    const double minH = std::min(H, minimumSize);
    if (!(minW <= w && w <= W && minH <= h && h <= H)) {
        w = std::min(W, std::max(w, minW));
        h = std::min(H, std::max(h, minH));
        if (r) {
            // Clamping each side alone can break the ratio, so the side too long for it is
            // shortened. For ratio 2 in 1000 x 400, a typed width of 900 gives 900 x 450, clamped
            // to 900 x 400, then 800 x 400.
            if (w / h > *r)
                w = std::round(*r * h);
            else
                h = std::round(w / *r);
        }
    }
    // The top left corner stays unless the new size would overrun: left 700 and width 400 in a
    // 1000-pixel picture move left to 600.
    const double x = std::min(c.left(), W - w);
    const double y = std::min(c.top(), H - h);
    setCrop(CropMath::snapped(QRectF(x, y, w, h), bounds()));
}

double CropModel::scale(QSizeF available, QSizeF picture)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return 1;
    const double s = std::min(available.width() / picture.width(), available.height() / picture.height());
    // A canvas without any area yet would give 0 or less; 1 keeps the result usable as a divisor.
    return std::isfinite(s) && s > 0 ? s : 1;
}

} // namespace tovi
