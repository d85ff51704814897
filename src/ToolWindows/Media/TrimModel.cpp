/*
 * Keeps the state of one file being trimmed and moves it from reading the length, through previews
 * and range edits, to export. loadBasics() has to succeed first, since it sets the length and the
 * ready flag that previews and cuts depend on. Range edits store their values, announce them
 * through changed() and then pause and seek the player; while previews are followed, the player's
 * times come back through onPlayerTime(). Slow work runs through three MediaWork handles, and its
 * results are applied in callbacks on the GUI thread.
 */
#include "ToolWindows/Media/TrimModel.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/MediaLoading.h"
#include "Media/MediaToolError.h"
#include "Media/TrimExport.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tovi {

namespace {

constexpr double grid = 0.1;
constexpr double shortest = 0.05;

// Hands an error to `failed` as the Error it is, or as "Export failed.".
void report(const std::exception_ptr &error, const std::function<void(const Error &)> &failed)
{
    try {
        // Rethrowing is the way to learn the type behind the pointer. A cancellation is swallowed,
        // so the user sees no message for it.
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
    } catch (const Error &e) {
        if (failed)
            failed(e);
    } catch (...) {
        if (failed)
            failed(MediaToolError::failed(tovi::tr("Export failed.")));
    }
}

} // namespace

TrimModel::TrimModel(QString path, TrimPlayer *player, QObject *parent)
    : QObject(parent)
    , m_url(std::move(path))
    , m_player(player)
{
    m_player->setParent(this);
}

TrimModel::~TrimModel()
{
    m_basicsWork.stop();
    m_previewWork.stop();
    m_exportWork.stop();
    // Progress calls may still be queued when the model goes; they share this flag and do nothing
    // once it is false.
    if (m_exportLive)
        m_exportLive->store(false);
}

template <typename T> void TrimModel::assign(T &field, const T &value)
{
    // An equal value is dropped without a signal. Otherwise directly connected listeners run
    // before this returns, so in setStart() they see the new start before the player has moved
    // there.
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

double TrimModel::snap(double seconds)
{
    // For example, 1.26 is 12.6 steps, which rounds to 13 and gives 1.3.
    return std::round(seconds / grid) * grid;
}

bool TrimModel::isCutAway() const
{
    return m_isReady && m_end - m_start < shortest;
}

bool TrimModel::isEdited() const
{
    if (!m_isReady || !std::isfinite(m_start) || !std::isfinite(m_end))
        return false;
    return m_end - m_start >= shortest && (m_start > 0 || m_end < m_duration);
}

void TrimModel::loadBasics(std::function<void()> then)
{
    if (m_basics == Basics::done) {
        if (then)
            then();
        return;
    }
    // Queued before the check for a running load, so a second caller during loading is also told
    // when it ends.
    if (then)
        m_basicsWaiters.append(std::move(then));
    if (m_basics == Basics::loading)
        return;
    m_basics = Basics::loading;
    const QString path = m_url;
    m_basicsWork = MediaWork::run<MediaLoading::Basics>(
        this, WhenClosed::cancels, [path](const CancelToken &cancel) { return MediaLoading::basics(path, cancel); },
        [this](MediaLoading::Basics basics) {
            m_duration = basics.duration;
            m_isVideo = basics.hasVideo;
            // A zero, infinite or NaN length leaves the model not ready. Waiters still run, so
            // they must check isReady() themselves.
            if (std::isfinite(m_duration) && m_duration > 0) {
                m_end = m_duration;
                m_isReady = true;
            } else {
                m_loadError = tovi::tr("This file has no playable length.");
            }
            Q_EMIT changed();
            finishBasics();
        },
        [this, path](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const UnreadableMediaError &e) {
                m_loadError = e.description();
            } catch (...) {
                m_loadError = tovi::tr("“%1” can’t be read.", QFileInfo(path).fileName());
            }
            Q_EMIT changed();
            finishBasics();
        });
}

void TrimModel::finishBasics()
{
    // Set before the waiters run, so one that calls loadBasics() again is answered at once. A
    // failure ends here too and is not tried again.
    m_basics = Basics::done;
    m_basicsWork.finished();
    // The member list is emptied first, so a waiter cannot change the list being walked.
    const QList<std::function<void()>> waiters = std::exchange(m_basicsWaiters, {});
    for (const auto &waiter : waiters)
        waiter();
}

