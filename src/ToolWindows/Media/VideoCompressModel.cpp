/*
 * Keeps the numbers and running work behind the compress window. Loading probes the videos,
 * success starts a sampled measurement, and a change of settings drops that figure and measures
 * again; until it arrives the estimate falls back to the plan's arithmetic. A save stops the
 * measurement, compresses the videos in turn and reports through the given actions. Workers get
 * copies of the inputs, and state is changed back on the GUI thread. A generation number, raised
 * by each save and each cancel, makes late results of an older save harmless.
 */
#include "ToolWindows/Media/VideoCompressModel.h"

#include "Foundation/ByteCount.h"
#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/MediaMath.h"
#include "Media/MediaToolError.h"
#include "Media/MediaTools.h"

#include <QFileInfo>
#include <QPointer>

#include <cmath>

namespace tovi {

namespace {

// What the probing worker hands back. It ends at the first failure, with failedAt as that video's
// index and error set; -1 means that all were read.
struct Probed
{
    QList<VideoSourceInfo> sources;
    int failedAt = -1;
    std::exception_ptr error;
};

// One entry per video that compress() returned from, empty when it produced no file. After an
// error the list is shorter than the list of videos.
struct Compressed
{
    QList<std::optional<QString>> results;
    std::exception_ptr error;
};

} // namespace

// The sizes are summed here, without waiting for the probes, so the original total can be shown at
// once. The addition saturates, so huge totals stop at the limit instead of wrapping to a negative
// size.
VideoCompressModel::VideoCompressModel(QStringList urls, QObject *parent)
    : QObject(parent)
    , m_urls(std::move(urls))
{
    for (const QString &url : m_urls)
        m_originalSize = MediaMath::saturatingAdd(m_originalSize, MediaSize::fileSize(url));
}

// Stops all three works, whose callbacks use this object.
VideoCompressModel::~VideoCompressModel()
{
    m_loadWork.stop();
    m_saveWork.stop();
    m_measureWork.stop();
}

// Listeners run inside this call, before it returns, so whatever they read has to be up to date by
// then. An equal value is dropped without a signal.
template <typename T> void VideoCompressModel::assign(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

// The early return matters beyond the signal: measure() would throw away a figure that is still
// right for an unchanged setting.
void VideoCompressModel::setResolution(VideoResolution resolution)
{
    if (resolution == m_resolution)
        return;
    assign(m_resolution, resolution);
    measure();
}

void VideoCompressModel::setQuality(VideoQuality quality)
{
    if (quality == m_quality)
        return;
    assign(m_quality, quality);
    measure();
}

// Drops the old figure before the checks, so that even when no new measurement starts, estimate()
// doesn't go on showing one made for other settings.
void VideoCompressModel::measure()
{
    m_measureWork.stop();
    const bool had = m_measured.has_value();
    m_measured.reset();
    if (had)
        Q_EMIT changed();
    // Not while a save runs: both would share the processor.
    if (!m_sources || m_sources->isEmpty() || m_exportProgress)
        return;
    const QStringList urls = m_urls;
    const QList<VideoSourceInfo> sources = *m_sources;
    const VideoResolution resolution = m_resolution;
    const VideoQuality quality = m_quality;
    m_measureWork = MediaWork::run<qint64>(
        this, WhenClosed::cancels,
        [urls, sources, resolution, quality](const CancelToken &cancel) {
            qint64 total = 0;
            // Guards both lists against a difference in length.
            for (int i = 0; i < std::min(urls.size(), sources.size()); ++i) {
                const VideoCompressionPlan plan(sources[i], resolution, quality);
                qint64 bytes = plan.estimatedBytes;
                try {
                    bytes = MediaTools::sampledEstimate(urls[i], sources[i], plan, cancel);
                } catch (const Cancelled &) {
                    // A cancellation has to leave the loop; the general handler below would
                    // swallow it and go on sampling the next video.
                    throw;
                } catch (...) {
                    // A video that cannot be sampled keeps the plan's figure.
                }
                total = MediaMath::saturatingAdd(total, bytes);
            }
            return total;
        },
        [this](qint64 total) {
            m_measureWork.finished();
            assign(m_measured, std::optional<qint64>(total));
        });
}

void VideoCompressModel::setNotice(std::optional<QString> notice)
{
    assign(m_notice, notice);
}

void VideoCompressModel::reset()
{
    setResolution(VideoResolution::p1080);
    setQuality(VideoQuality::high);
}

void VideoCompressModel::load()
{
    if (m_urls.isEmpty()) {
        // An empty list counts as probed: the sources are set but empty, so the estimate doesn't
        // wait forever.
        assign(m_sources, std::optional<QList<VideoSourceInfo>>(QList<VideoSourceInfo>()));
        return;
    }
    m_loadWork.stop();
    const QStringList urls = m_urls;
    m_loadWork = MediaWork::run<Probed>(
        this, WhenClosed::cancels,
        [urls](const CancelToken &cancel) {
            Probed probed;
            for (int i = 0; i < urls.size(); ++i) {
                try {
                    probed.sources.append(VideoSourceInfo::load(urls[i], cancel));
                } catch (...) {
                    // The exception is carried over as a pointer and turned into text on the GUI
                    // thread. Sources read before it are not used, since a total without the
                    // failed video would be wrong.
                    probed.failedAt = i;
                    probed.error = std::current_exception();
                    break;
                }
            }
            return probed;
        },
        [this](Probed probed) {
            m_loadWork.finished();
            if (probed.failedAt < 0) {
                assign(m_sources, std::optional<QList<VideoSourceInfo>>(probed.sources));
                // Comes after the sources are set, because measure() returns at once without them.
                measure();
                return;
            }
            QString text;
            try {
                // Rethrown to pick the text by type; an error of another type gets a general text
                // with the file name found through failedAt.
                std::rethrow_exception(probed.error);
            } catch (const UnreadableMediaError &e) {
                text = e.description();
            } catch (const MediaToolError &e) {
                text = e.description(); // a file without a picture, named
            } catch (...) {
                text = tovi::tr("“%1” can’t be read.", QFileInfo(m_urls[probed.failedAt]).fileName());
            }
            assign(m_loadError, std::optional<QString>(text));
        });
}

std::optional<qint64> VideoCompressModel::estimate() const
{
    if (!m_sources)
        return std::nullopt;
    if (m_measured)
        return m_measured;
    return VideoCompression::estimatedBytes(*m_sources, m_resolution, m_quality);
}

// Rounding the remaining share up keeps the saving from being overstated: 651 of 1000 bytes is
// 65.1 %, rounded to 66, so 34 % is shown. 999 of 1000 rounds to 100 and would give 0, which is
// raised to 1. An estimate above the original also gives 1, so callers check that it is smaller
// first.
int VideoCompressModel::savingPercent(qint64 estimate) const
{
    if (m_originalSize <= 0)
        return 0;
    const double p = std::ceil(double(estimate) / double(m_originalSize) * 100.0);
    if (!std::isfinite(p))
        return 1;
    // The clamp keeps the result within int before the cast.
    return int(std::max(1.0, 100.0 - std::max(-1e9, std::min(p, 1e9))));
}

QString VideoCompressModel::title() const
{
    if (m_urls.size() == 1)
        return QFileInfo(m_urls.front()).fileName();
    return tovi::tr("%1 videos", m_urls.size());
}

QString VideoCompressModel::originalSummary() const
{
    if (m_urls.size() == 1 && m_sources && m_sources->size() == 1) {
        const VideoSourceInfo &source = m_sources->front();
        // The stored size goes through the track's transform, so a quarter turn swaps the sides:
        // 1920 × 1080 is shown as 1080 × 1920.
        const FrameRect shown = FrameRect::mapped(source.naturalSize, source.preferredTransform);
        const auto whole = [](double v) { return QString::number(qint64(MediaMath::roundHalfAway(v))); };
        return whole(shown.width) + QStringLiteral(" × ") + whole(shown.height) + QStringLiteral(" · ")
               + formattedByteCount(m_originalSize);
    }
    return tovi::tr("Original %1", formattedByteCount(m_originalSize));
}

QString VideoCompressModel::outputSummary() const
{
    if (m_urls.size() == 1 && m_sources && m_sources->size() == 1) {
        const VideoCompressionPlan plan(m_sources->front(), m_resolution, m_quality);
        return tovi::tr("MP4 · %1 × %2", MediaMath::truncatedInt64(plan.displaySize.width),
                        MediaMath::truncatedInt64(plan.displaySize.height));
    }
    return QStringLiteral("MP4");
}

void VideoCompressModel::save(const EditorActions &actions)
{
    // A measure still running gives way to the save; the figure shown stays.
    m_measureWork.stop();
    setNotice(std::nullopt);
    // From here the save counts as running: measure() won't start and the progress updates below
    // are let through.
    assign(m_exportProgress, std::optional<double>(0.0));
    const int generation = ++m_saveGeneration;
    const QStringList urls = m_urls;
    const VideoResolution resolution = m_resolution;
    const VideoQuality quality = m_quality;
    const int n = int(urls.size());
    QPointer<VideoCompressModel> self(this);
    // Carries a change from the worker to the GUI thread. The checks run when the queued call
    // arrives, as by then the model may be gone, another save may have begun or this one may have
    // ended; without the last check a late update would set the progress again and leave the
    // window looking busy.
    const auto onGui = [self, generation](std::function<void(VideoCompressModel &)> change) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, change] {
                if (self && self->m_saveGeneration == generation && self->m_exportProgress)
                    change(*self);
            },
            Qt::QueuedConnection);
    };
    m_saveWork = MediaWork::run<Compressed>(
        this, FileTools::whenClosed(FileTool::compressVideo),
        [urls, resolution, quality, n, onGui](const CancelToken &cancel) {
            Compressed done;
            for (int i = 0; i < n; ++i) {
                onGui([i, n](VideoCompressModel &m) {
                    m.assign(m.m_progressDetail,
                             n == 1 ? std::optional<QString>()
                                    : std::optional<QString>(tovi::tr("Compressing %1 of %2…", i + 1, n)));
                });
                const Progress progress = [onGui, i, n](double f) {
                    onGui([i, n, f](VideoCompressModel &m) {
                        // Spreads the progress over all videos: halfway through the second of
                        // three is (1 + 0.5) / 3 = 0.5.
                        m.assign(m.m_exportProgress, std::optional<double>((i + std::clamp(f, 0.0, 1.0)) / n));
                    });
                };
                try {
                    done.results.append(MediaTools::compress(urls[i], resolution, quality, progress, cancel));
                } catch (...) {
                    // The loop ends here, but the results so far are kept and returned beside the
                    // error.
                    done.error = std::current_exception();
                    break;
                }
            }
            return done;
        },
        [this, generation, actions, n](Compressed done) {
            // A cancelled or replaced save ends here without a report.
            if (m_saveGeneration != generation)
                return;
            m_saveWork.finished();
            // Both values are cleared before one signal, and before any action is called, so the
            // callbacks find the model idle.
            m_exportProgress.reset();
            m_progressDetail.reset();
            Q_EMIT changed();
            QStringList saved;
            for (const auto &result : done.results) {
                if (result)
                    saved.append(*result);
            }
            SaveOutcome partly;
            partly.saved = saved;
            // Counts videos not reached as well: with five videos, two saved and the third
            // failing, it is 3.
            partly.notSaved = n - int(saved.size());
            if (done.error) {
                // Videos compressed before a failure are reported with it.
                const auto fail = [&](const Error &e) {
                    if (!saved.isEmpty()) {
                        partly.reason = e.description();
                        if (actions.finished)
                            actions.finished(partly);
                    } else if (actions.failed) {
                        actions.failed(e);
                    }
                };
                try {
                    // A cancellation matches the empty handler and is reported to nobody, even
                    // when some videos were already saved.
                    std::rethrow_exception(done.error);
                } catch (const Cancelled &) {
                } catch (const Error &e) {
                    fail(e);
                } catch (...) {
                    fail(MediaToolError::failed(tovi::tr("Compressing failed.")));
                }
                return;
            }
            // Without an error, this is the number of videos that gave no file. Of four with three
            // saved it is 1, and the outcome goes to finished with a reason; with 0 the plain
            // saved action is used.
            const int skipped = partly.notSaved;
            if (!saved.isEmpty()) {
                if (skipped >= 1) {
                    partly.reason = skipped == 1 ? tovi::tr("1 already as small as it gets — not saved")
                                                 : tovi::tr("%1 already as small as they get — not saved", skipped);
                    if (actions.finished)
                        actions.finished(partly);
                } else {
                    actions.saved(saved);
                }
                return;
            }
            const MediaToolError error = MediaToolError::notSmaller(n);
            // Kept in the window as well as reported, until a picker choice or the next save
            // clears it.
            setNotice(error.description());
            if (actions.failed)
                actions.failed(error);
        });
}

// Raising the generation makes the finishing callback and progress updates already queued ignore
// themselves. The signal is sent only when a progress value or text was there to clear.
void VideoCompressModel::cancelSave()
{
    m_saveWork.stop();
    ++m_saveGeneration;
    if (m_exportProgress || m_progressDetail) {
        m_exportProgress.reset();
        m_progressDetail.reset();
        Q_EMIT changed();
    }
}

} // namespace tovi
