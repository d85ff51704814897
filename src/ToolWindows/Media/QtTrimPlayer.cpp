/*
 * Plays one local file and reports it as pictures from a video sink and playhead times in seconds.
 * Times come from state changes, seeks and a timer that runs only during playback. Both the timer
 * and late frames lead to tick(), which ends playback at the stop time.
 */
#include "ToolWindows/Media/QtTrimPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>

namespace tovi {

QtTrimPlayer::QtTrimPlayer(const QString &path, QObject *parent)
    : TrimPlayer(parent)
    , m_sink(new QVideoSink(this))
    , m_audio(new QAudioOutput(this))
    , m_player(new QMediaPlayer(this))
    , m_timer(new QTimer(this))
{
    m_player->setVideoSink(m_sink);
    m_player->setAudioOutput(m_audio);
    m_player->setSource(QUrl::fromLocalFile(path));
    // Paused rather than stopped: the pipeline prerolls and shows its first frame.
    m_player->pause();
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &QtTrimPlayer::onFrame);
    // The playhead every 0.05 s while playing.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &QtTrimPlayer::tick);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        // Follows the player's reported state, so isPlaying() changes with this signal and not
        // inside play() or pause().
        m_playing = state == QMediaPlayer::PlayingState;
        if (m_playing)
            m_timer->start();
        else
            m_timer->stop();
        Q_EMIT timeChanged(m_player->position() / 1000.0, m_playing);
    });
}

QtTrimPlayer::~QtTrimPlayer()
{
    // The player first: it still hands frames to its sink while it stops.
    m_player->stop();
    delete m_player;
    m_player = nullptr;
}

void QtTrimPlayer::play()
{
    m_player->play();
}

void QtTrimPlayer::pause()
{
    // Pausing a stopped player would move it to the paused state, so only a playing one is
    // touched.
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
}

bool QtTrimPlayer::isPlaying() const
{
    return m_playing;
}

void QtTrimPlayer::seekExact(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    // The player counts whole milliseconds: 1.2346 s becomes 1235, and a negative time becomes 0.
    m_player->setPosition(qint64(std::llround(std::max(0.0, seconds) * 1000)));
    Q_EMIT timeChanged(seconds, m_playing);
}

void QtTrimPlayer::setStopTime(std::optional<double> seconds)
{
    m_stopTime = seconds;
}

void QtTrimPlayer::tick()
{
    const double now = m_player->position() / 1000.0;
    if (m_stopTime && now >= *m_stopTime) {
        m_player->pause();
        // The position is only polled, so it may have run past the stop time; this brings it back.
        m_player->setPosition(qint64(std::llround(*m_stopTime * 1000)));
        Q_EMIT timeChanged(*m_stopTime, false);
        return;
    }
    Q_EMIT timeChanged(now, m_playing);
}

void QtTrimPlayer::onFrame(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return;
    QImage image = frame.toImage();
    if (image.isNull())
        return;
    m_frame = std::move(image);
    Q_EMIT frameChanged();
    // Frame times are in microseconds and negative when unknown. A frame at 2000000 with a stop
    // time of 2.0 runs the check now instead of at the next timer tick.
    if (m_stopTime && m_playing && frame.startTime() >= 0 && frame.startTime() / 1e6 >= *m_stopTime)
        tick();
}

} // namespace tovi
