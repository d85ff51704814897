#pragma once

#include "Wheel/WheelAnimator.h"
#include "Wheel/WheelModel.h"
#include "Wheel/WheelPainter.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace tovi::test {

// A settled frame of a model as the panel would paint it.
inline WheelFrame settledFrame(const WheelModel &model, bool dark, bool translucent)
{
    WheelAnimator animator(model);
    animator.setAppearance(dark, translucent, QColor(0x0a, 0x84, 0xff));
    animator.settle();
    return animator.frame();
}

// The frame painted over a desktop-like backdrop at a device pixel ratio.
inline QImage renderWheel(WheelPainter &painter, const WheelFrame &frame, qreal ratio, bool darkBackdrop)
{
    QImage image(QSize(int(416 * ratio), int(416 * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    {
        QPainter p(&image);
        QLinearGradient backdrop(0, 0, 416, 416);
        backdrop.setColorAt(0, darkBackdrop ? QColor(34, 40, 56) : QColor(214, 226, 240));
        backdrop.setColorAt(1, darkBackdrop ? QColor(58, 44, 66) : QColor(238, 230, 222));
        p.fillRect(QRectF(0, 0, 416, 416), backdrop);
        // Some content behind the panel, to judge the translucent material.
        p.setPen(Qt::NoPen);
        p.setBrush(darkBackdrop ? QColor(90, 120, 180) : QColor(120, 160, 220));
        p.drawRoundedRect(QRectF(24, 300, 160, 90), 12, 12);
        painter.paint(p, frame);
    }
    return image;
}

inline QString renderDirectory()
{
    QByteArray build = qgetenv("TOVI_BUILD_DIR");
    if (build.isEmpty())
        build = TOVI_RENDER_BUILD_DIR;
    const QString dir = QString::fromLocal8Bit(build) + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir;
}

} // namespace tovi::test
