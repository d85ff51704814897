/*
 * Paints the mascot with QPainter from a look (mood, size, extras) and a pose (phase, hop, blink),
 * keeping no state between calls. ZuboFigure::paint() moves the origin to the given centre and
 * stacks the layers from back to front: halo, hands, torso with eyes, then hat or antenna, and the
 * waiting badge. Lengths are fractions of the size s, some with a floor in painter units so that
 * they survive at small sizes. Small helpers choose eyes, hands and colours by mood, and
 * drawShadow() builds its soft shadows in an offscreen mask.
 */
#include "ToviKit/ZuboFigure.h"

#include "ToviKit/ToviTheme.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovi {

namespace {

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

// One horizontal and one vertical box-blur pass over an 8-bit alpha plane.
void boxBlur(std::vector<int> &plane, int w, int h, int r)
{
    if (r <= 0)
        return;
    // The horizontal pass writes here and the vertical one reads from here, because a running sum
    // still needs the old value of the pixels it drops.
    std::vector<int> tmp(plane.size());
    const int span = 2 * r + 1;
    for (int y = 0; y < h; ++y) {
        int sum = 0;
        // Sums the window around x = 0. The clamp keeps the index valid, and the factor makes
        // pixels outside the plane count as 0, so the blur fades out at the border.
        for (int x = -r; x <= r; ++x)
            sum += plane[size_t(y * w + std::clamp(x, 0, w - 1))] * (x >= 0 && x < w);
        for (int x = 0; x < w; ++x) {
            tmp[size_t(y * w + x)] = sum / span;
            // Slides the window by one pixel, so the cost does not grow with r. With r = 2 at x =
            // 5 the sum covers 3 to 7; adding 8 and dropping 3 makes it 4 to 8.
            const int add = x + r + 1, drop = x - r;
            sum += add < w ? plane[size_t(y * w + add)] : 0;
            sum -= drop >= 0 ? plane[size_t(y * w + drop)] : 0;
        }
    }
    // The same sliding sum down each column, from tmp back into plane.
    for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int y = 0; y <= r && y < h; ++y)
            sum += tmp[size_t(y * w + x)];
        for (int y = 0; y < h; ++y) {
            plane[size_t(y * w + x)] = sum / span;
            const int add = y + r + 1, drop = y - r;
            sum += add < h ? tmp[size_t(add * w + x)] : 0;
            sum -= drop >= 0 ? tmp[size_t(drop * w + x)] : 0;
        }
    }
}

// A soft shadow of `path` (in the painter's current coordinates): the shape
// blurred by `radius` (about a Gaussian of sigma radius / 2), in `color`.
void drawShadow(QPainter &painter, const QPainterPath &path, const QColor &color, double radius,
                const QPointF &offset = {})
{
    if (color.alpha() == 0 || radius <= 0)
        return;
    const QTransform &t = painter.worldTransform();
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Mask pixels per painter unit: the square root of the determinant is the mean scale of the
    // transform and is unaffected by rotation. The floor keeps a collapsed transform from giving
    // zero.
    const double scale = dpr * std::max(1e-3, std::sqrt(std::abs(t.determinant())));
    // A margin of 1.5 radii is three sigmas, room for the blur to fade before the edge of the
    // mask.
    const QRectF area = path.boundingRect().adjusted(-radius * 1.5, -radius * 1.5, radius * 1.5, radius * 1.5);
    // At least one pixel, so the image is valid, and at most 2048, which bounds memory and time
    // for a large figure.
    const int w = std::clamp(int(std::ceil(area.width() * scale)), 1, 2048);
    const int h = std::clamp(int(std::ceil(area.height() * scale)), 1, 2048);

    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        // Maps the area onto the whole mask even where its size was rounded or clamped.
        mp.scale(w / area.width(), h / area.height());
        mp.translate(-area.topLeft());
        mp.fillPath(path, Qt::black);
    }
    std::vector<int> plane(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // Rows are fetched one by one because QImage pads each line to a 4-byte boundary.
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            plane[size_t(y * w + x)] = line[x];
    }
    const double sigma = radius / 2 * scale;
    // Picks the box whose three passes have the variance of the Gaussian. For radius 4.8 at scale
    // 1, sigma is 2.4 and (√24.04 − 1) / 2 = 1.95 rounds to 2; three passes then spread 6 pixels,
    // inside the 7.2 margin.
    const int boxRadius = std::max(0, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass)
        boxBlur(plane, w, h, boxRadius);

    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    const double a = color.alphaF();
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double cover = plane[size_t(y * w + x)] / 255.0 * a;
            // The image format stores colour already multiplied by alpha; plain values would show
            // as a bright fringe.
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(cover * 255))));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawing into the area in painter units scales the mask back down; the offset moves only the
    // result.
    painter.drawImage(area.translated(offset), shadow);
    painter.restore();
}

