/*
 * Keeps the margins announced for a native window current. Both setMargins and the event filter
 * end in apply, which compares window id, pixel ratio and margins with those last sent. The
 * platform is called only when one of them differs.
 */
#include "ToviKit/FrameExtents.h"

#include "Platform/Platform.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace tovi {

FrameExtents::FrameExtents(QWidget *window, Platform &platform)
    : QObject(window)
    , m_window(window)
    , m_platform(platform)
{
    window->installEventFilter(this);
}

void FrameExtents::setMargins(const QMargins &margins)
{
    m_margins = margins;
    apply();
}

bool FrameExtents::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WinIdChange:
        case QEvent::Show:
        case QEvent::ScreenChangeInternal:
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        case QEvent::DevicePixelRatioChange:
#endif
            apply();
            break;
        default:
            break;
        }
    }
    // Events are observed, not consumed, so the window still handles them.
    return QObject::eventFilter(watched, event);
}

void FrameExtents::apply()
{
    // Without a native window there is nothing to tell yet: WinIdChange follows.
    if (!m_window->testAttribute(Qt::WA_WState_Created))
        return;
    QWindow *window = m_window->windowHandle();
    if (!window)
        return;
    const quintptr id = quintptr(window->winId());
    const qreal ratio = window->devicePixelRatio();
    // The applied ratio starts at 0, which no real window has, so the first announcement goes out
    // even with empty margins.
    if (id == m_appliedWindow && ratio == m_appliedRatio && m_margins == m_appliedMargins)
        return;
    m_appliedWindow = id;
    m_appliedRatio = ratio;
    m_appliedMargins = m_margins;
    m_platform.setFrameExtents(window, m_margins);
}

} // namespace tovi
