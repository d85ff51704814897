/*
 * Supplies the kit's colours, fonts, corner radii, spring curves and the Reduce Motion decision as
 * free functions. Colours and fonts are built afresh on each call, while the name table and the
 * adaptive green are built on first use and then shared. A Spring is evaluated in closed form:
 * settlingTime() solves or searches the curve that value() describes, and durationMs() rounds the
 * answer up to milliseconds. The only state that changes is an atomic flag, written by
 * setSystemReduceMotion() and read by reduceMotion() when the environment does not decide.
 */
#include "ToviKit/ToviTheme.h"

#include "ToviKit/ToviContrast.h"

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <utility>

namespace tovi {

QColor toviColor(quint32 hex, double opacity)
{
    QColor c(int((hex >> 16) & 0xFF), int((hex >> 8) & 0xFF), int(hex & 0xFF));
    // A NaN or infinite opacity counts as fully opaque; finite values are clamped, so 1.7 becomes
    // 1.
    c.setAlphaF(float(std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.0, 1.0)));
    return c;
}

QColor ToviAdaptiveColor::resolve(const QPalette &palette) const
{
    return resolve(ToviTheme::isDark(palette));
}

const QHash<QString, quint32> &ToviPalette::porNome()
{
    // Filled once, on the first call; initialisation of a function-local static is thread-safe,
    // and callers share the one read-only table.
    static const QHash<QString, quint32> table = [] {
        static constexpr std::pair<const char *, quint32> rows[] = {
            {"azul", azul},
            {"azulPalido", azulPalido},
            {"azulClaro", azulClaro},
            {"azulFundo", azulFundo},
            {"vivo", vivo},
            {"vivoSobreBranco", vivoSobreBranco},
            {"negado", negado},
            {"painel", painel},
            {"superficie", superficie},
            {"superficieElevada", superficieElevada},
            {"tintaPainel", tintaPainel},
            {"mudoPainel", mudoPainel},
            {"detalhePainel", detalhePainel},
            {"marcadorPainel", marcadorPainel},
        };
        QHash<QString, quint32> h;
        for (const auto &[name, value] : rows)
            h.insert(QString::fromLatin1(name), value);
        return h;
    }();
    return table;
}

