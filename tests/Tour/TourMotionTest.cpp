// The practice page's repeating motions as frames at given times.
#include "Tour/TourMotion.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovi;

TEST(TourMotion, TheHintBobsUpAndBackWhileWaiting)
{
    struct Case
    {
        double seconds;
        bool waiting;
        bool reduce;
        double offset;
    };
    const Case cases[] = {
        {-1, true, false, 0},            // before it began
        {0, true, false, 0},             // at rest when it comes on screen
        {0.35, true, false, -2},         // half way up: the ease is symmetric
        {0.7, true, false, -4},          // the top
        {1.05, true, false, -2},         // half way down
        {1.4, true, false, 0},           // back, and again
        {2.1, true, false, -4},          // the top of the second bob
        {100.45, true, false, -4 * 0.5}, // long after: still in phase (100.45 = 71 × 1.4 + 1.05)
        {0.7, false, false, 0},          // under way or done: still
        {0.7, true, true, 0},            // reduce motion: still
    };
    for (const Case &c : cases)
        EXPECT_NEAR(TourMotion::hintOffset(c.seconds, c.waiting, c.reduce), c.offset, 1e-6)
            << c.seconds << " waiting " << c.waiting << " reduce " << c.reduce;

    // Eased: slow at both ends, fast in the middle, never past the top.
    const double early = -TourMotion::hintOffset(0.07, true, false);
    const double middle = -TourMotion::hintOffset(0.385, true, false) + TourMotion::hintOffset(0.315, true, false);
    EXPECT_LT(early, 0.1);
    EXPECT_GT(middle, early * 5);
    for (double t = 0; t < 3; t += 0.013) {
        const double offset = TourMotion::hintOffset(t, true, false);
        EXPECT_LE(offset, 0);
        EXPECT_GE(offset, -TourMotion::bobLift);
    }
}

TEST(TourMotion, TheWaitingDotPulsesOrHoldsItsFadedLook)
{
    struct Case
    {
        double seconds;
        bool reduce;
        TourMotion::PulseFrame frame;
    };
    const Case cases[] = {
        {0, false, {0.8, 1.0}},   {0.45, false, {1.075, 0.725}}, {0.9, false, {1.35, 0.45}},
        {1.8, false, {0.8, 1.0}}, {0, true, {1.35, 0.45}},       {0.45, true, {1.35, 0.45}},
    };
    for (const Case &c : cases) {
        const TourMotion::PulseFrame frame = TourMotion::pulse(c.seconds, c.reduce);
        EXPECT_NEAR(frame.scale, c.frame.scale, 1e-6) << c.seconds << " reduce " << c.reduce;
        EXPECT_NEAR(frame.opacity, c.frame.opacity, 1e-6) << c.seconds << " reduce " << c.reduce;
    }
    // Not a number or no period: at rest rather than garbage.
    EXPECT_EQ(TourMotion::swing(std::nan(""), 1), 0);
    EXPECT_EQ(TourMotion::swing(1, 0), 0);
}

TEST(TourMotion, ANewStepSlidesInFromTheRightWhileTheOldOneFades)
{
    struct Case
    {
        double seconds;
        bool reduce;
        TourMotion::PageFrame frame;
    };
    // The step spring: response 0.42 s, damping 0.8 (ω = 2π / 0.42).
    const Case cases[] = {
        {0, false, {24, 0, 1}},                   // the new page waits 24 points to the right, unseen
        {0.05, false, {19.5182, 0.1867, 0.8133}}, // fast off the mark
        {0.1, false, {12.0811, 0.4966, 0.5034}},  // half way
        {0.21, false, {1.8645, 0.9223, 0.0777}},  // nearly there
        {0.4, false, {-0.296, 1, 0}},             // a hair past its place: a spring, not a tween
        {0.62, false, {0, 1, 0}},                 // settled
        {5, false, {0, 1, 0}},                    // and stays
        {0, true, {0, 1, 0}},                     // reduce motion: swapped at once
        {0.1, true, {0, 1, 0}},
    };
    for (const Case &c : cases) {
        const TourMotion::PageFrame frame = TourMotion::pageChange(c.seconds, c.reduce);
        EXPECT_NEAR(frame.offset, c.frame.offset, 1e-3) << c.seconds << " reduce " << c.reduce;
        EXPECT_NEAR(frame.incoming, c.frame.incoming, 1e-3) << c.seconds << " reduce " << c.reduce;
        EXPECT_NEAR(frame.outgoing, c.frame.outgoing, 1e-3) << c.seconds << " reduce " << c.reduce;
    }
    EXPECT_NEAR(TourMotion::pageChangeSeconds(false), 0.62, 0.01);
    EXPECT_EQ(TourMotion::pageChangeSeconds(true), 0);
    // Never further than where it started, never past its place by more than a point.
    for (double t = 0; t < 1; t += 0.007) {
        const double offset = TourMotion::pageChange(t, false).offset;
        EXPECT_LE(offset, TourMotion::pageShift) << t;
        EXPECT_GE(offset, -1) << t;
    }
}

TEST(TourMotion, TheBannerSpringsToItsNewLook)
{
    struct Case
    {
        double seconds;
        bool reduce;
        double blend;
    };
    // Response 0.3 s, damping 0.8; the overshoot is clamped.
    const Case cases[] = {
        {-1, false, 0},  {0, false, 0}, {0.05, false, 0.3109}, {0.1, false, 0.7048}, {0.15, false, 0.9223},
        {0.3, false, 1}, {1, false, 1}, {0, true, 1},          {0.05, true, 1},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(TourMotion::bannerBlend(c.seconds, c.reduce), c.blend, 1e-3) << c.seconds << " reduce " << c.reduce;
    EXPECT_NEAR(TourMotion::bannerSeconds(false), 0.44, 0.01);
    EXPECT_EQ(TourMotion::bannerSeconds(true), 0);
}

TEST(TourMotion, AMarkBouncesUpDipsAndSettles)
{
    struct Case
    {
        double seconds;
        bool reduce;
        double scale;
    };
    const Case cases[] = {
        {-0.1, false, 1},      {0, false, 1},       // at rest before and at the start
        {0.06, false, 1.0875}, {0.12, false, 1.1},  // up on an ease-out
        {0.195, false, 1.02},  {0.27, false, 0.94}, // down past its size
        {0.36, false, 0.9925}, {0.45, false, 1},    // and back
        {3, false, 1},         {0.12, true, 1},     // settled; reduce motion holds still
        {0.27, true, 1},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(TourMotion::bounce(c.seconds, c.reduce), c.scale, 1e-6) << c.seconds << " reduce " << c.reduce;
}
