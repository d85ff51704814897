/*
 * Draws the tour's practice picture and looks after the folder it lives in. prepare creates the
 * folder and writes the picture there only when nothing holds its name, results lists what else
 * has appeared beside it, and remove sends a path to the Trash. The landscape is laid out in
 * fractions of the width and height, so another size gives the same scene. Nothing is kept between
 * calls; the folder itself is the only state.
 */
#include "Tour/PracticeFiles.h"

#include "Foundation/EditableImageError.h"
#include "Foundation/Localized.h"
#include "Foundation/SaveError.h"
#include "Image/EditableImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

#include <algorithm>

namespace tovi::PracticeFiles {

namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

struct Range
{
    QList<QPointF> points; // fractions of the width, and of the height above the horizon
    QColor colour;
};

const Range farRange{{{0, 0.12}, {0.14, 0.26}, {0.28, 0.16}, {0.45, 0.33}, {0.6, 0.18}, {0.78, 0.29}, {1, 0.14}},
                     rgb(0.36, 0.28, 0.5)};
const Range nearRange{{{0, 0.06}, {0.18, 0.17}, {0.34, 0.08}, {0.52, 0.2}, {0.7, 0.07}, {0.88, 0.15}, {1, 0.05}},
                      rgb(0.2, 0.17, 0.34)};

} // namespace

QString defaultFolder()
{
    return QDir::homePath() + QStringLiteral("/.toviconvert/Practice");
}

QString photoName()
{
    return tr("Mountain Lake.jpg");
}

QImage photoImage(int width, int height)
{
    // The product is taken in 64 bits, as 50000 by 50000 would overflow an int. More than 100
    // million pixels gives a null image, which prepare turns into an error.
    if (width <= 0 || height <= 0 || qint64(width) * height > 100'000'000)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    image.fill(Qt::black);
    const double W = width;
    const double H = height;
    const double h = 0.42 * H;
    // Drawn with y up from the bottom edge, as the landscape is measured.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the bottom left and flips y, so a point at height h lands at device row
    // H - h.
    p.translate(0, H);
    p.scale(1, -1);

    QLinearGradient sky(0, h, 0, H);
    sky.setColorAt(0, rgb(0.99, 0.62, 0.42));
    sky.setColorAt(0.5, rgb(0.86, 0.45, 0.55));
    sky.setColorAt(1, rgb(0.26, 0.24, 0.52));
    p.fillRect(QRectF(0, h, W, H - h), sky);

    p.setPen(Qt::NoPen);
    p.setBrush(rgb(1.0, 0.88, 0.62));
    p.drawEllipse(QRectF(0.62 * W, h + 0.05 * H, 0.16 * H, 0.16 * H));

    // Closes a ridge line into a shape standing on the horizon. With H = 1066 the horizon is at
    // 447.72 and a peak of 0.33 rises 351.78 above it; the reflection's scale of -0.8 puts the
    // same peak 281.42 below.
    auto rangePath = [&](const Range &range, double scale) {
        QPainterPath path;
        path.moveTo(0, h);
        for (const QPointF &pt : range.points)
            path.lineTo(pt.x() * W, h + pt.y() * H * scale);
        path.lineTo(W, h);
        path.closeSubpath();
        path.setFillRule(Qt::WindingFill);
        return path;
    };

    p.save();
    p.setClipRect(QRectF(0, 0, W, h));
    QLinearGradient lake(0, 0, 0, h);
    lake.setColorAt(0, rgb(0.22, 0.2, 0.42));
    lake.setColorAt(0.5, rgb(0.55, 0.36, 0.48));
    lake.setColorAt(1, rgb(0.9, 0.55, 0.45));
    p.fillRect(QRectF(0, 0, W, h), lake);
    for (const Range *range : {&farRange, &nearRange}) {
        QColor colour = range->colour;
        colour.setAlphaF(0.55f);
        p.fillPath(rangePath(*range, -0.8), colour);
    }
    p.restore();

    for (const Range *range : {&farRange, &nearRange})
        p.fillPath(rangePath(*range, 1.0), range->colour);

    QPainterPath glints;
    for (int i = 0; i <= 6; ++i) {
        const double y = h * (0.15 + 0.11 * i);
        const double x0 = W * (0.58 + 0.03 * (i % 3));
        glints.moveTo(x0, y);
        glints.lineTo(x0 + W * (0.12 - 0.01 * i), y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(rgb(1.0, 0.9, 0.75, 0.35), 3));
    p.drawPath(glints);
    p.end();
    return image;
}

void prepare(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw SaveError::diagnose(QDir(folder).filePath(photoName()));
    const QString photo = QDir(folder).filePath(photoName());
    // exists follows links, so a link to a missing target is tested separately; whatever holds the
    // name is left untouched.
    if (QFileInfo::exists(photo) || QFileInfo(photo).isSymLink())
        return;
    const QImage image = photoImage(1600, 1066);
    if (image.isNull())
        throw EditableImageError::unwritable(photo);
    EditableImage::write(ImagePixels::fromQImage(image), photo, ImageType::jpeg, 0.88, std::nullopt);
}

QStringList results(const QString &folder)
{
    const QString photo = photoName();
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    entries.removeIf(
        [&](const QFileInfo &info) { return info.fileName().startsWith(u'.') || info.fileName() == photo; });
    // Entries with equal times keep the order the listing gave them, so an unchanged folder yields
    // an equal list, which TourModel::refresh relies on to stay quiet.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    QStringList paths;
    for (const QFileInfo &info : entries)
        paths.append(info.absoluteFilePath());
    return paths;
}

bool remove(const QString &path)
{
    // Nothing there counts as success. A broken link still counts as something and is moved.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    // Qt makes the Trash's folders in the working folder when the data folder is missing.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QFile file(path);
    return file.moveToTrash();
}

} // namespace tovi::PracticeFiles