void TrimModel::loadPreviews(std::function<void()> then)
{
    const auto done = [then] {
        if (then)
            then();
    };
    if (!m_isReady) {
        done();
        return;
    }
    // Done before the early return below, so a model that was stopped follows its player again
    // even when its pictures are already there.
    if (!m_following) {
        m_following = true;
        connect(m_player, &TrimPlayer::timeChanged, this, &TrimModel::onPlayerTime);
    }
    if (!m_thumbnails.isEmpty() || !m_waveform.isEmpty() || m_previewWork.isRunning()) {
        done();
        return;
    }
    const QString path = m_url;
    const double length = m_duration;
    if (m_isVideo) {
        m_previewWork = MediaWork::run<QList<QImage>>(
            this, WhenClosed::cancels,
            [path, length](const CancelToken &cancel) { return thumbnails(path, 10, length, cancel); },
            [this, done](QList<QImage> images) {
                // Marked as ended before `done`, so a callback that asks for previews again does
                // not find this load still running.
                m_previewWork.finished();
                m_waveform.clear();
                assign(m_thumbnails, images);
                done();
            },
            [this, done](std::exception_ptr) {
                m_previewWork.finished();
                done();
            });
    } else {
        m_previewWork = MediaWork::run<QList<float>>(
            this, WhenClosed::cancels, [path](const CancelToken &cancel) { return waveform(path, 300, cancel); },
            [this, done](QList<float> bars) {
                m_previewWork.finished();
                m_thumbnails.clear();
                assign(m_waveform, bars);
                done();
            },
            [this, done](std::exception_ptr) {
                // Both lists stay empty after a failure, which lets a later call start a new load.
                m_previewWork.finished();
                done();
            });
    }
}

void TrimModel::cancelPreviews()
{
    // A stopped load delivers nothing, so the `then` given to it does not run either.
    m_previewWork.stop();
}

QList<QImage> TrimModel::thumbnails(const QString &path, int count, double duration, const CancelToken &cancel)
{
    return MediaLoading::thumbnails(path, count, duration, cancel);
}

QList<float> TrimModel::waveform(const QString &path, int bars, const CancelToken &cancel)
{
    return MediaLoading::waveform(path, bars, cancel);
}

void TrimModel::onPlayerTime(double seconds, bool playing)
{
    // While it plays, the playhead stays in the selection: a player reports
    // the time before its seek took effect, or a little past its stop time.
    if (playing && m_end > m_start)
        seconds = std::clamp(seconds, m_start, m_end);
    // Both changes are gathered first, so a new time and a new play state cause one signal.
    const bool timeChanged = m_currentTime != seconds;
    const bool playChanged = m_isPlaying != playing;
    m_currentTime = seconds;
    m_isPlaying = playing;
    if (timeChanged || playChanged)
        Q_EMIT changed();
}

void TrimModel::seekTo(double seconds)
{
    m_player->pause();
    m_player->seekExact(seconds);
    // Set here as well, because the player's own time signal reaches the model only while it is
    // being followed.
    assign(m_currentTime, seconds);
}

void TrimModel::reset()
{
    m_start = 0;
    m_end = m_duration;
    Q_EMIT changed();
    seekTo(0);
}

void TrimModel::setStart(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    // The start stays one grid step before the end: with the end at 5.0, asking for 7.3 gives 4.9.
    // The outer limit keeps it from going below zero.
    assign(m_start, std::max(0.0, std::min(snap(m_end) - grid, snap(seconds))));
    seekTo(m_start);
}

void TrimModel::setEnd(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    const double floor = std::min(m_duration, m_start + grid);
    // Lengths are rarely on the grid. With a length of 10.04, asking for 10.0 gives 10.04, so the
    // last fraction can be kept and the file counts as uncut at its end.
    const double candidate = snap(seconds) >= snap(m_duration) ? m_duration : snap(seconds);
    // The end stays a step after the start, or at the file's end if that comes sooner: with the
    // start at 3.0, asking for 2.0 gives 3.1.
    assign(m_end, candidate > floor ? candidate : floor);
    seekTo(m_end);
}

