/*
 * Moves the window that contains the widget: a left press first asks the platform to take over the
 * drag, and failing that records a start point from which each mouse move computes the new
 * position.
 */
#include "ToviKit/WindowDragArea.h"

#include <QMouseEvent>
#include <QWindow>

namespace tovi {

WindowDragArea::WindowDragArea(QWidget *parent)
    : QWidget(parent)
{}

void WindowDragArea::mousePressEvent(QMouseEvent *event)
{
    m_start.reset();
    QWidget *top = window();
    if (event->button() != Qt::LeftButton || !top) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_systemMove && top->windowHandle() && top->windowHandle()->startSystemMove())
        return;
    // Screen coordinates: exact even while the window moves under the pointer.
    m_start = Start{event->globalPosition().toPoint(), top->pos()};
}

void WindowDragArea::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_start || !(event->buttons() & Qt::LeftButton))
        return;
    event->accept();
    // Offsets from the recorded start rather than from the last event, so rounding cannot add up:
    // a press at x 100 with the window at 40 and the pointer now at 130 puts the window at 70.
    window()->move(m_start->origin + (event->globalPosition().toPoint() - m_start->pointer));
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent *event)
{
    m_start.reset();
    event->accept();
}

} // namespace tovi
