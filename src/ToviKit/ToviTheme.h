#pragma once

// Design tokens shared by every window: colours, fonts, radii and springs.
// All values are immutable; only ToviMotion::reduceMotion() is read live.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPalette>
#include <QString>

#include <array>
#include <optional>

namespace tovi {

// A 0xRRGGBB colour in sRGB; bits above the lowest 24 are ignored.
QColor toviColor(quint32 hex, double opacity = 1.0);

// A colour with one value for the dark appearance and one for the light one.
struct ToviAdaptiveColor
{
    QColor dark;
    QColor light;

    QColor resolve(bool isDark) const { return isDark ? dark : light; }
    // Resolves by the appearance the palette is drawn in (see ToviTheme::isDark).
    QColor resolve(const QPalette &palette) const;
};

namespace ToviPalette {
inline constexpr quint32 azul = 0x3499FF;
inline constexpr quint32 azulPalido = 0xCFE7FF;
inline constexpr quint32 azulClaro = 0x7FC2FF;
inline constexpr quint32 azulFundo = 0x1F6BD1;
inline constexpr quint32 vivo = 0x30D158;
inline constexpr quint32 vivoSobreBranco = 0x1E9E4F;
inline constexpr quint32 negado = 0xFF453A;
inline constexpr quint32 painel = 0x000000;
inline constexpr quint32 superficie = 0x1E1E1E;
inline constexpr quint32 superficieElevada = 0x323232;
inline constexpr quint32 tintaPainel = 0xFFFFFF;
inline constexpr quint32 mudoPainel = 0x949494;
inline constexpr quint32 detalhePainel = 0xBDBDBD;
inline constexpr quint32 marcadorPainel = 0x2F2F2F;

// The fourteen entries above by their exact names.
const QHash<QString, quint32> &porNome();
} // namespace ToviPalette

namespace ToviTheme {
inline constexpr quint32 accentHex = 0x3499FF;

QColor accent();
// The accent of controls: the kit's one control blue (the accent deepened so that
// white reads on it, as on prominent buttons), whatever palette a widget has.
QColor controlAccent();
QColor controlAccent(const QPalette &palette);
// The accent deepened so white text on it keeps 4.5:1: prominent buttons, the
// wheel's highlighted petal, hub and caption, the toast's symbol disc.
QColor accentFill();
// The accent as ink (a selected tab's symbol, links) on the window or a neutral
// plate: the control blue in light, its bright tint in dark.
QColor accentInk(bool dark);
QColor accentPale();
QColor accentBright();
QColor accentDeep();
QColor surface();
QColor surfaceRaised();
QColor panel();
QColor textPrimary();
QColor textSecondary();
QColor textDetail();
QColor placeholder();
QColor statusGranted();
QColor statusDenied();
// Green: vivo under the dark appearance, vivoSobreBranco under the light one.
const ToviAdaptiveColor &lively();

// White at 0, accent at 1, a straight line between; t is clamped to [0, 1].
QColor whiteToAccent(double t);

// True when the palette is a dark one (its window colour is dark).
bool isDark(const QPalette &palette);

// The desktop's font family at a size in logical pixels (one design point each).
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);

namespace Font {
QFont title();               // 26, bold
QFont button();              // 13, medium
QFont rowTitle();            // 13, medium
QFont grantLabel();          // 12, semibold
QFont rowDetail();           // 11, regular
QFont passwordCaption();     // 12, medium
QFont passwordPlaceholder(); // 12, regular
QFont instruction();         // 15, medium
} // namespace Font
} // namespace ToviTheme

namespace ToviRadius {
inline constexpr double small = 6;
inline constexpr double row = 10;
inline constexpr double card = 16;
inline constexpr double panel = 24;
inline constexpr std::array<double, 4> all{small, row, card, panel};

// The nearest of the four radii; on a tie the smaller one.
double snapped(double radius);
} // namespace ToviRadius

namespace ToviRow {
QFont titleFont();    // 13, regular
QFont subtitleFont(); // 11, default weight
} // namespace ToviRow

// A damped spring: response is the period of the undamped oscillation in
// seconds (omega = 2 pi / response), damping the fraction of critical damping.
struct Spring
{
    double response = 0.5;
    double damping = 1.0;
    double blendDuration = 0;

    // Position of a unit step at time t seconds: 0 at t = 0, settling at 1;
    // above 1 (overshoot) when damping < 1.
    double value(double t) const;
    // Seconds until the motion stays within 0.1 % of the target.
    double settlingTime() const;
    // settlingTime() in whole milliseconds, at least 1.
    int durationMs() const;

    friend bool operator==(const Spring &, const Spring &) = default;
};

namespace ToviMotion {
inline constexpr Spring notchOpen{0.45, 0.7};
inline constexpr Spring notchClose{0.45, 1.0};
inline constexpr Spring peekIn{0.36, 0.66};
inline constexpr Spring peekOut{0.3, 1.0};
inline constexpr Spring morph{0.28, 0.82};
inline constexpr Spring step{0.42, 0.8};
inline constexpr double stretch = 0.05;

// Whether motion should be reduced now: TOVI_REDUCE_MOTION=1/0 wins, else the
// desktop's setting as last reported through setSystemReduceMotion (false
// until reported).
bool reduceMotion();
// Called by the desktop-settings reader whenever "enable-animations" changes.
void setSystemReduceMotion(bool reduce);

// No animation while reduceMotion() is true, else the spring.
std::optional<Spring> respectingReduceMotion(const Spring &spring);
// No animation when reduce is true, else the animation given.
std::optional<Spring> resolve(const std::optional<Spring> &animation, bool reduce);
} // namespace ToviMotion

} // namespace tovi
