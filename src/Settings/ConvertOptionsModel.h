#pragma once

// The state of the conversion-options window: the files and the target, the
// settings the controls edit (from the stored ones), "Use as default", and the
// estimate of a video result's size.

#include "Foundation/OutputFormat.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/Work.h"

#include <QObject>
#include <QPoint>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tovi {

class ConversionRunner;
class Preferences;

// The estimated size in bytes of one probed video's result for some settings.
using VideoEstimate = std::function<double(const OutputSettings &)>;
// Probes one file (off the GUI thread); throws when it cannot be probed.
using VideoProber = std::function<VideoEstimate(const QString &path, const CancelToken &cancel)>;

class ConvertOptionsModel : public QObject
{
    Q_OBJECT
public:
    // No prober: the window can say nothing about sizes, and says nothing.
    ConvertOptionsModel(const QStringList &paths, OutputFormat format, const OutputSettings &stored, VideoProber prober,
                        QObject *parent = nullptr);
    ~ConvertOptionsModel() override;

    // The prober of the media engine when this build has one, else none.
    static VideoProber mediaProber();

    const QStringList &paths() const { return m_paths; }
    OutputFormat format() const { return m_format; }
    const OutputOptions &options() const { return m_options; }

    const OutputSettings &settings() const { return m_settings; }
    void setSettings(const OutputSettings &settings);
    bool usesAsDefault() const { return m_usesAsDefault; }
    void setUsesAsDefault(bool on);
    // Probed videos, one per file, once all are probed.
    bool hasSources() const { return m_sources.has_value(); }
    bool cannotEstimate() const { return m_cannotEstimate; }

    // The only file's name, or "%1 files".
    QString subject() const;
    // The summed estimate of the probed videos for the current settings; none
    // before probing, below 1 byte, or when a value is not finite or too big.
    std::optional<qint64> estimate() const;
    std::optional<QString> estimateText() const;

    // The groups this window shows return to their automatic values.
    void reset();
    // Probes the videos one after another off the GUI thread, when the video
    // group shows; stops at the first failure. Cancelled when the model goes.
    void load();
    // Stores the shown groups as defaults when asked to, closes the window,
    // and queues the conversion with the whole of the settings.
    void convert(const std::function<void()> &close, const QPoint &near, Preferences &preferences,
                 ConversionRunner &runner);

    // Whether a load is still probing.
    bool isLoading() const;

Q_SIGNALS:
    void settingsChanged();
    void usesAsDefaultChanged();
    void sourcesChanged();
    void cannotEstimateChanged();

private:
    struct Load;
    void finishLoad(const QList<VideoEstimate> &sources);
    void failLoad();

    QStringList m_paths;
    OutputFormat m_format;
    OutputOptions m_options;
    OutputSettings m_settings;
    bool m_usesAsDefault = false;
    std::optional<QList<VideoEstimate>> m_sources;
    bool m_cannotEstimate = false;
    VideoProber m_prober;
    std::shared_ptr<Load> m_load;
};

} // namespace tovi