void TrimModel::cut(double head, double tail)
{
    if (!m_isReady || !std::isfinite(head) || !std::isfinite(tail))
        return;
    const double first = std::max(snap(head), 0.0);
    const double last = m_duration - std::max(tail, 0.0);
    if (last - first >= shortest) {
        // Written directly rather than through the setters, so listeners never see a new start
        // with the old end. In a 10 s file, a head of 2 and a tail of 3 keep 2.0 to 7.0.
        m_start = first;
        const double candidate = snap(last) >= snap(m_duration) ? m_duration : snap(last);
        const double floor = std::min(m_duration, first + grid);
        m_end = candidate > floor ? candidate : floor;
    } else {
        m_start = std::min(m_duration, snap(std::max(head, 0.0)));
        // An empty range marks the file as cut away. In a 10 s file, a head of 6 and a tail of 5
        // would end before they start, so both become 6.0.
        m_end = m_start;
    }
    Q_EMIT changed();
    seekTo(m_start);
}

void TrimModel::togglePlayback()
{
    if (m_player->isPlaying()) {
        m_player->pause();
        return;
    }
    // Passed on each start, since the end may have moved since the last one.
    m_player->setStopTime(m_end);
    // Resumes inside the range, or starts over when less than 0.05 s would be left. For 2.0 to
    // 7.0, a playhead at 4.0 goes on from there, but one at 6.97 returns to 2.0.
    const double from = m_start <= m_currentTime && m_currentTime < m_end - shortest ? m_currentTime : m_start;
    m_player->seekExact(from);
    m_player->play();
}

void TrimModel::showTime(double seconds)
{
    if (!(m_duration > 0) || !std::isfinite(seconds))
        return;
    seekTo(std::min(std::max(seconds, m_start), m_end));
}

void TrimModel::stop()
{
    m_exportWork.stop();
    if (m_exportLive)
        m_exportLive->store(false);
    if (m_exportProgress) {
        // A cancelled export is silent and leaves no progress.
        m_exportProgress.reset();
        Q_EMIT changed();
    }
    m_previewWork.stop();
    m_player->pause();
    m_player->setStopTime(std::nullopt);
    if (m_following) {
        disconnect(m_player, &TrimPlayer::timeChanged, this, &TrimModel::onPlayerTime);
        m_following = false;
    }
}

void TrimModel::save(const EditorActions &actions)
{
    m_player->pause();
    // Must hold a value before the work starts, because progress calls are ignored while it is
    // empty.
    assign(m_exportProgress, std::optional<double>(0.0));
    // The path and range are copied, so the export keeps the range it began with even if the user
    // edits it meanwhile.
    const QString path = m_url;
    const double from = m_start;
    const double to = m_end;
    // Each export gets its own flag, so late progress from an earlier one cannot alter the next.
    auto live = std::make_shared<std::atomic<bool>>(true);
    m_exportLive = live;
    QPointer<TrimModel> self(this);
    const Progress progress = [self, live](double fraction) {
        // Progress is reported from the work's thread, so it is queued to the model's thread
        // before any member changes.
        QMetaObject::invokeMethod(
            self.data(),
            [self, live, fraction] {
                if (self && live->load() && self->m_exportProgress)
                    self->assign(self->m_exportProgress, std::optional<double>(fraction));
            },
            Qt::QueuedConnection);
    };
    m_exportWork = MediaWork::run<QString>(
        this, FileTools::whenClosed(FileTool::trim),
        [path, from, to, progress](const CancelToken &cancel) {
            return MediaTools::trim(path, from, to, progress, cancel);
        },
        [this, live, actions](QString written) {
            // Cleared first, so progress still in the queue cannot arrive after the result.
            live->store(false);
            m_exportWork.finished();
            actions.saved({written});
        },
        [this, live, actions](std::exception_ptr error) {
            live->store(false);
            m_exportWork.finished();
            // Emptied before the error is reported, so the failure handler finds no export in
            // progress.
            assign(m_exportProgress, std::optional<double>());
            report(error, actions.failed);
        });
}

} // namespace tovi