namespace ToviTheme {

QColor accent()
{
    return QColor(52, 153, 255);
}
QColor controlAccent()
{
    return controlAccent(QGuiApplication::palette());
}
QColor controlAccent(const QPalette &)
{
    // The kit's own accent: a palette that did not come from the kit (Qt's default
    // highlight, a style's) never reaches a control. Switches, rings and prominent
    // buttons share this one blue.
    return accentFill();
}
QColor accentFill()
{
    // The target ratio of 5.2 lies above the 4.5:1 that the header promises for white text.
    return ToviContrast::deepenedForWhite(accent(), 5.2);
}
QColor accentInk(bool dark)
{
    return dark ? accentBright() : accentFill();
}
QColor accentPale()
{
    return QColor(207, 231, 255);
}
QColor accentBright()
{
    return QColor(127, 194, 255);
}
QColor accentDeep()
{
    return QColor(31, 107, 209);
}
QColor surface()
{
    return QColor(30, 30, 30);
}
QColor surfaceRaised()
{
    return QColor(50, 50, 50);
}
QColor panel()
{
    return QColor(0, 0, 0);
}
QColor textPrimary()
{
    return QColor(255, 255, 255);
}
QColor textSecondary()
{
    return QColor(148, 148, 148);
}
QColor textDetail()
{
    return QColor(189, 189, 189);
}
QColor placeholder()
{
    return QColor(47, 47, 47);
}
QColor statusGranted()
{
    return QColor(48, 209, 88);
}
QColor statusDenied()
{
    return QColor(255, 69, 58);
}

const ToviAdaptiveColor &lively()
{
    static const ToviAdaptiveColor colour{QColor(48, 209, 88), QColor(30, 158, 79)};
    return colour;
}

QColor whiteToAccent(double t)
{
    if (!(t > 0)) // also NaN
        t = 0;
    t = std::min(t, 1.0);
    QColor c;
    // At t = 1 the channels are 1 − 203/255 = 52/255, 1 − 102/255 = 153/255 and 1, which is
    // accent(); blue stays at full strength all the way.
    c.setRgbF(float(1 - (203.0 / 255) * t), float(1 - (102.0 / 255) * t), 1.0f, 1.0f);
    return c;
}

bool isDark(const QPalette &palette)
{
    // Reads the Active group, so the answer does not depend on whether a window has focus.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

QFont systemFont(double size, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    // Qt accepts only pixel sizes above 0, hence the floor of 1; a size of 4.86 rounds to 5.
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setWeight(weight);
    return f;
}

namespace Font {
QFont title()
{
    return systemFont(26, QFont::Bold);
}
QFont button()
{
    return systemFont(13, QFont::Medium);
}
QFont rowTitle()
{
    return systemFont(13, QFont::Medium);
}
QFont grantLabel()
{
    return systemFont(12, QFont::DemiBold);
}
QFont rowDetail()
{
    return systemFont(11, QFont::Normal);
}
QFont passwordCaption()
{
    return systemFont(12, QFont::Medium);
}
QFont passwordPlaceholder()
{
    return systemFont(12, QFont::Normal);
}
QFont instruction()
{
    return systemFont(15, QFont::Medium);
}
} // namespace Font

} // namespace ToviTheme

double ToviRadius::snapped(double radius)
{
    double best = all[0];
    for (size_t i = 1; i < all.size(); ++i) {
        // The strict comparison keeps the earlier, smaller radius on a tie: 8 is 2 away from both
        // 6 and 10 and gives 6.
        if (std::abs(all[i] - radius) < std::abs(best - radius))
            best = all[i];
    }
    return best;
}

QFont ToviRow::titleFont()
{
    return ToviTheme::systemFont(13, QFont::Normal);
}
QFont ToviRow::subtitleFont()
{
    return ToviTheme::systemFont(11);
}

// --- Spring -----------------------------------------------------------------

namespace {
constexpr double kSettleEpsilon = 1e-3;
constexpr double kMaxSettle = 10.0;

double omegaOf(double response)
{
    // The floor of 1 ms on response avoids dividing by zero.
    return 2 * std::numbers::pi / std::max(response, 1e-3);
}
} // namespace

double Spring::value(double t) const
{
    // Also catches NaN: before the start the spring rests at 0.
    if (!(t > 0))
        return 0;
    const double w = omegaOf(response);
    const double z = std::max(damping, 0.0);
    // Under-damped: a decaying oscillation at the damped frequency wd, which carries the value
    // past 1 and back.
    if (z < 1) {
        const double wd = w * std::sqrt(1 - z * z);
        return 1 - std::exp(-z * w * t) * (std::cos(wd * t) + (z * w / wd) * std::sin(wd * t));
    }
    // Critical damping needs its own formula, because both roots below would be equal and r2 - r1
    // would be a zero divisor.
    if (z == 1)
        return 1 - std::exp(-w * t) * (1 + w * t);
    const double root = std::sqrt(z * z - 1);
    const double r1 = -w * (z - root);
    const double r2 = -w * (z + root);
    return 1 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double Spring::settlingTime() const
{
    const double w = omegaOf(response);
    const double z = std::max(damping, 0.0);
    if (z < 1) {
        // Without damping the oscillation never dies down, and the division by z * w below would
        // fail, so the cap is returned.
        if (z <= 0)
            return kMaxSettle;
        // The error never exceeds its envelope A·e^(−ζωt).
        const double amplitude = 1 / std::sqrt(1 - z * z);
        // Solves A·e^(−ζωt) = 0.001 for t. For a response of 0.45 and damping of 0.7, ω is 13.96
        // and A is 1.40, so t = ln(1400) / 9.77, about 0.741 s; durationMs() makes that 742.
        return std::clamp(std::log(amplitude / kSettleEpsilon) / (z * w), 0.0, kMaxSettle);
    }
    // Critically and over-damped: the error falls monotonically; bisect.
    double lo = 0, hi = kMaxSettle;
    // Still short of the target at 10 s, so there is no crossing to search for.
    if (1 - value(hi) >= kSettleEpsilon)
        return kMaxSettle;
    // hi stays on the settled side and lo on the unsettled one; 60 halvings of 10 s narrow the gap
    // to the limits of a double.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (1 - value(mid) < kSettleEpsilon ? hi : lo) = mid;
    }
    return hi;
}

int Spring::durationMs() const
{
    return std::max(1, int(std::ceil(settlingTime() * 1000)));
}

// --- Motion -----------------------------------------------------------------

namespace {
std::atomic<bool> g_systemReduceMotion{false};
}

bool ToviMotion::reduceMotion()
{
    // Read on every call, so a change to the variable within the process takes effect at once;
    // values other than 1 and 0 fall through to the stored flag.
    const QByteArray over = qgetenv("TOVI_REDUCE_MOTION");
    if (over == "1")
        return true;
    if (over == "0")
        return false;
    // Relaxed order is enough because the flag stands alone and publishes no other data.
    return g_systemReduceMotion.load(std::memory_order_relaxed);
}

void ToviMotion::setSystemReduceMotion(bool reduce)
{
    g_systemReduceMotion.store(reduce, std::memory_order_relaxed);
}

std::optional<Spring> ToviMotion::respectingReduceMotion(const Spring &spring)
{
    if (reduceMotion())
        return std::nullopt;
    return spring;
}

std::optional<Spring> ToviMotion::resolve(const std::optional<Spring> &animation, bool reduce)
{
    if (reduce)
        return std::nullopt;
    return animation;
}

} // namespace tovi
