/*
 * Renders the figure into images and compares them pixel by pixel, so the tests state which inputs
 * may change the picture and hold no reference images. Each comparison draws the same look in two
 * poses, or two looks of the same size in one pose. The degenerate sizes are also painted
 * directly, where finishing without a crash is the check.
 */
#include "ToviKit/ZuboFigure.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tovi;

namespace {
QImage draw(const ZuboLook &look, const ZuboPose &pose)
{
    // The bounds depend on the size alone, so two looks of equal size give images of equal
    // dimensions and a difference between them lies in the pixels.
    const QSizeF bounds = ZuboFigure::paintBounds(look.size);
    // The four extra pixels leave a border around the figure, also where toSize() rounds down.
    QImage img(bounds.toSize() + QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(40, 40, 40));
    QPainter p(&img);
    ZuboFigure::paint(p, QRectF(img.rect()).center(), look, pose);
    return img;
}

ZuboPose poseWith(double phase, double blink = 0, double hop = 0, bool reduce = false)
{
    ZuboPose pose;
    pose.phase = phase;
    pose.blink = blink;
    pose.hop = hop;
    pose.reduceMotion = reduce;
    return pose;
}
} // namespace

TEST(ZuboFigure, OnlyBlinkingMoodsCloseTheirEyes)
{
    for (ZuboMood mood : ZuboMoods::all) {
        const ZuboLook look{mood, 40};
        const bool changed = draw(look, poseWith(0, 0)) != draw(look, poseWith(0, 1));
        EXPECT_EQ(changed, ZuboMoods::blinks(mood)) << ZuboMoods::rawValue(mood).toStdString();
    }
}

TEST(ZuboFigure, ReduceMotionHoldsThePhaseFalsePose)
{
    for (ZuboMood mood : {ZuboMood::working, ZuboMood::music, ZuboMood::thinking, ZuboMood::waiting}) {
        const ZuboLook look{mood, 40};
        EXPECT_NE(draw(look, poseWith(0)), draw(look, poseWith(1))) << ZuboMoods::rawValue(mood).toStdString();
        // Phase 1 and a full hop under Reduce Motion must give the same picture as phase 0 at
        // rest.
        EXPECT_EQ(draw(look, poseWith(0)), draw(look, poseWith(1, 0, 1, true)))
            << ZuboMoods::rawValue(mood).toStdString();
    }
    // A glowing idle figure's halo breathes with the phase, but not with Reduce Motion.
    const ZuboLook glowing{ZuboMood::idle, 40, false, true};
    EXPECT_NE(draw(glowing, poseWith(0)), draw(glowing, poseWith(1)));
    EXPECT_EQ(draw(glowing, poseWith(0, 0, 0, true)), draw(glowing, poseWith(1, 0, 0, true)));
    // Moods without a motion of their own look the same in both phases.
    const ZuboLook happy{ZuboMood::happy, 40};
    EXPECT_EQ(draw(happy, poseWith(0)), draw(happy, poseWith(1)));
}

TEST(ZuboFigure, TinyAndDegenerateSizesDrawSafely)
{
    for (double size : {4.0, 1.0, 0.0, -5.0, std::numeric_limits<double>::infinity()}) {
        // draw() sizes its image from the look, so infinity is replaced by 4 here. The raw value
        // goes to paint() below, on an image of fixed size.
        for (ZuboMood mood : ZuboMoods::all)
            draw({mood, std::isfinite(size) ? size : 4.0, false, true, true}, poseWith(0.5, 0.5, 0.5));
        QImage img(8, 8, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        ZuboFigure::paint(p, {4, 4}, {ZuboMood::idle, size}, {});
    }
    // At size 4 the light keeps its 2.5 minimum: something is drawn above the torso.
    const QImage small = draw({ZuboMood::done, 4}, {});
    // Both looks have the same mood and size and differ only in the last flag, so equal images
    // would mean that the light had vanished at this size.
    EXPECT_NE(small, draw({ZuboMood::done, 4, false, false, true}, {}));
}
