#pragma once

#include "Foundation/SaveError.h"
#include "Media/VideoCompressionPlan.h"
#include "Media/VideoSourceInfo.h"
#include "ToolWindows/Media/MediaWork.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

namespace tovi {

// The Compress Video window's state: the videos, the chosen resolution and
// quality, their probes, the estimate and the save into "<name> Compressed.mp4"
// one video after another. GUI thread only; `changed` fires when a shown value
// really changes. Settings are not stored: every window starts at 1080p, High.
class VideoCompressModel : public QObject
{
    Q_OBJECT
public:
    explicit VideoCompressModel(QStringList urls, QObject *parent = nullptr);
    ~VideoCompressModel() override;

    const QStringList &urls() const { return m_urls; }
    VideoResolution resolution() const { return m_resolution; }
    VideoQuality quality() const { return m_quality; }
    const std::optional<QString> &notice() const { return m_notice; }
    const std::optional<QList<VideoSourceInfo>> &sources() const { return m_sources; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const std::optional<double> &exportProgress() const { return m_exportProgress; }
    const std::optional<QString> &progressDetail() const { return m_progressDetail; }
    qint64 originalSize() const { return m_originalSize; }

    void setResolution(VideoResolution resolution);
    void setQuality(VideoQuality quality);
    void setNotice(std::optional<QString> notice);

    // Probes every video, one after another, off the GUI thread.
    void load();
    // 1080p and High.
    void reset();
    // The expected total size; none until every video is probed. First the
    // plan's arithmetic, then, once encoded stretches of the videos at the
    // current settings have been measured, that measure (see
    // MediaTools::sampledEstimate), which runs off the GUI thread after the
    // probes and after each change of the settings.
    std::optional<qint64> estimate() const;
    // Whether estimate() is the measured one for the current settings.
    bool estimateMeasured() const { return m_measured.has_value(); }
    // How much smaller in whole percent: 100 − ⌈E ÷ S × 100⌉, at least 1; 0
    // when the sources' size is unknown.
    int savingPercent(qint64 estimate) const;
    QString title() const;
    QString originalSummary() const;
    QString outputSummary() const;
    // Starts compressing; reports through the actions. Returns at once.
    void save(const EditorActions &actions);
    // Stops a running save without a message (the window closes).
    void cancelSave();

Q_SIGNALS:
    void changed();

private:
    template <typename T> void assign(T &field, const T &value);
    // Measures the estimate for the current settings, dropping an older one.
    void measure();

    QStringList m_urls;
    VideoResolution m_resolution = VideoResolution::p1080;
    VideoQuality m_quality = VideoQuality::high;
    std::optional<QString> m_notice;
    std::optional<QList<VideoSourceInfo>> m_sources;
    std::optional<QString> m_loadError;
    std::optional<double> m_exportProgress;
    std::optional<QString> m_progressDetail;
    qint64 m_originalSize = 0;
    MediaWork::Handle m_loadWork;
    MediaWork::Handle m_saveWork;
    MediaWork::Handle m_measureWork;
    std::optional<qint64> m_measured;
    int m_saveGeneration = 0;
};

} // namespace tovi
