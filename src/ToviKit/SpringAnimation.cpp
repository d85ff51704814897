/*
 * Runs a QVariantAnimation along a spring: setSpring stores the spring and uses its settling time
 * as the duration, and interpolated maps linear progress to the spring's position.
 */
#include "ToviKit/SpringAnimation.h"

namespace tovi {

SpringAnimation::SpringAnimation(const Spring &spring, QObject *parent)
    : QVariantAnimation(parent)
{
    setSpring(spring);
}

void SpringAnimation::setSpring(const Spring &spring)
{
    m_spring = spring;
    setEasingCurve(QEasingCurve::Linear);
    setDuration(spring.durationMs());
}

void SpringAnimation::animate(const QVariant &from, const QVariant &to, const std::optional<Spring> &spring)
{
    stop();
    if (spring)
        setSpring(*spring);
    else
        setDuration(0);
    setStartValue(from);
    setEndValue(to);
    start();
}

QVariant SpringAnimation::interpolated(const QVariant &from, const QVariant &to, qreal progress) const
{
    if (progress >= 1 || duration() == 0)
        return to;
    // With the linear easing, this is elapsed seconds: progress 0.5 of 400 ms gives 0.2.
    const double t = progress * duration() / 1000.0;
    return QVariantAnimation::interpolated(from, to, m_spring.value(t));
}

} // namespace tovi
