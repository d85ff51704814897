#include "Media/VideoSourceInfo.h"
#include "support/MappedLibraries.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QFile>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// What goes wrong, as a bit mask: libraries mapped before the first call,
// wrong facts from the probe, libraries not mapped after it.
int probeInAFreshProcess(const QString &clip)
{
    int failures = 0;
    for (const char *library : {"libavformat.so", "libavcodec.so", "libavutil.so", "libswscale.so"})
        failures |= mapped(library) ? 1 : 0;
    // Integer, pointer and rational arguments reach the right functions.
    const VideoSourceInfo info = VideoSourceInfo::load(clip);
    failures |= info.naturalSize == FrameSize{320, 240} ? 0 : 2;
    failures |= std::abs(info.duration - 1.0) < 0.05 ? 0 : 2;
    failures |= info.frameRate == 30 ? 0 : 2;
    failures |= info.audioTracks.size() == 1 && info.audioTracks[0].sampleRate == 48000 ? 0 : 2;
    failures |= mapped("libavformat.so") && mapped("libavcodec.so") ? 0 : 4;
    return failures;
}

} // namespace

// Run in a fresh process (the death-test child re-executes the binary), so
// nothing earlier in this one has reached FFmpeg.
TEST(FFmpegLoader, TheLibrariesOpenOnTheFirstMediaCallAndServeIt)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the FFmpeg libraries are linked at start on this architecture";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("clip.mp4"), 1, 320, 240, 30, "sine=frequency=440:sample_rate=48000",
                                    {"-c:v", "libx264", "-b:a", "96k"});
    EXPECT_EXIT(std::exit(probeInAFreshProcess(clip)), ::testing::ExitedWithCode(0), "");
}
