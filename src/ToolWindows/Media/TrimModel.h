#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/Work.h"
#include "ToolWindows/Media/MediaWork.h"
#include "ToolWindows/Media/TrimPlayer.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tovi {

// One file in the Trim window: its player, length, the kept range on a 0.1 s
// grid, the playhead, the timeline's pictures or waveform, and its export.
// GUI thread only; `changed` fires when a shown value really changes.
class TrimModel : public QObject
{
    Q_OBJECT
public:
    // Takes the player (it becomes the model's child).
    TrimModel(QString path, TrimPlayer *player, QObject *parent = nullptr);
    ~TrimModel() override;

    const QString &url() const { return m_url; }
    TrimPlayer *player() const { return m_player; }
    double duration() const { return m_duration; }
    bool isVideo() const { return m_isVideo; }
    bool isReady() const { return m_isReady; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const QList<QImage> &thumbnails() const { return m_thumbnails; }
    const QList<float> &waveform() const { return m_waveform; }
    double currentTime() const { return m_currentTime; }
    bool isPlaying() const { return m_isPlaying; }
    double start() const { return m_start; }
    double end() const { return m_end; }
    const std::optional<double> &exportProgress() const { return m_exportProgress; }

    // Ready, and the cuts leave less than 0.05 s.
    bool isCutAway() const;
    // Ready, keeps at least 0.05 s, and cuts something off.
    bool isEdited() const;

    // Reads the length and whether there is a picture, once; `then` runs when
    // that is done (at once when it already is), also after a failure.
    void loadBasics(std::function<void()> then = {});
    // Starts following the player, then makes the timeline's ten pictures or
    // 300 bars once (an empty result is tried again next time). `then` runs
    // when they are in.
    void loadPreviews(std::function<void()> then = {});
    // Drops a preview load under way; its lists stay empty.
    void cancelPreviews();

    void reset();
    void setStart(double seconds);
    void setEnd(double seconds);
    void cut(double head, double tail);
    void togglePlayback();
    // A click on the timeline: pause and show this time, within the range.
    void showTime(double seconds);
    // Ends playback, following the player, previews and a running export.
    void stop();
    // Writes the kept range beside the file ("<name> Trimmed.<ext>") and
    // reports through the actions; returns at once.
    void save(const EditorActions &actions);

    // Snapping to the 0.1 s grid, halves away from zero.
    static double snap(double seconds);

    static QList<QImage> thumbnails(const QString &path, int count, double duration, const CancelToken &cancel);
    static QList<float> waveform(const QString &path, int bars, const CancelToken &cancel);

Q_SIGNALS:
    void changed();

private:
    template <typename T> void assign(T &field, const T &value);
    void onPlayerTime(double seconds, bool playing);
    void seekTo(double seconds);
    void finishBasics();

    QString m_url;
    TrimPlayer *m_player;
    double m_duration = 0;
    bool m_isVideo = true;
    bool m_isReady = false;
    std::optional<QString> m_loadError;
    QList<QImage> m_thumbnails;
    QList<float> m_waveform;
    double m_currentTime = 0;
    bool m_isPlaying = false;
    double m_start = 0;
    double m_end = 0;
    std::optional<double> m_exportProgress;

    bool m_following = false;
    enum class Basics { none, loading, done } m_basics = Basics::none;
    QList<std::function<void()>> m_basicsWaiters;
    MediaWork::Handle m_basicsWork;
    MediaWork::Handle m_previewWork;
    MediaWork::Handle m_exportWork;
    std::shared_ptr<std::atomic<bool>> m_exportLive;
};

} // namespace tovi
