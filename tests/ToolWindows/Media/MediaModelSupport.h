#pragma once

#include "ToolWindows/Media/MediaWork.h"
#include "ToolWindows/Media/TrimPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tovi::test {

// A player that records what the model asks of it.
class FakePlayer : public TrimPlayer
{
public:
    void play() override
    {
        playing = true;
        ++plays;
        Q_EMIT timeChanged(position, true);
    }
    void pause() override
    {
        if (playing)
            Q_EMIT timeChanged(position, false);
        playing = false;
        ++pauses;
    }
    bool isPlaying() const override { return playing; }
    void seekExact(double seconds) override
    {
        position = seconds;
        seeks.append(seconds);
    }
    void setStopTime(std::optional<double> seconds) override { stopTime = seconds; }

    // Plays on to `seconds` as the real player would report it.
    void advanceTo(double seconds)
    {
        position = seconds;
        if (stopTime && seconds >= *stopTime) {
            position = *stopTime;
            playing = false;
        }
        Q_EMIT timeChanged(position, playing);
    }

    bool playing = false;
    int plays = 0;
    int pauses = 0;
    double position = 0;
    QList<double> seeks;
    std::optional<double> stopTime;
};

// Runs the event loop until the condition holds (the media work ends on its
// own threads and reports through queued calls); false after `limit`.
inline bool waitUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Media work still running at the end of a test program is waited for.
class MediaWorkEnds final : public ::testing::Environment
{
public:
    void TearDown() override { EXPECT_TRUE(GuiWork::waitForIdle(std::chrono::seconds(60))); }
};
inline ::testing::Environment *const mediaWorkEnds = ::testing::AddGlobalTestEnvironment(new MediaWorkEnds);

} // namespace tovi::test
