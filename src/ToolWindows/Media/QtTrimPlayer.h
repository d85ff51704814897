#pragma once

#include "ToolWindows/Media/TrimPlayer.h"

#include <QImage>
#include <QUrl>

class QAudioOutput;
class QMediaPlayer;
class QTimer;
class QVideoFrame;
class QVideoSink;

namespace tovi {

// The trim window's player: Qt Multimedia on its GStreamer backend, frames
// through a video sink as pictures that the preview card paints (so its
// rounded corners clip them), sound through an audio output. The player goes
// before its sink.
class QtTrimPlayer final : public TrimPlayer
{
    Q_OBJECT
public:
    explicit QtTrimPlayer(const QString &path, QObject *parent = nullptr);
    ~QtTrimPlayer() override;

    void play() override;
    void pause() override;
    bool isPlaying() const override;
    void seekExact(double seconds) override;
    void setStopTime(std::optional<double> seconds) override;

    // The latest frame, upright; null before the first.
    const QImage &frame() const { return m_frame; }

Q_SIGNALS:
    void frameChanged();

private:
    void tick();
    void onFrame(const QVideoFrame &frame);

    QVideoSink *m_sink;
    QAudioOutput *m_audio;
    QMediaPlayer *m_player;
    QTimer *m_timer;
    QImage m_frame;
    std::optional<double> m_stopTime;
    bool m_playing = false;
};

} // namespace tovi