// A thin grey contour that keeps the white figure apart from a light background
// and disappears into a dark one.
void contour(QPainter &painter, const QPainterPath &path, double s)
{
    // The stroke straddles the path. Callers draw it before the fill, which covers the inner half.
    // The width stops shrinking at 0.75, reached at a size of about 21.
    painter.strokePath(path, QPen(QColor(60, 60, 72, 72), std::max(0.035 * s, 0.75)));
}

QPainterPath capsule(const QRectF &r)
{
    QPainterPath p;
    // Half the shorter side, so the ends are full half circles whichever way the shape lies.
    const double radius = std::min(r.width(), r.height()) / 2;
    p.addRoundedRect(r, radius, radius);
    return p;
}

QPainterPath ellipse(const QPointF &c, double d)
{
    QPainterPath p;
    p.addEllipse(c, d / 2, d / 2);
    return p;
}

enum class EyeKind { arc, wide, closed, round };

EyeKind eyeKind(ZuboMood mood)
{
    switch (mood) {
    case ZuboMood::done:
    case ZuboMood::happy:
    case ZuboMood::music:
        return EyeKind::arc;
    case ZuboMood::waiting:
    case ZuboMood::surprised:
        return EyeKind::wide;
    case ZuboMood::sleeping:
        return EyeKind::closed;
    default:
        return EyeKind::round;
    }
}

QPointF eyeOffset(ZuboMood mood, double phase, double s)
{
    switch (mood) {
    case ZuboMood::thinking:
        // The gaze travels from left to right and back with the phase, held slightly upward.
        return {lerp(-0.07, 0.07, phase) * s, -0.05 * s};
    case ZuboMood::working:
        return {0, 0.03 * s};
    case ZuboMood::looking:
        return {0.08 * s, -0.03 * s};
    default:
        return {0, 0};
    }
}

bool showsHands(ZuboMood mood)
{
    return mood == ZuboMood::working || mood == ZuboMood::done || mood == ZuboMood::music || mood == ZuboMood::waving;
}

bool lightPulses(ZuboMood mood)
{
    return mood == ZuboMood::thinking || mood == ZuboMood::working;
}

