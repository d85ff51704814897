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
