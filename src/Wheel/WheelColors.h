#pragma once

#include <QColor>

namespace tovi {

// The wheel's colours for one appearance and accent. Everything that carries
// text or a symbol is chosen so the text keeps WCAG AA contrast over the
// material whatever lies behind a translucent panel.
struct WheelColors
{
    QColor disc;         // the glass disc (translucent when a compositor runs)
    QColor petalFill;    // plain petal, over the disc
    double glossTop = 0; // white at the top of the wheel's square, clear at its centre
    QColor petalRim;     // 0.8-point outline of a plain petal
    QColor label;        // title and symbol of a plain petal
    QColor litTop;       // highlighted petal, top of the square (opaque)
    QColor litBottom;    // highlighted petal, bottom of the square (opaque)
    double litGlossTop = 0;
    QColor litRim;
    QColor litLabel;
    QColor glow;      // the highlighted petal's and active hub's light
    QColor badgeFill; // keyboard digit on a plain petal
    QColor badgeText;
    QColor litBadgeFill; // keyboard digit on the highlighted petal
    QColor litBadgeText;
    QColor hubIdle;   // the hub while nothing is highlighted, over the disc
    QColor hubActive; // opaque; a white symbol sits on it
    QColor pillIdle;  // the caption pill's material
    QColor pillIdleText;
    QColor pillActive; // opaque; white text sits on it
    QColor pillActiveText;

    static WheelColors of(bool dark, bool translucent, const QColor &accent);
};

} // namespace tovi
