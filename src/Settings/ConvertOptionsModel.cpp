/*
 * Holds the settings being edited for one conversion and works out the size estimate from the
 * probed videos. Edits pass through setSettings, which signals real changes only. The estimate is
 * never stored: it is summed again from one function per video with the settings of the moment, so
 * changing a setting needs no new probe. load() runs the prober as background work, whose delivery
 * ends in finishLoad or failLoad, and these set the state that estimateText() reads.
 */
#include "Settings/ConvertOptionsModel.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/ByteCount.h"
#include "Foundation/GuiWork.h"
#include "Foundation/Localized.h"
#include "Foundation/Preferences.h"
#include "Media/VideoCompressionPlan.h"
#include "Media/VideoSourceInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <cmath>
#include <limits>
#include <stop_token>

namespace tovi {

// One probing run.
struct ConvertOptionsModel::Load
{
    // Kept so that the destructor can cancel the probing.
    GuiWork::Handle work;
    // Turns false when the run ends, while m_load itself stays set and so blocks a second run.
    bool running = true;
};

ConvertOptionsModel::ConvertOptionsModel(const QStringList &paths, OutputFormat format, const OutputSettings &stored,
                                         VideoProber prober, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_format(format)
    , m_options(format, paths)
    , m_settings(stored)
    , m_prober(std::move(prober))
{}

ConvertOptionsModel::~ConvertOptionsModel()
{
    // The probing lambda and its delivery hold a plain pointer to this model, so the work is told
    // to stop as the model goes.
    if (m_load)
        m_load->work.cancel();
}

VideoProber ConvertOptionsModel::mediaProber()
{
    return [](const QString &path, const CancelToken &cancel) -> VideoEstimate {
        const VideoSourceInfo source = VideoSourceInfo::load(path, cancel);
        // The returned function keeps its own copy of the source, so it can be called again for
        // other settings without the path or the token.
        return [source](const OutputSettings &settings) {
            // Settings that re-encode nothing copy the tracks as they are, which no
            // plan describes: no number rather than a wrong one.
            if (!settings.reencodesVideo())
                return std::numeric_limits<double>::quiet_NaN();
            return double(VideoCompressionPlan(source, settings).estimatedBytes);
        };
    };
}

void ConvertOptionsModel::setSettings(const OutputSettings &settings)
{
    // Ending here on equal settings also stops loops: a control that writes back what it was just
    // told to show causes no further signal.
    if (settings == m_settings)
        return;
    m_settings = settings;
    Q_EMIT settingsChanged();
}

void ConvertOptionsModel::setUsesAsDefault(bool on)
{
    if (on == m_usesAsDefault)
        return;
    m_usesAsDefault = on;
    Q_EMIT usesAsDefaultChanged();
}

QString ConvertOptionsModel::subject() const
{
    if (m_paths.size() == 1)
        return QFileInfo(m_paths.first()).fileName();
    return tovi::tr("%1 files", qint64(m_paths.size()));
}

std::optional<qint64> ConvertOptionsModel::estimate() const
{
    if (!m_sources)
        return std::nullopt;
    double sum = 0;
    for (const VideoEstimate &source : *m_sources) {
        // An empty estimate function counts as 0 bytes, while one NaN drops the whole sum, since a
        // partial total would mislead.
        const double bytes = source ? source(m_settings) : 0;
        if (!std::isfinite(bytes))
            return std::nullopt;
        // Fractions are cut per video, before adding: 1000.9 and 2000.9 give 3000, not 3001.
        sum += std::trunc(bytes);
    }
    // 2^63 itself does not fit.
    if (!std::isfinite(sum) || sum < 1 || sum >= 9223372036854775808.0)
        return std::nullopt;
    // The range test above must come first, because converting a double outside the range of
    // qint64 is undefined.
    return qint64(sum);
}

std::optional<QString> ConvertOptionsModel::estimateText() const
{
    if (!m_options.video || !m_prober)
        return std::nullopt;
    // Tested before m_sources, which stays empty after a failure; in the other order the text
    // would remain at "Estimating…".
    if (m_cannotEstimate)
        return std::nullopt;
    if (!m_sources)
        return tovi::tr("Estimating…");
    const std::optional<qint64> bytes = estimate();
    if (!bytes)
        return std::nullopt;
    const QString size = formattedByteCount(*bytes);
    if (m_paths.size() == 1)
        return tovi::tr("About %1", size);
    return tovi::tr("About %1 for %2 videos", size, qint64(m_paths.size()));
}

void ConvertOptionsModel::reset()
{
    setSettings(m_settings.applying(m_options, OutputSettings::automatic()));
}

bool ConvertOptionsModel::isLoading() const
{
    return m_load && m_load->running;
}

void ConvertOptionsModel::load()
{
    // m_load is never cleared, so a model probes once; a later call does nothing, even after a
    // failure.
    if (!m_options.video || !m_prober || m_load)
        return;
    // With no files there is nothing to probe: the sources become an empty list, whose sum of 0
    // gives no estimate.
    if (m_paths.isEmpty()) {
        finishLoad({});
        return;
    }
    m_load = std::make_shared<Load>();
    // The work keeps its own copies; the model may be gone when it ends.
    m_load->work =
        GuiWork::start(this, WhenClosed::cancels,
                       [paths = m_paths, prober = m_prober, this](const CancelToken &stop) -> GuiWork::Delivery {
                           QList<VideoEstimate> sources;
                           bool failed = false;
                           for (const QString &path : paths) {
                               // A stop counts as a failure, so that a shortened list never passes
                               // for all the files.
                               if (stop.stop_requested()) {
                                   failed = true;
                                   break;
                               }
                               try {
                                   sources.append(prober(path, stop));
                               } catch (...) {
                                   // Whatever the reason, cancellation included, there is no estimate.
                                   failed = true;
                                   break;
                               }
                           }
                           // The model's state is touched only in this delivery; the probing loop
                           // works on copies.
                           return [this, sources, failed] {
                               if (failed)
                                   failLoad();
                               else
                                   finishLoad(sources);
                           };
                       });
}

void ConvertOptionsModel::finishLoad(const QList<VideoEstimate> &sources)
{
    // Null when load() came here directly for an empty list of files.
    if (m_load)
        m_load->running = false;
    m_sources = sources;
    Q_EMIT sourcesChanged();
}

void ConvertOptionsModel::failLoad()
{
    if (m_load)
        m_load->running = false;
    if (!m_cannotEstimate) {
        m_cannotEstimate = true;
        Q_EMIT cannotEstimateChanged();
    }
}

// With "Use as default" on, the shown groups are laid over the preferences as they are now, not as
// they were when the window opened, so later changes to other groups survive. The runner gets the
// full settings either way.
void ConvertOptionsModel::convert(const std::function<void()> &close, const QPoint &near, Preferences &preferences,
                                  ConversionRunner &runner)
{
    // Only the groups this window shows become the new defaults.
    if (m_usesAsDefault)
        preferences.setOutput(preferences.output().applying(m_options, m_settings));
    if (close)
        close();
    runner.convert(m_paths, m_format, m_settings, near);
}

} // namespace tovi
