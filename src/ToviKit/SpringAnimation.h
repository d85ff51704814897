#pragma once

#include "ToviKit/ToviTheme.h"

#include <QVariantAnimation>

namespace tovi {

// A QVariantAnimation that follows a damped spring from startValue to
// endValue. Its duration is the spring's settling time; values may overshoot
// the end value when the spring's damping is below 1. Types Qt interpolates
// (double, QPointF, QRectF, QColor …) are supported.
class SpringAnimation : public QVariantAnimation
{
    Q_OBJECT
public:
    explicit SpringAnimation(const Spring &spring = ToviMotion::step, QObject *parent = nullptr);

    const Spring &spring() const { return m_spring; }
    void setSpring(const Spring &spring);

    // Animates `from` → `to`, or — when `spring` is empty (Reduce Motion) —
    // jumps to `to` at once, still emitting valueChanged and finished.
    void animate(const QVariant &from, const QVariant &to, const std::optional<Spring> &spring);

protected:
    QVariant interpolated(const QVariant &from, const QVariant &to, qreal progress) const override;

private:
    Spring m_spring;
};

} // namespace tovi
