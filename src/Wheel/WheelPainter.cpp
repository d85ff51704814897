/*
 * Paints the wheel from a WheelFrame, bottom to top: disc, petals with their labels and badges,
 * hub, pill. Shapes that stay the same between frames are rendered once by drawCached() and reused
 * by key, and changes of highlight are made by varying the painter's opacity over those images.
 * Text, badges and page-turn rings are drawn afresh on each call, with symbol images from a
 * separate cache. A cache hit skips the drawing code, so whatever changes a layer's look has to be
 * part of its key.
 */
#include "Wheel/WheelPainter.h"

#include "ToviKit/ToviMaterial.h"

#include "ToviKit/Icons.h"
#include "ToviKit/ToviTheme.h"
#include "Wheel/RoundedAnnularSector.h"
#include "Wheel/WheelColors.h"
#include "Wheel/WheelGeometry.h"
#include "Wheel/WheelLayout.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovi {

namespace {

using namespace WheelMetrics;

// The same centre as in WheelLayout, so the label and badge positions computed there can be used
// here unconverted.
const QPointF kCenter(halfPanel, halfPanel);
const QRectF kSquare(0, 0, panelSize, panelSize);

// Replaces the colour's alpha and does not multiply it; callers that want a fraction of the
// present alpha pass color.alphaF() times that fraction.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QColor white(double alpha)
{
    return withAlpha(Qt::white, alpha);
}

// Blends the four channels separately, alpha included: from alpha 0.2 to 0.6, t = 0.5 gives 0.4. t
// is clamped, so the result stays between the two colours.
QColor mix(const QColor &a, const QColor &b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QFont font(double size, QFont::Weight weight, double letterSpacing = 0)
{
    QFont f = ToviTheme::systemFont(size, weight);
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

qreal ratioOf(const QPainter &p)
{
    return p.device() ? p.device()->devicePixelRatioF() : 1.0;
}

// Centres by the size in logical points, not pixels: an image 34 pixels wide at ratio 2 is placed
// as 17 points wide. A null image draws nothing.
void drawSymbolCentered(QPainter &p, const QImage &image, QPointF center)
{
    if (image.isNull())
        return;
    const QSizeF size = image.deviceIndependentSize();
    p.drawImage(SoftShadow::snapped(p, QPointF(center.x() - size.width() / 2, center.y() - size.height() / 2)), image);
}

// A line of text centred on `center`, shrunk down to 65 % before it is cut.
void drawFittedText(QPainter &p, const QString &text, QFont f, QPointF center, double width, const QColor &color)
{
    QFontMetricsF metrics(f);
    double natural = metrics.horizontalAdvance(text);
    if (natural > width && natural > 0) {
        double factor = std::max(0.65, width / natural);
        // pixelSize() is -1 for a font sized in points, which then takes the other branch and can
        // shrink by fractions.
        if (f.pixelSize() > 0) {
            // Kit fonts are sized in pixels: whole pixels, rounded down so the text fits.
            const int original = f.pixelSize();
            const int shrunk = std::max(1, int(std::floor(original * factor)));
            // The factor is taken again from the rounded size so that the letter spacing shrinks
            // by the same amount: 100 wide into 74 gives 0.74, 13 pixels become 9, and the factor
            // becomes 0.69.
            factor = double(shrunk) / original;
            f.setPixelSize(shrunk);
        } else {
            f.setPointSizeF(f.pointSizeF() * factor);
        }
        if (f.letterSpacingType() == QFont::AbsoluteSpacing)
            f.setLetterSpacing(QFont::AbsoluteSpacing, f.letterSpacing() * factor);
        // The smaller font has to be measured again; the text is cut with an ellipsis only if it
        // is still too wide.
        metrics = QFontMetricsF(f);
        natural = metrics.horizontalAdvance(text);
    }
    const QString shown = natural > width ? metrics.elidedText(text, Qt::ElideRight, width) : text;
    const double w = metrics.horizontalAdvance(shown);
    p.setFont(f);
    p.setPen(color);
    // drawText() takes the baseline, not the middle. With ascent 12 and descent 3 the baseline
    // goes 4.5 below the centre, leaving 7.5 of the line on either side.
    p.drawText(QPointF(center.x() - w / 2, center.y() + (metrics.ascent() - metrics.descent()) / 2), shown);
}

} // namespace

// The reference points into the hash and may dangle after the next call that inserts or clears, so
// use it at once or copy the image.
const QImage &WheelPainter::symbol(const QString &name, double size, const QColor &color, qreal ratio, double stroke)
{
    const QString key = name + QLatin1Char('|') + QString::number(size) + QLatin1Char('|')
                        + QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(ratio)
                        + QLatin1Char('|') + QString::number(stroke);
    auto found = m_symbols.constFind(key);
    if (found != m_symbols.cend())
        return *found;
    // Label colours are mixed by the highlight, so a fade can add a new key at each step. Emptying
    // the whole cache past 512 entries bounds that growth; symbols still in use are simply
    // rendered again.
    if (m_symbols.size() > 512)
        m_symbols.clear();
    return *m_symbols.insert(key, Icons::image(name, size, color, ratio, stroke));
}

// Resolves the colours again only when one of the three inputs differs from the last call. The
// reference is to the stored set, so it stays right while one frame is painted but shows other
// colours after a frame with a different look.
const WheelColors &WheelPainter::colors(const WheelFrame &frame)
{
    if (!m_colors || m_colorsDark != frame.dark || m_colorsTranslucent != frame.translucent
        || m_colorsAccent != frame.accent) {
        m_colors = WheelColors::of(frame.dark, frame.translucent, frame.accent);
        m_colorsDark = frame.dark;
        m_colorsTranslucent = frame.translucent;
        m_colorsAccent = frame.accent;
    }
    return *m_colors;
}

void WheelPainter::paint(QPainter &p, const WheelFrame &frame)
{
    if (frame.presence <= 0.001)
        return;
    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    // Comes before any drawing, so that it acts on the whole wheel; the enclosing save and restore
    // keep it from reaching what the caller paints next.
    ToviMaterial::applyOpening(p, frame.presence, frame.reduceMotion, kCenter, 0.55);
    paintDisc(p, frame);
    for (int i = 0; i < frame.petals.size(); ++i)
        paintPetal(p, frame, i);
    paintHub(p, frame);
    paintPill(p, frame);
    p.restore();
}

// Draws a layer from its cached image, rendering it on first use. The callback works in the same
// panel coordinates as the caller and runs before this returns, so it may capture locals by
// reference. Anything it draws outside `bounds` can be lost.
void WheelPainter::drawCached(QPainter &p, const QString &key, const QRectF &bounds,
                              const std::function<void(QPainter &)> &draw)
{
    const qreal ratio = ratioOf(p);
    // The device ratio is part of the key, so a screen with another scale gets its own sharp
    // image.
    const QString fullKey = key + QLatin1Char('@') + QString::number(ratio);
    auto found = m_layers.constFind(fullKey);
    if (found == m_layers.cend()) {
        if (m_layers.size() > 256)
            m_layers.clear();
        // Widened to whole points, so that the origin is whole and no edge is cut: 10.3 to 20.2
        // becomes 10 to 21. At ratio 1.5 those 11 points need 16.5 pixels, rounded up to 17.
        const QRectF aligned = bounds.toAlignedRect();
        QImage image(QSize(int(std::ceil(aligned.width() * ratio)), int(std::ceil(aligned.height() * ratio))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            // The block ends this painter before the image is copied into the cache.
            QPainter layer(&image);
            layer.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
            // Moves the layer's top left corner to the image's origin, so the callback needs no
            // offset of its own.
            layer.translate(-aligned.topLeft());
            draw(layer);
        }
        found = m_layers.insert(fullKey, image);
        m_layerOrigins.insert(fullKey, aligned.topLeft());
    }
    p.drawImage(SoftShadow::snapped(p, m_layerOrigins.value(fullKey)), *found);
}

// Paints a throwaway wheel to fill the caches ahead of use. The layers are keyed by device ratio,
// so this helps only a wheel later painted at the same ratio.
void WheelPainter::warmUp(qreal ratio, bool dark, bool translucent, const QColor &accent)
{
    QImage scratch(QSize(int(panelSize * ratio), int(panelSize * ratio)), QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(ratio);
    WheelFrame frame;
    frame.dark = dark;
    frame.translucent = translucent;
    frame.accent = accent;
    frame.hubActive = 0.5;
    frame.pillActive = 0.5;
    for (int i = 0; i < WheelPaging::wedgesPerPage; ++i) {
        PetalFrame petal;
        petal.slot = WheelSlot::more(1, 2);
        // Half highlighted lies between the cut-offs 0.001 and 0.999 in paintPetal(), so one pass
        // renders both the plain and the lit layer of a petal.
        petal.highlight = 0.5;
        frame.petals.append(petal);
    }
    QPainter p(&scratch);
    paint(p, frame);
}

void WheelPainter::paintDisc(QPainter &p, const WheelFrame &frame)
{
    const QString key = QStringLiteral("disc-%1-%2").arg(frame.dark).arg(frame.translucent);
    const double margin = 60;
    const double r = discDiameter / 2;
    // The backdrop is painted directly each time because it is not part of the disc's key; the
    // cached disc is then laid over it.
    if (!frame.backdrop.isNull()) {
        QPainterPath disc;
        disc.addEllipse(kCenter, r, r);
        ToviMaterial::paintBackdrop(p, disc, frame.backdrop);
    }
    // The margin leaves room for the shadows outside the rim, which the edge of the image would
    // otherwise cut off.
    drawCached(p, key, QRectF(halfPanel - r - margin, halfPanel - r - margin, 2 * (r + margin), 2 * (r + margin)),
               [&](QPainter &layer) { paintDiscLayers(layer, frame); });
}

void WheelPainter::paintDiscLayers(QPainter &p, const WheelFrame &frame)
{
    const double r = discDiameter / 2;
    QPainterPath disc;
    disc.addEllipse(kCenter, r, r);
    m_shadows.paint(p, QStringLiteral("disc"), disc, 22, {0, 10}, QColor(0, 0, 0, 46));
    m_shadows.paint(p, QStringLiteral("disc"), disc, 2, {0, 1}, QColor(0, 0, 0, 20));

    p.fillPath(disc, colors(frame).disc);
    QLinearGradient sheen(0, halfPanel - r, 0, halfPanel + r);
    sheen.setColorAt(0, white(frame.dark ? 0.10 : 0.22));
    sheen.setColorAt(1, white(0.04));
    p.fillPath(disc, sheen);

    QLinearGradient border(0, halfPanel - r, 0, halfPanel + r);
    border.setColorAt(0, white(frame.dark ? 0.45 : 0.85));
    border.setColorAt(0.5, white(0.15));
    border.setColorAt(1, white(frame.dark ? 0.22 : 0.45));
    p.setPen(QPen(QBrush(border), 1.2));
    p.setBrush(Qt::NoBrush);
    // The pen is 1.2 wide and centred on its path, so drawing 0.6 inside puts its outer edge
    // exactly on the rim.
    p.drawEllipse(kCenter, r - 0.6, r - 0.6);
    // A hairline outside the rim keeps a light disc apart from a light backdrop.
    p.setPen(QPen(frame.dark ? QColor(0, 0, 0, 90) : QColor(0, 0, 0, 28), 0.6));
    // Half of the 0.6 pen is 0.3, so the hairline begins where the disc ends.
    p.drawEllipse(kCenter, r + 0.3, r + 0.3);
}

void WheelPainter::paintPetal(QPainter &p, const WheelFrame &frame, int index)
{
    const PetalFrame &petal = frame.petals[index];
    const int count = int(frame.petals.size());
    const double presence = std::clamp(petal.presence, 0.0, 1.0);
    if (presence <= 0.001)
        return;
    const double h = std::clamp(petal.highlight, 0.0, 1.0);
    const bool empty = petal.slot.isEmpty();

    p.save();
    // setOpacity() replaces the current value, so each nested fade multiplies by p.opacity() to
    // keep the fades around it.
    p.setOpacity(p.opacity() * presence);
    if (!frame.reduceMotion && presence < 1) {
        // Scaled about the wheel's centre, not the petal's own, so the petal also moves outwards
        // as it appears: presence 0.5 gives scale 0.8.
        const double scale = 0.6 + 0.4 * presence;
        p.translate(kCenter);
        p.scale(scale, scale);
        p.translate(-kCenter);
    }

    const QPainterPath path = RoundedAnnularSector::petal(index, count).path(kSquare);
    const QString key = QStringLiteral("petal-%1-%2").arg(count).arg(index);

    // Glow of the highlighted petal: accent light, not a dark shadow.
    if (h > 0.01 && !empty) {
        p.save();
        p.setOpacity(p.opacity() * h);
        m_shadows.paint(p, key, path, 10, {0, 3}, colors(frame).glow);
        p.restore();
    }

    // The plain petal is drawn once and kept; the highlight is laid over it.
    if (h < 0.999) {
        const QString baseKey = QStringLiteral("petal-%1-%2-%3-%4").arg(count).arg(index).arg(empty).arg(frame.dark);
        // Half of the 0.8 rim lies outside the path; the 2 extra points keep it within the image.
        drawCached(p, baseKey, path.boundingRect().adjusted(-2, -2, 2, 2),
                   [&](QPainter &layer) { paintPetalBase(layer, frame, path, empty); });
    }
    if (h > 0.001) {
        p.save();
        p.setOpacity(p.opacity() * h);
        const QString litKey = QStringLiteral("lit-%1-%2-%3").arg(count).arg(index).arg(frame.accent.rgba(), 0, 16);
        const WheelColors &c = colors(frame);
        drawCached(p, litKey, path.boundingRect().adjusted(-2, -2, 2, 2), [&](QPainter &layer) {
            // The gradient spans the whole panel, not the petal, so the lit colour depends on
            // where the petal sits on the wheel, as if one light fell on all of them.
            QLinearGradient accent(0, 0, 0, panelSize);
            accent.setColorAt(0, c.litTop);
            accent.setColorAt(1, c.litBottom);
            layer.fillPath(path, accent);
            QLinearGradient gloss(0, 0, 0, halfPanel);
            gloss.setColorAt(0, white(c.litGlossTop));
            gloss.setColorAt(1, white(0));
            layer.fillPath(path, gloss);
            QPen rim(c.litRim, 0.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            rim.setMiterLimit(10);
            layer.strokePath(path, rim);
        });
        p.restore();
    }

    // Label (swapped with a page-turn transition), then the badge.
    if (!empty || petal.leavingSlot) {
        // An empty slot still gets here while an old label is leaving; paintLabel() then skips the
        // empty one, so the old label just fades out.
        const QColor labelColor = mix(colors(frame).label, colors(frame).litLabel, h);
        const double t = std::clamp(petal.labelProgress, 0.0, 1.0);
        if (petal.leavingSlot && t < 1) {
            // Both labels turn the same way while they cross-fade. At t = 0.25 the old one is at
            // opacity 0.75 and 2.5 degrees, the new one at 0.25 and -7.5 degrees, reaching 0 at
            // the end.
            paintLabel(p, frame, index, *petal.leavingSlot, labelColor, 1 - t, frame.reduceMotion ? 0 : 10 * t);
            paintLabel(p, frame, index, petal.slot, labelColor, t, frame.reduceMotion ? 0 : -10 * (1 - t));
        } else {
            paintLabel(p, frame, index, petal.slot, labelColor, 1, 0);
        }
    }
    if (petal.badge && petal.badgeOpacity > 0.001 && !empty)
        paintBadge(p, frame, index);
    p.restore();
}

void WheelPainter::paintPetalBase(QPainter &p, const WheelFrame &frame, const QPainterPath &path, bool empty)
{
    const WheelColors &c = colors(frame);
    if (empty)
        p.setOpacity(0.3);
    p.fillPath(path, c.petalFill);
    // Gloss: upper petals catch it, lower ones do not.
    QLinearGradient gloss(0, 0, 0, halfPanel);
    gloss.setColorAt(0, white(c.glossTop));
    gloss.setColorAt(1, white(0));
    p.fillPath(path, gloss);
    QPen rim(c.petalRim, 0.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    rim.setMiterLimit(10);
    p.strokePath(path, rim);
}

void WheelPainter::paintLabel(QPainter &p, const WheelFrame &frame, int index, const WheelSlot &slot,
                              const QColor &color, double opacity, double rotationDegrees)
{
    if (opacity <= 0.001 || slot.isEmpty())
        return;
    const int count = int(frame.petals.size());
    const double step = 2 * std::numbers::pi / std::max(count, 1);
    // The same formula as in WheelLayout::labelBox(), so the text falls in the box the badges keep
    // clear of. With 8 petals, index 2 lies a quarter turn from index 0.
    const QPointF center = polarPoint(kCenter, labelRadius, index * step);
    p.save();
    p.setOpacity(p.opacity() * opacity);
    if (rotationDegrees != 0) {
        // Turning about the wheel's centre makes the label swing along the ring instead of
        // spinning in place.
        p.translate(kCenter);
        p.rotate(rotationDegrees);
        p.translate(-kCenter);
    }
    const qreal ratio = ratioOf(p);
    // Empty slots have returned above, so a slot without an item here is More or Back.
    if (const WheelItem *item = slot.item())
        paintItemLabel(p, *item, center, WheelLayout::labelWidth(count), color, ratio);
    else
        paintPageTurnLabel(p, frame, slot, center, frame.petals[index].dwellProgress, color, ratio);
    p.restore();
}

void WheelPainter::paintItemLabel(QPainter &p, const WheelItem &item, QPointF center, double width, const QColor &color,
                                  qreal ratio)
{
    const QString title = item.title.toUpper();
    const bool hasSymbol = item.systemImage.has_value();
    const QFont titleFont = font(hasSymbol ? 9.5 : 13, QFont::Bold, 0.4);
    const QFontMetricsF metrics(titleFont);
    const double titleHeight = metrics.ascent() + metrics.descent();
    if (!hasSymbol) {
        drawFittedText(p, title, titleFont, center, width, color);
        return;
    }
    const double symbolSize = 17;
    // Symbol and title are centred as one stack. With a title 13 high the total is 34: the
    // symbol's middle lies 8.5 above the centre and the title's 10.5 below it.
    const double total = symbolSize + 4 + titleHeight;
    const double top = center.y() - total / 2;
    drawSymbolCentered(p, symbol(*item.systemImage, symbolSize, color, ratio, 2.1),
                       QPointF(center.x(), top + symbolSize / 2));
    // Kept a little inside the label's box: the petal narrows towards the hub.
    drawFittedText(p, title, titleFont, QPointF(center.x(), top + symbolSize + 4 + titleHeight / 2), width - 6, color);
}

void WheelPainter::paintPageTurnLabel(QPainter &p, const WheelFrame &frame, const WheelSlot &slot, QPointF center,
                                      double progress, const QColor &color, qreal ratio)
{
    const double ring = 30, dots = 5, spacing = 6;
    const double total = ring + spacing + dots;
    // The stack is 41 high, so the ring's middle lies 5.5 above the centre and the dots run from
    // 15.5 to 20.5 below it.
    const QPointF ringCenter(center.x(), center.y() - total / 2 + ring / 2);
    // Inset by half the 2-point pen, so the stroke stays within the 30-point ring.
    const QRectF ringRect(ringCenter.x() - ring / 2 + 1, ringCenter.y() - ring / 2 + 1, ring - 2, ring - 2);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(color, color.alphaF() * 0.25), 2));
    p.drawEllipse(ringRect);
    if (progress > 0.001) {
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock. The start
        // is therefore twelve o'clock and the negative span runs clockwise: progress 0.25 gives
        // -1440. The cap stops at one full turn.
        p.drawArc(ringRect, 90 * 16, -int(std::round(std::min(progress, 1.0) * 360 * 16)));
    }
    const QString name =
        slot.kind() == WheelSlot::Kind::more ? QStringLiteral("ellipsis") : QStringLiteral("arrow.uturn.backward");
    drawSymbolCentered(p, symbol(name, 15, color, ratio, 2.6), ringCenter);

    // Page dots: the page being viewed, not the one the wedge leads to.
    const int count = std::max(frame.pageCount, 1);
    // Dots are 5 wide with gaps of 4, so 3 pages make a row of 23, starting 11.5 left of the
    // centre.
    const double rowWidth = count * dots + (count - 1) * 4;
    double x = center.x() - rowWidth / 2;
    const double y = ringCenter.y() + ring / 2 + spacing;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i, x += dots + 4) {
        p.setBrush(i == frame.page ? color : withAlpha(color, color.alphaF() * 0.35));
        p.drawEllipse(QRectF(x, y, dots, dots));
    }
}

void WheelPainter::paintBadge(QPainter &p, const WheelFrame &frame, int index)
{
    const PetalFrame &petal = frame.petals[index];
    const int count = int(frame.petals.size());
    // Uses the frame's own petal count, as the place was searched against petals of that count.
    // The search runs once per index and count; later calls read its stored result.
    const QPointF at = WheelLayout::badgeCenter(index, count);
    const WheelColors &c = colors(frame);
    const double h = std::clamp(petal.highlight, 0.0, 1.0);
    p.save();
    p.setOpacity(p.opacity() * petal.badgeOpacity);
    p.setPen(Qt::NoPen);
    p.setBrush(mix(c.badgeFill, c.litBadgeFill, h));
    const double r = WheelLayout::badgeDiameter / 2;
    p.drawEllipse(at, r, r);
    QFont f = font(10, QFont::Bold);
    const QFontMetricsF metrics(f);
    // The rectangle is relative to the text's baseline origin, so subtracting its centre from the
    // target gives the point to draw at. The caller has checked that the badge has a value.
    const QRectF ink = metrics.tightBoundingRect(*petal.badge);
    p.setFont(f);
    p.setPen(mix(c.badgeText, c.litBadgeText, h));
    // Centred on its ink, so every digit sits in the middle of the disc.
    p.drawText(QPointF(at.x() - ink.center().x(), at.y() - ink.center().y()), *petal.badge);
    p.restore();
}

void WheelPainter::paintHub(QPainter &p, const WheelFrame &frame)
{
    const double r = hubDiameter / 2;
    const double a = std::clamp(frame.hubActive, 0.0, 1.0);
    QPainterPath hub;
    hub.addEllipse(kCenter, r, r);
    if (a > 0.01)
        m_shadows.paint(p, QStringLiteral("hub"), hub, 10, {0, 3}, withAlpha(frame.accent, 0.35 * a));
    const QRectF bounds = hub.boundingRect().adjusted(-2, -2, 2, 2);
    auto hubLayer = [&](bool active) {
        // `active` is copied because it is a parameter of the outer lambda, which has returned by
        // the time this one runs; the other captures live until paintHub() ends.
        return [&, active](QPainter &layer) {
            layer.fillPath(hub, active ? colors(frame).hubActive : colors(frame).hubIdle);
            QLinearGradient gloss(0, halfPanel - r, 0, halfPanel);
            gloss.setColorAt(0, white(active ? 0.18 : 0.07));
            gloss.setColorAt(1, white(0));
            layer.fillPath(hub, gloss);
            layer.setPen(QPen(white(0.5), 0.8));
            layer.setBrush(Qt::NoBrush);
            layer.drawEllipse(kCenter, r - 0.4, r - 0.4);
        };
    };
    if (a < 0.999)
        drawCached(p, QStringLiteral("hub-off-%1").arg(frame.dark), bounds, hubLayer(false));
    if (a > 0.001) {
        p.save();
        // The active hub fades in over the idle one, which is left out only once the active one is
        // at full strength.
        p.setOpacity(p.opacity() * a);
        drawCached(p, QStringLiteral("hub-on-%1").arg(frame.accent.rgba(), 0, 16), bounds, hubLayer(true));
        p.restore();
    }

    const qreal ratio = ratioOf(p);
    auto drawHubSymbol = [&](const QString &name, double opacity, double scale) {
        // A name without an icon is skipped, leaving the hub blank.
        if (opacity <= 0.001 || !Icons::contains(name))
            return;
        p.save();
        p.setOpacity(p.opacity() * opacity);
        p.translate(kCenter);
        p.scale(scale, scale);
        p.translate(-kCenter);
        drawSymbolCentered(p, symbol(name, 24, Qt::white, ratio, 2.0), kCenter);
        p.restore();
    };
    const double t = std::clamp(frame.hubSymbolProgress, 0.0, 1.0);
    // The old symbol shrinks from 1 to 0.6 while the new one grows from 0.6 to 1, so halfway both
    // are at scale 0.8 and opacity 0.5.
    if (frame.leavingHubSymbol && t < 1)
        drawHubSymbol(*frame.leavingHubSymbol, 1 - t, 1 - 0.4 * t);
    if (frame.hubSymbol)
        drawHubSymbol(*frame.hubSymbol, t, 0.6 + 0.4 * t);
}

void WheelPainter::paintPill(QPainter &p, const WheelFrame &frame)
{
    if (frame.pillText.isEmpty())
        return;
    const double a = std::clamp(frame.pillActive, 0.0, 1.0);
    const QFont f = font(12, QFont::DemiBold);
    const QFontMetricsF metrics(f);
    const double textWidth = metrics.horizontalAdvance(frame.pillText);
    // Never wider than the panel less room for its shadow: a longer text is fitted.
    const double width = std::min(std::ceil(textWidth + 24), panelSize - 24), height = 26;
    const QRectF rect(halfPanel - width / 2, halfPanel - pillOffset - height / 2, width, height);
    QPainterPath capsule;
    capsule.addRoundedRect(rect, height / 2, height / 2);
    QPainterPath shadowShape;
    // The shadow's shape starts at the origin and the painter is moved instead, so for a given
    // width the shape is the same wherever the pill sits.
    shadowShape.addRoundedRect(QRectF(0, 0, width, height), height / 2, height / 2);
    p.save();
    p.translate(rect.topLeft());
    m_shadows.paint(p, QStringLiteral("pill-%1").arg(width), shadowShape, 6, {0, 2}, QColor(0, 0, 0, 46));
    p.restore();
    ToviMaterial::paintBackdrop(p, capsule, frame.backdrop);
    auto pillLayer = [&](const QColor &fill) {
        return [&, fill](QPainter &layer) {
            layer.fillPath(capsule, fill);
            layer.setPen(QPen(white(0.4), 0.8));
            layer.setBrush(Qt::NoBrush);
            layer.drawRoundedRect(rect.adjusted(0.4, 0.4, -0.4, -0.4), height / 2 - 0.4, height / 2 - 0.4);
        };
    };
    const QRectF bounds = rect.adjusted(-1, -1, 1, 1);
    // The pill's centre and height are fixed, so the width alone settles its geometry in the key.
    if (a < 0.999)
        drawCached(p, QStringLiteral("pill-off-%1-%2-%3").arg(width).arg(frame.dark).arg(frame.translucent), bounds,
                   pillLayer(colors(frame).pillIdle));
    if (a > 0.001) {
        p.save();
        p.setOpacity(p.opacity() * a);
        drawCached(p, QStringLiteral("pill-on-%1-%2").arg(width).arg(frame.accent.rgba(), 0, 16), bounds,
                   pillLayer(colors(frame).pillActive));
        p.restore();
    }
    // The text stays out of the cached layers, as different texts can have the same width. It gets
    // the width less the padding, and is shrunk or cut when the pill has reached its limit.
    drawFittedText(p, frame.pillText, f, rect.center(), width - 24,
                   mix(colors(frame).pillIdleText, colors(frame).pillActiveText, a));
}

} // namespace tovi
