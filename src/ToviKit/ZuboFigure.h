#pragma once

// Drawing of the mascot, Zubo: a small robot made of vector shapes. Lengths
// scale with `size`; x grows to the right and y downwards from the figure's
// centre.

#include "ToviKit/ZuboMood.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace tovi {

// What the host asks for.
struct ZuboLook
{
    ZuboMood mood = ZuboMood::idle;
    double size = 16;
    bool resident = false; // no white glow around the torso
    bool glow = false;     // green halo behind the figure
    bool hat = false;      // party hat instead of the antenna
};

// The animated state; each value runs from its resting 0 to 1 (springs may
// overshoot): phase swings between the mood's two poses, blink closes the
// eyes, hop lifts the figure.
struct ZuboPose
{
    double phase = 0;
    double blink = 0;
    double hop = 0;
    bool reduceMotion = false;
};

namespace ZuboFigure {
// The figure's layout frame: 1.75 × size wide, 1.42 × size high.
QSizeF frame(double size);
// Room that also holds the halo, the hat and a hop: 2.4 × 2.1 sizes.
QSizeF paintBounds(double size);

// The standard orange and the eyes' ink.
QColor orange();
QColor ink();
// The tint of the torso (invalid for none) and the colour of the antenna light.
QColor tint(ZuboMood mood);
QColor light(ZuboMood mood);
// Sway of torso and antenna in degrees, clockwise positive.
double swayAngle(ZuboMood mood, double phase);

// Draws the figure centred on `centre`.
void paint(QPainter &painter, const QPointF &centre, const ZuboLook &look, const ZuboPose &pose);
} // namespace ZuboFigure

} // namespace tovi
