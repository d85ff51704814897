/*
 * Draws two onboarding controls and routes their input. The button sends pointer clicks and its
 * window-wide keys through the same clicked signal, so the action has one entry point, and hover,
 * press, focus and enabled state are read afresh at each paint. The dots take a zero-based step
 * index, and changing it refreshes both the spoken label and the drawing. Hit testing, fill and
 * outlines share one capsule helper, which keeps the clickable area equal to the visible one.
 */
#include "ToviKit/ToviPill.h"

#include "Foundation/Localized.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

namespace tovi {

namespace {

constexpr double kDot = 6;
constexpr double kDotSpacing = 6;

QPainterPath capsule(const QRectF &r)
{
    QPainterPath path;
    // Half the shorter side makes the short ends full semicircles: a 160 × 38 rectangle gets
    // radius 19.
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

ToviPillButton::ToviPillButton(const QString &title, bool isPrimary, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_primary(isPrimary)
{
    setText(title);
    setFont(ToviTheme::Font::button());
    setFixedSize(pillSize);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action] { action(); });
    // The default action (Return) for the primary, the cancel action (Escape) otherwise.
    const QList<QKeySequence> keys =
        isPrimary ? QList<QKeySequence>{QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}
                  : QList<QKeySequence>{QKeySequence(Qt::Key_Escape)};
    // Window-wide keys must be unique: two visible primary buttons in one window would make Return
    // ambiguous, and Qt then emits activated for neither. animateClick shows the press before
    // clicked fires.
    for (const QKeySequence &key : keys) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (isEnabled() && isVisible())
                animateClick();
        });
    }
}

bool ToviPillButton::hitButton(const QPoint &pos) const
{
    // Tests the pixel's centre, not its corner. Pixel (0, 0) becomes (0.5, 0.5), about 26 from the
    // end's centre at (19, 19), so it lies outside the radius of 19.
    return capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

QColor ToviPillButton::fill(bool primary, bool hovered)
{
    if (primary) {
        // The accent deepened so the white title keeps its contrast; under the
        // pointer it brightens towards the accent, still above 4.5:1.
        return hovered ? ToviContrast::deepenedForWhite(ToviTheme::accent(), 4.6) : ToviTheme::accentFill();
    }
    return hovered ? ToviContrast::over(QColor(255, 255, 255), ToviTheme::surface(), 0.1) : ToviTheme::surface();
}

void ToviPillButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void ToviPillButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void ToviPillButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything painted below, title included. Disabled is tested first,
    // so it wins over pressed.
    if (!isEnabled())
        p.setOpacity(0.4);
    else if (isDown())
        p.setOpacity(0.8);
    const QPainterPath shape = capsule(QRectF(rect()));
    p.fillPath(shape, fill(m_primary, m_hovered && isEnabled()));
    if (m_hovered && isEnabled()) {
        const double inset = 0.5;
        // A 1-wide stroke straddles its path, so the 0.5 inset keeps it whole inside the widget.
        p.strokePath(capsule(QRectF(rect()).adjusted(inset, inset, -inset, -inset)),
                     QPen(QColor(255, 255, 255, m_primary ? 56 : 40), 1));
    }
    p.setPen(ToviTheme::textPrimary());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QColor ring = ToviTheme::accentBright();
        ring.setAlphaF(0.7f);
        // The inset of 1 is half the 2-wide pen, so the ring is not cut at the widget's edge.
        p.strokePath(capsule(QRectF(rect()).adjusted(1, 1, -1, -1)), QPen(ring, 2));
    }
}

ToviStepDots::ToviStepDots(int count, int current, QWidget *parent)
    : QWidget(parent)
    , m_count(count)
    , m_current(current)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(accessibilityLabel(count, current));
}

void ToviStepDots::setCurrent(int current)
{
    m_current = current;
    setAccessibleName(accessibilityLabel(m_count, current));
    update();
}

QString ToviStepDots::accessibilityLabel(int count, int current)
{
    // The index is zero-based and the label one-based: index 1 of 4 reads "2/4". Widening before
    // adding 1 avoids int overflow.
    return tovi::tr("%1/%2", qint64(current) + 1, count);
}

QList<QPointF> ToviStepDots::dotCentres() const
{
    QList<QPointF> centres;
    // Centres are 12 apart, starting at 3: 3, 15, 27, 39 for four dots.
    for (int i = 0; i < m_count; ++i)
        centres.append(QPointF(kDot / 2 + i * (kDot + kDotSpacing), height() / 2.0));
    return centres;
}

QSize ToviStepDots::sizeHint() const
{
    // Without this case a count of 0 would give a width of -6. Four dots give 4 × 6 + 3 × 6 = 42.
    if (m_count <= 0)
        return {0, int(kDot)};
    return {int(m_count * kDot + (m_count - 1) * kDotSpacing), int(kDot)};
}

void ToviStepDots::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QList<QPointF> centres = dotCentres();
    for (int i = 0; i < centres.size(); ++i) {
        // An index outside the row matches no dot, so all stay grey.
        p.setBrush(i == m_current ? ToviTheme::textPrimary() : ToviTheme::surfaceRaised());
        p.drawEllipse(centres[i], kDot / 2, kDot / 2);
    }
}

} // namespace tovi
