/*
 * Runs the tour's watch over the practice folder. start prepares the photo on a worker, and its
 * delivery records the outcome, refreshes the results and starts the timer, which then calls
 * refresh each second. Thumbnails are loaded by further workers and stored by path, and changed is
 * emitted as state arrives. m_preparing covers the time before the timer runs, so isWatching holds
 * from start until stop.
 */
#include "Tour/TourModel.h"

#include "Foundation/FileKind.h"
#include "Foundation/GuiWork.h"
#include "Foundation/Localized.h"
#include "Foundation/Work.h"
#include "Image/EditableImage.h"
#include "PDF/PDFTools.h"
#include "Tour/PracticeFiles.h"

#include <QDir>
#include <QPointer>

namespace tovi {

namespace {
// 96 points at twice the pixels.
constexpr int thumbnailSide = 192;
} // namespace

TourModel::TourModel(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TourModel::refresh);
}

TourModel::~TourModel() = default;

QString TourModel::photoPath() const
{
    return QDir(m_folder).filePath(PracticeFiles::photoName());
}

void TourModel::start()
{
    if (isWatching())
        return;
    m_preparing = true;
    const QString folder = m_folder;
    GuiWork::start(this, WhenClosed::cancels, [this, folder](const CancelToken &) -> GuiWork::Delivery {
        std::optional<QString> failure;
        try {
            PracticeFiles::prepare(folder);
        } catch (const Error &error) {
            failure = tovi::tr("The practice photo couldn’t be made: %1", error.description());
        } catch (const std::exception &) {
            failure = tovi::tr("The practice photo couldn’t be made: %1", QString());
        }
        return [this, failure] {
            // stop clears the flag, so a delivery that arrives after it is dropped and does not
            // start the timer.
            if (!m_preparing)
                return;
            m_preparing = false;
            if (failure) {
                m_failure = failure;
            } else {
                m_ready = true;
                m_failure.reset();
            }
            // The photo may have been drawn anew, so its old thumbnail goes before another is
            // loaded.
            m_thumbnails.remove(photoPath());
            loadThumbnail(photoPath());
            Q_EMIT changed();
            refresh();
            m_timer.start();
        };
    });
}

void TourModel::stop()
{
    m_timer.stop();
    m_preparing = false;
}

void TourModel::restore()
{
    // start returns at once while isWatching holds, so the watch has to end first.
    stop();
    m_ready = false;
    Q_EMIT changed();
    start();
}

void TourModel::forgetFolder()
{
    m_ready = false;
    m_results.clear();
    Q_EMIT changed();
}

void TourModel::refresh()
{
    const QStringList results = PracticeFiles::results(m_folder);
    // An unchanged list ends here, so the timer causes no signal and no loading.
    if (results == m_results)
        return;
    m_results = results;
    for (const QString &path : results) {
        if (!m_thumbnails.contains(path))
            loadThumbnail(path);
    }
    Q_EMIT changed();
}

void TourModel::loadThumbnail(const QString &path)
{
    GuiWork::start(this, WhenClosed::cancels, [this, path](const CancelToken &) -> GuiWork::Delivery {
        const QImage image = makeThumbnail(path, thumbnailSide);
        return [this, path, image] {
            // A null image is stored as well, so refresh finds the path and does not try it again.
            m_thumbnails.insert(path, image);
            Q_EMIT changed();
        };
    });
}

QImage TourModel::makeThumbnail(const QString &path, int side)
{
    try {
        switch (FileKinds::of(path)) {
        case FileKind::image:
            return EditableImage::load(path).thumbnail(side).toQImage();
        case FileKind::pdf:
            return PDFTools::firstPageThumbnail(path, side);
        default:
            return {};
        }
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace tovi
