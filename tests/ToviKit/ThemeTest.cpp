/*
 * Checks the numbers behind the look and motion of ToviKit: radii, colours, palette names, the
 * Reduce Motion switch and the springs. Most tests compare plain return values. The motion test
 * changes process-wide state, an environment variable and a system flag, and has to put both back.
 * The last test drives a real animation through an event loop, then samples the same animation by
 * hand.
 */
#include "ToviKit/SpringAnimation.h"
#include "ToviKit/ToviTheme.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

using namespace tovi;

TEST(ToviRadius, SnapsToNearestWithTiesToSmaller)
{
    // Pairs of input and snapped radius. 8, 13 and 20 lie midway between two steps (6 and 10, 10
    // and 16, 16 and 24) and go to the smaller one. Values below 6 or above 24 end at the nearest
    // end of the scale.
    const std::pair<double, double> cases[] = {{8, 6},  {13, 10},  {20, 16}, {11, 10}, {0, 6},
                                               {-3, 6}, {100, 24}, {16, 16}, {23, 24}, {6, 6}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(ToviRadius::snapped(in), out) << in;
}

TEST(ToviTheme, WhiteToAccentClampsAndInterpolates)
{
    EXPECT_EQ(ToviTheme::whiteToAccent(-1), QColor(255, 255, 255));
    EXPECT_EQ(ToviTheme::whiteToAccent(std::nan("")), QColor(255, 255, 255));
    // An input past 1 stops at the accent. rgb() compares 8-bit channels, so rounding inside the
    // interpolation does not matter.
    EXPECT_EQ(ToviTheme::whiteToAccent(2).rgb(), ToviTheme::accent().rgb());
    // Halfway to the accent 0x3499FF: red is (1 + 52/255) / 2 = 0.602, green (1 + 153/255) / 2 =
    // 0.8, and blue is full at both ends.
    const QColor half = ToviTheme::whiteToAccent(0.5);
    EXPECT_NEAR(half.redF(), 0.602, 0.002);
    EXPECT_NEAR(half.greenF(), 0.8, 0.002);
    EXPECT_FLOAT_EQ(half.blueF(), 1.0f);
}

TEST(ToviTheme, HexColoursIgnoreTopByte)
{
    EXPECT_EQ(toviColor(0xAB3499FF), toviColor(0x3499FF));
    EXPECT_EQ(toviColor(0x3499FF), ToviTheme::accent());
    const QColor halfBlack = toviColor(0, 0.5);
    // rgb() reports an opaque alpha in its top byte, so that byte is masked off before comparing
    // with black.
    EXPECT_EQ(halfBlack.rgb() & 0xFFFFFF, 0u);
    EXPECT_NEAR(halfBlack.alphaF(), 0.5, 0.01);
}

TEST(ToviPalette, NamesAreExact)
{
    const auto &byName = ToviPalette::porNome();
    EXPECT_EQ(byName.size(), 14);
    EXPECT_EQ(byName.value("superficieElevada"), 0x323232u);
    EXPECT_EQ(byName.value("azul"), ToviTheme::accentHex);
    // Lookup is exact: another case, a trailing space or an English name finds nothing.
    for (const char *missing : {"SuperficieElevada", "superficieElevada ", "", "blue"})
        EXPECT_FALSE(byName.contains(QString::fromLatin1(missing))) << missing;
    // The theme's colours agree with the palette.
    EXPECT_EQ(toviColor(byName.value("superficie")), ToviTheme::surface());
    EXPECT_EQ(toviColor(byName.value("marcadorPainel")), ToviTheme::placeholder());
    EXPECT_EQ(toviColor(byName.value("negado")), ToviTheme::statusDenied());
}

TEST(ToviTheme, LivelyFollowsAppearance)
{
    // The two palettes differ only in their Window colour, so that alone has to select the dark or
    // the light variant.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    EXPECT_EQ(ToviTheme::lively().resolve(dark), QColor(48, 209, 88));
    EXPECT_EQ(ToviTheme::lively().resolve(light), QColor(30, 158, 79));
}

TEST(ToviMotion, ReduceMotionOverrideAndResolve)
{
    qputenv("TOVI_REDUCE_MOTION", "1");
    EXPECT_TRUE(ToviMotion::reduceMotion());
    EXPECT_FALSE(ToviMotion::respectingReduceMotion(ToviMotion::step).has_value());
    qputenv("TOVI_REDUCE_MOTION", "0");
    // The two sources now disagree: the variable says 0, the system says true. Removing the
    // variable afterwards lets the system flag through, and that flag is reset last so that later
    // tests start without Reduce Motion.
    ToviMotion::setSystemReduceMotion(true);
    EXPECT_FALSE(ToviMotion::reduceMotion()); // the override wins
    qunsetenv("TOVI_REDUCE_MOTION");
    EXPECT_TRUE(ToviMotion::reduceMotion());
    ToviMotion::setSystemReduceMotion(false);
    EXPECT_EQ(ToviMotion::respectingReduceMotion(ToviMotion::step), ToviMotion::step);

    EXPECT_FALSE(ToviMotion::resolve(ToviMotion::morph, true).has_value());
    EXPECT_EQ(ToviMotion::resolve(ToviMotion::morph, false), ToviMotion::morph);
    EXPECT_FALSE(ToviMotion::resolve(std::nullopt, false).has_value());
}

TEST(Spring, StartsAtZeroAndConverges)
{
    // The extra spring has a damping of 1.6, which covers the overdamped case.
    for (const Spring &s : {ToviMotion::notchOpen, ToviMotion::notchClose, ToviMotion::peekIn, ToviMotion::peekOut,
                            ToviMotion::morph, ToviMotion::step, Spring{0.5, 1.6}}) {
        EXPECT_EQ(s.value(0), 0);
        EXPECT_EQ(s.value(-1), 0);
        const double settle = s.settlingTime();
        EXPECT_GT(settle, 0);
        EXPECT_LT(settle, 3);
        // Scans two seconds past the settling time. A single sample could pass by chance, because
        // an oscillating spring crosses 1 again and again before it has settled.
        for (double t = settle; t < settle + 2; t += 0.01)
            EXPECT_NEAR(s.value(t), 1.0, 1e-3) << s.response << "/" << s.damping << " at " << t;
    }
}

TEST(Spring, OvershootsOnlyBelowCriticalDamping)
{
    // Highest value in the first three seconds, in steps of 1 ms. The curve is flat around its
    // peak, so the sampling error stays below the 1e-4 allowed further down.
    auto peak = [](const Spring &s) {
        double m = 0;
        for (double t = 0; t < 3; t += 0.001)
            m = std::max(m, s.value(t));
        return m;
    };
    // Peak overshoot of a damped oscillator: exp(−πζ/√(1−ζ²)), 4.6 % for ζ 0.7.
    EXPECT_NEAR(peak(ToviMotion::notchOpen), 1 + std::exp(-M_PI * 0.7 / std::sqrt(1 - 0.49)), 1e-4);
    EXPECT_GT(peak(ToviMotion::peekIn), peak(ToviMotion::step));
    // At or above critical damping the spring approaches 1 from below, so not even a small excess
    // is allowed.
    EXPECT_LE(peak(ToviMotion::notchClose), 1.0);
    EXPECT_LE(peak(Spring{0.3, 1.5}), 1.0);
    // A damping of 0 never settles; the duration is capped.
    EXPECT_EQ(Spring({0.3, 0}).settlingTime(), 10.0);
    // The undamped period is the response: a full swing returns to 0.
    EXPECT_NEAR(Spring({0.4, 0}).value(0.4), 0.0, 1e-9);
}

namespace {
// Runs the event loop until the animation stops (or a generous time-out).
void waitStopped(QAbstractAnimation &anim)
{
    // An animation that has already stopped will not emit finished again, and the loop would then
    // sit out the whole time-out.
    if (anim.state() == QAbstractAnimation::Stopped)
        return;
    QEventLoop loop;
    QObject::connect(&anim, &QAbstractAnimation::finished, &loop, &QEventLoop::quit);
    // The time-out only ends the wait and reports nothing; the callers' checks on the finished
    // count show whether the animation really ended. With the loop as context, a late timer cannot
    // reach a destroyed loop.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

TEST(SpringAnimation, RunsToTheEndValueOrJumpsWithoutSpring)
{
    SpringAnimation anim(ToviMotion::step);
    EXPECT_EQ(anim.duration(), ToviMotion::step.durationMs());
    int finished = 0;
    QObject::connect(&anim, &QAbstractAnimation::finished, [&] { ++finished; });
    // Without a spring the value jumps to its end, yet finished must still be emitted exactly
    // once, so that callers can rely on it either way.
    anim.animate(0.0, 10.0, std::nullopt);
    waitStopped(anim);
    EXPECT_EQ(finished, 1);
    EXPECT_DOUBLE_EQ(anim.currentValue().toDouble(), 10.0);

    // A short response keeps the wait brief, and a damping of 0.5 gives a clear overshoot:
    // exp(−π·0.5/√0.75) is about 0.163, so the run from 10 to 20 peaks near 21.6.
    anim.animate(10.0, 20.0, Spring{0.05, 0.5});
    waitStopped(anim);
    EXPECT_EQ(finished, 2);
    EXPECT_DOUBLE_EQ(anim.currentValue().toDouble(), 20.0);

    // Sampled along the way the value follows the spring, overshoot included.
    double peak = 0;
    for (int ms = 0; ms <= anim.duration(); ++ms) {
        // Setting the time by hand updates the current value without an event loop, so each
        // millisecond is sampled however slow the machine is.
        anim.setCurrentTime(ms);
        peak = std::max(peak, anim.currentValue().toDouble());
    }
    EXPECT_GT(peak, 20.0);
}
