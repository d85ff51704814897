/*
 * Paints a turning arc driven by a timer that exists only between the show and hide events. Each
 * tick advances the phase and asks for a repaint, and painting turns the phase into an angle.
 */
#include "ToviKit/ToviSpinner.h"

#include "Foundation/Localized.h"
#include "ToviKit/ToviSettingsMetrics.h"

#include <QPainter>

namespace tovi {

ToviSpinner::ToviSpinner(int side, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    setAccessibleName(tovi::tr("Working"));
}

void ToviSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = ToviSettingsMetrics::textSecondary().resolve(palette());
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    QColor track = ink;
    track.setAlphaF(0.25f);
    p.setPen(QPen(track, 2));
    p.drawEllipse(ring);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, and negative means clockwise: phase 3 starts the 100° arc
    // at -90°.
    p.drawArc(ring, -m_phase * 16 * 30, 100 * 16);
}

void ToviSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A second show event must not start another timer, whose id would replace the first.
    if (!m_timer)
        m_timer = startTimer(80);
}

void ToviSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_timer)
        killTimer(m_timer);
    // Zero marks the timer as stopped, so the next show starts a new one.
    m_timer = 0;
}

void ToviSpinner::timerEvent(QTimerEvent *)
{
    // Twelve steps of 30° close the circle, one turn in about 960 ms.
    m_phase = (m_phase + 1) % 12;
    update();
}

} // namespace tovi
