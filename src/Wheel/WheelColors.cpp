#include "Wheel/WheelColors.h"

#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviMaterial.h"

namespace tovi {

namespace {

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

} // namespace

WheelColors WheelColors::of(bool dark, bool translucent, const QColor &accent)
{
    // Surfaces that carry white text: the accent deepened until small text on it
    // reads at 4.5:1 (with a margin for the gloss laid over the upper petals).
    const QColor fill = ToviContrast::deepenedForWhite(accent, 5.2);
    const QColor fillDeep = ToviContrast::deepenedForWhite(accent, 6.2);

    WheelColors c;
    c.disc = ToviMaterial::tint(dark, translucent);
    c.pillIdle = c.disc;
    c.pillIdleText = ToviMaterial::primaryLabel(dark);
    c.litTop = fill;
    c.litBottom = fillDeep;
    c.litGlossTop = 0.14;
    c.litRim = white(0.45);
    c.litLabel = Qt::white;
    c.glow = accent;
    c.glow.setAlphaF(0.45f);
    c.hubActive = fill;
    c.pillActive = fill;
    c.pillActiveText = Qt::white;
    c.litBadgeFill = Qt::white;
    c.litBadgeText = fillDeep;
    if (dark) {
        c.petalFill = white(0.12);
        c.glossTop = 0.35 * 0.25;
        c.petalRim = white(0.30);
        c.label = white(0.88);
        c.badgeFill = QColor(236, 236, 240);
        c.badgeText = QColor(24, 24, 28);
        c.hubIdle = white(0.08);
    } else {
        // Near-white petals on a deeper grey disc, edged in a dark hairline, so
        // petals and the gaps between them read apart.
        c.petalFill = white(0.80);
        c.glossTop = 0.35;
        c.petalRim = black(0.13);
        c.label = QColor(20, 20, 24, 222);
        c.badgeFill = QColor(44, 44, 50);
        c.badgeText = Qt::white;
        c.hubIdle = white(0.45);
    }
    return c;
}

} // namespace tovi