// Draws both eyes centred on the origin.
void paintEyes(QPainter &p, ZuboMood mood, double s, double blink)
{
    const EyeKind kind = eyeKind(mood);
    QSizeF eye;
    switch (kind) {
    case EyeKind::arc:
        eye = {0.17 * s, 0.08 * s};
        break;
    case EyeKind::wide:
        eye = {0.14 * s, 0.25 * s};
        break;
    case EyeKind::closed:
        // The floor of 1 unit keeps closed eyes visible as a line on a small figure.
        eye = {0.16 * s, std::max(0.045 * s, 1.0)};
        break;
    case EyeKind::round:
        eye = {0.115 * s, 0.2 * s};
        break;
    }
    // The gap lies between the inner edges. Round eyes are 0.115 s wide, so their centres sit at
    // ±0.1775 s and their inner edges at ±0.12 s.
    const double gap = 0.24 * s;
    const QColor ink = ZuboFigure::ink();
    for (int side : {-1, 1}) {
        const QPointF c(side * (gap + eye.width()) / 2, 0);
        const QRectF r(c.x() - eye.width() / 2, c.y() - eye.height() / 2, eye.width(), eye.height());
        if (kind == EyeKind::arc) {
            QPainterPath arc;
            arc.moveTo(r.bottomLeft());
            // A quadratic curve climbs only halfway to its control point, so a control point one
            // eye height above the box puts the peak exactly on the top edge.
            arc.quadTo(QPointF(r.center().x(), r.top() - r.height()), r.bottomRight());
            QPen pen(ink, std::max(0.065 * s, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            p.strokePath(arc, pen);
            // Arc eyes are finished here and take no notice of blink.
            continue;
        }
        double sy = 1;
        // A full blink leaves 12 % of the height, a slit instead of nothing. Closed eyes are
        // already a line and are not squeezed further.
        if (kind != EyeKind::closed && ZuboMoods::blinks(mood))
            sy = lerp(1, 0.12, std::clamp(blink, 0.0, 1.0));
        // Shrinks towards the middle line, so the upper and lower edges meet halfway.
        const QRectF shut(r.left(), c.y() - r.height() * sy / 2, r.width(), r.height() * sy);
        p.fillPath(capsule(shut), ink);
    }
}

} // namespace

QSizeF ZuboFigure::frame(double size)
{
    return {1.75 * size, 1.42 * size};
}

QSizeF ZuboFigure::paintBounds(double size)
{
    // Larger than the layout frame because painting goes beyond it: the halo alone is 2.3 sizes
    // wide against the frame's 1.75.
    return {2.4 * size, 2.1 * size};
}

QColor ZuboFigure::orange()
{
    return QColor(255, 149, 0);
}

QColor ZuboFigure::ink()
{
    // 0.07 × 255 = 17.85, which rounds to 18.
    const int level = int(std::lround(0.07 * 255));
    return QColor(level, level, level);
}

QColor ZuboFigure::tint(ZuboMood mood)
{
    switch (mood) {
    case ZuboMood::thinking:
    case ZuboMood::working:
    case ZuboMood::looking:
        return ToviTheme::accent();
    case ZuboMood::waiting:
    case ZuboMood::surprised:
        return orange();
    case ZuboMood::done:
    case ZuboMood::happy:
    case ZuboMood::waving:
        return ToviTheme::statusGranted();
    default:
        // An invalid colour means no tint; paint() checks for it before laying the overlay on the
        // torso.
        return {};
    }
}

QColor ZuboFigure::light(ZuboMood mood)
{
    switch (mood) {
    case ZuboMood::idle:
        return QColor::fromRgbF(1, 1, 1, 0.55f);
    case ZuboMood::sleeping:
        return QColor::fromRgbF(1, 1, 1, 0.3f);
    case ZuboMood::music:
        return QColor(255, 111, 181);
    default:
        // Idle, sleeping and music have no tint and are given a light of their own above; the
        // moods that do have one share it with the torso.
        return tint(mood);
    }
}

double ZuboFigure::swayAngle(ZuboMood mood, double phase)
{
    const double amplitude = mood == ZuboMood::working ? 3 : mood == ZuboMood::music ? 7 : 0;
    // Phase 0.5 is upright: working runs from −3° at phase 0 to +3° at 1. Moods with zero
    // amplitude stay at 0.
    return lerp(-amplitude, amplitude, phase);
}

void ZuboFigure::paint(QPainter &painter, const QPointF &centre, const ZuboLook &look, const ZuboPose &pose)
{
    const double s = look.size;
    // Also rejects NaN and infinity, which would spoil every length below.
    if (!(s > 0) || !std::isfinite(s))
        return;
    const ZuboMood mood = look.mood;
    // Under Reduce Motion the phase and the hop are fixed at 0 whatever the pose holds; blink is
    // still used.
    const double phase = pose.reduceMotion ? 0 : pose.phase;
    const double hop = pose.reduceMotion ? 0 : pose.hop;
    const double sway = swayAngle(mood, phase);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on the origin is the figure's centre and y grows downward, so negative offsets
    // rise.
    painter.translate(centre);
    // The whole stack rises while hopping and, waiting, with the phase.
    painter.translate(0, -0.2 * s * hop + (mood == ZuboMood::waiting ? -0.12 * s * phase : 0));

    // Halo.
    if (look.glow) {
        painter.save();
        const QPointF c(0, 0.12 * s);
        // The halo breathes between 92 % and full size with the phase; under Reduce Motion it
        // keeps full size.
        const double scale = pose.reduceMotion ? 1 : lerp(0.92, 1, phase);
        painter.translate(c);
        painter.scale(scale, scale);
        QRadialGradient g(QPointF(0, 0), 1.1 * s);
        g.setColorAt(0, withAlpha(ToviTheme::statusGranted(), 0.5));
        g.setColorAt(1, withAlpha(ToviTheme::statusGranted(), 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(g);
        painter.drawEllipse(QPointF(0, 0), 1.15 * s, 0.85 * s);
        painter.restore();
    }

    // Hands, behind the torso.
    if (showsHands(mood)) {
        // The centres lie just outside the torso's sides at ±0.65 s; as the torso is painted
        // later, it covers the inner part of each hand.
        QPointF left(-0.675 * s, 0.2 * s), right(0.675 * s, 0.2 * s);
        bool leftShown = true;
        switch (mood) {
        case ZuboMood::working:
            // The hands move in opposition: at phase 0 the left one is low and the right one high,
            // and at phase 1 they have changed places.
            left.ry() += lerp(0.04, -0.07, phase) * s;
            right.ry() += lerp(-0.07, 0.04, phase) * s;
            break;
        case ZuboMood::done:
            left.ry() += -0.32 * s;
            right.ry() += -0.34 * s;
            break;
        case ZuboMood::waving:
            leftShown = false;
            right += QPointF(lerp(-0.04, 0.08, phase) * s, -0.34 * s);
            break;
        default:
            break;
        }
        for (const QPointF &hand : {left, right}) {
            // Tells the hands apart by position, which works because the left one has a negative x
            // and the right one a positive x in every mood.
            if (hand == left && !leftShown)
                continue;
            const QPainterPath path = ellipse(hand, 0.17 * s);
            contour(painter, path, s);
            painter.fillPath(path, Qt::white);
        }
    }

    // Torso with its tint, glow and eyes; it scales and sways about its bottom.
    const QRectF body(-0.65 * s, -0.34 * s, 1.3 * s, 1.0 * s);
    const QPointF bottom(0, body.bottom());
    {
        painter.save();
        // Moving the origin to the bottom edge and back keeps that edge's centre in place while
        // the body leans and stretches.
        painter.translate(bottom);
        painter.rotate(sway);
        // A surprised body swells by 8 % both ways, while others stretch: at hop 1 the width is 94
        // % and the height 107 %. lerp() does not clamp, so a hop beyond 1 carries the change
        // further.
        const double sx = mood == ZuboMood::surprised ? lerp(1, 1.08, hop) : lerp(1, 0.94, hop);
        const double sy = mood == ZuboMood::surprised ? lerp(1, 1.08, hop) : lerp(1, 1.07, hop);
        painter.scale(sx, sy);
        painter.translate(-bottom);

        QPainterPath shape;
        shape.addRoundedRect(body, 0.42 * s, 0.42 * s);
        // A resident figure goes without the white glow around the torso.
        if (!look.resident)
            drawShadow(painter, shape, withAlpha(Qt::white, 0.18), 0.3 * s);

        // The gradient starts at the centre and Qt extends its first colour beyond the start, so
        // the upper half is plain white and only the lower half shades to grey.
        QLinearGradient fill(body.center(), QPointF(body.center().x(), body.bottom()));
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, QColor::fromRgbF(0.91f, 0.91f, 0.91f));
        contour(painter, shape, s);
        painter.fillPath(shape, fill);

        if (const QColor t = tint(mood); t.isValid()) {
            QLinearGradient overlay(body.center(), QPointF(body.center().x(), body.bottom()));
            overlay.setColorAt(0, withAlpha(t, 0));
            overlay.setColorAt(1, withAlpha(t, 0.5));
            painter.fillPath(shape, overlay);
        }

        painter.save();
        // Painted inside the torso's transform, so the eyes lean and stretch with it. They sit 0.1
        // s above the body's centre, plus the mood's offset.
        painter.translate(body.center() + eyeOffset(mood, phase, s) + QPointF(0, -0.1 * s));
        paintEyes(painter, mood, s, pose.blink);
        painter.restore();
        painter.restore();
    }

    if (look.hat) {
        // Party hat, tilted 14° about its bottom centre.
        painter.save();
        // The base at −0.29 s lies 0.05 s below the top of the torso, so the hat overlaps the head
        // with no gap. It stands in for the antenna and does not sway.
        const QRectF cone(-0.25 * s, -0.79 * s, 0.5 * s, 0.5 * s);
        painter.translate(cone.center().x(), cone.bottom());
        painter.rotate(14);
        painter.translate(-cone.center().x(), -cone.bottom());
        QPainterPath tri;
        tri.moveTo(cone.center().x(), cone.top());
        tri.lineTo(cone.bottomRight());
        tri.lineTo(cone.bottomLeft());
        tri.closeSubpath();
        QLinearGradient g(cone.topLeft(), cone.bottomLeft());
        g.setColorAt(0, QColor(31, 181, 115));
        g.setColorAt(0.5, QColor(46, 159, 216));
        g.setColorAt(1, QColor(31, 95, 191));
        painter.fillPath(tri, g);
        const double pom = 0.13 * s;
        // The pompom's centre comes out 0.065 − 0.05 = 0.015 s below the tip, so the ball hides
        // the point of the cone.
        painter.fillPath(ellipse(QPointF(0, cone.top() + pom / 2 - 0.05 * s), pom), QColor(255, 214, 10));
        painter.restore();
    } else {
        // Antenna: the light over the stalk, swaying with the torso.
        painter.save();
        // The floor of 2.5 takes over below a size of about 16.7 and keeps the light visible.
        const double d = std::max(0.15 * s, 2.5);
        const double stalkH = 0.17 * s;
        const double columnH = d + stalkH;
        // Centres the column of light and stalk on −0.48 s. At s = 20 the light is 3 and the stalk
        // 3.4, so the column runs from −12.8 to −6.4 and its foot just overlaps the torso's top at
        // −6.8.
        const double top = -0.48 * s - columnH / 2;
        // Pivot: 2.6 column heights below the top of the column's own frame.
        const QPointF pivot(0, -columnH / 2 + 2.6 * columnH);
        // At s = 20 the pivot lies at 13.44, close to the torso's bottom at 13.2, so turning by
        // the same angle keeps the antenna on the head.
        painter.translate(pivot);
        painter.rotate(sway);
        painter.translate(-pivot);

        const double stalkW = std::max(0.04 * s, 1.0);
        const QPainterPath stalk = capsule(QRectF(-stalkW / 2, top + d, stalkW, stalkH));
        contour(painter, stalk, s);
        painter.fillPath(stalk, withAlpha(Qt::white, 0.75));

        const QColor lightColour = light(mood);
        const double pulse = lightPulses(mood) && !pose.reduceMotion ? lerp(1, 1.3, phase) : 1;
        // The pulse enlarges the light about its own centre, so it grows over the stalk instead of
        // pushing it down.
        const QPainterPath bulb = ellipse(QPointF(0, top + d / 2), d * pulse);
        drawShadow(painter, bulb, withAlpha(lightColour, lightColour.alphaF() * 0.9), 0.12 * s);
        // Picks out the near-white lights of idle and sleeping, which have no saturation; the
        // coloured ones are far above 30.
        const bool pale = lightColour.saturation() < 30 && lightColour.value() > 200;
        if (pale) {
            // A white light at rest: a cool grey glass under it and a firmer rim, so
            // that it still shows on a white card.
            painter.fillPath(bulb, QColor(196, 202, 214));
            painter.strokePath(bulb, QPen(QColor(60, 60, 72, 150), std::max(0.035 * s, 0.75)));
        } else {
            contour(painter, bulb, s);
        }
        // Comes last, so a translucent white light lets the grey glass show through.
        painter.fillPath(bulb, lightColour);
        painter.restore();
    }

    if (mood == ZuboMood::waiting) {
        // The badge sits outside the torso's transform and rises with the whole figure, but does
        // not stretch with the body.
        const double d = std::max(0.36 * s, 5.0);
        const QPointF c(-0.66 * s, -0.36 * s);
        painter.fillPath(ellipse(c, d), orange());
        // Below 18 the mark would be under 5 pixels high (0.27 × 18 = 4.86), so the plain orange
        // dot stands alone.
        if (s >= 18) {
            QFont f = ToviTheme::systemFont(0.27 * s, QFont::Black);
            f.setPixelSize(std::max(1, int(std::lround(0.27 * s))));
            painter.setFont(f);
            painter.setPen(Qt::black);
            painter.drawText(QRectF(c.x() - d / 2, c.y() - d / 2, d, d), Qt::AlignCenter, QStringLiteral("!"));
        }
    }

    painter.restore();
}

} // namespace tovi
