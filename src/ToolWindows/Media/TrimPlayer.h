#pragma once

#include <QObject>

#include <optional>

namespace tovi {

// What the trim model drives of a player: the window's Qt Multimedia player,
// or a stand-in in tests. GUI thread only.
class TrimPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrimPlayer() override;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Whether it plays (its rate is above 0).
    virtual bool isPlaying() const = 0;
    // Moves to exactly this time (no tolerance): a paused player shows the
    // frame at that time.
    virtual void seekExact(double seconds) = 0;
    // Pauses on reaching this time while playing; none plays on to the end.
    virtual void setStopTime(std::optional<double> seconds) = 0;

Q_SIGNALS:
    // The playhead, every 0.05 s while playing and whenever the player starts,
    // stops or jumps.
    void timeChanged(double seconds, bool playing);
};

} // namespace tovi
