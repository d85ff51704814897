#include "ToviKit/ToviGlass.h"

#include "Platform/Platform.h"
#include "ToviKit/ToviMaterial.h"

#include <QElapsedTimer>
#include <QPainter>

namespace tovi {

ToviGlass::ToviGlass(Platform &platform)
    : m_platform(platform)
    , m_kind(!platform.compositorRuns()   ? Kind::composited
             : platform.compositorBlurs() ? Kind::compositorBlur
                                          : Kind::translucent)
{}

bool ToviGlass::capture(const QRect &frame)
{
    if (m_kind == Kind::compositorBlur)
        return false;
    QElapsedTimer timer;
    timer.start();
    m_backdrop = m_platform.grabScreen(frame);
    m_frosted = ToviMaterial::frost(m_backdrop);
    m_captureMs = double(timer.nsecsElapsed()) / 1e6;
    return hasBackdrop();
}

void ToviGlass::clear()
{
    m_backdrop = QImage();
    m_frosted = QImage();
}

void ToviGlass::paintBase(QPainter &painter, const QRect &rect, const QColor &fallback) const
{
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (translucentWindow())
        painter.fillRect(rect, Qt::transparent);
    else if (hasBackdrop())
        painter.drawImage(rect.topLeft(), m_backdrop);
    else
        painter.fillRect(rect, fallback);
    painter.restore();
}

} // namespace tovi
