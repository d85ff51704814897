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

// A busy desktop of `size` points: a document's lines of text, coloured tiles and
// hard edges, the worst a translucent panel can sit on.
inline QImage busyBackdrop(QSize size, qreal ratio, bool dark)
{
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(QPoint(0, 0), size), dark ? QColor(28, 30, 36) : QColor(250, 250, 250));
    QFont f = p.font();
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(dark ? QColor(220, 222, 228) : QColor(30, 30, 34));
    for (int y = 16, line = 0; y < size.height(); y += 18, ++line)
        p.drawText(QPointF(10, y),
                   line % 3 == 0
                       ? QStringLiteral("Quarterly report — revenue by region, Q3 2026 (draft 4).xlsx")
                       : QStringLiteral("Invoice_0042.pdf   holiday-photos   Screenshot 2026-12-01 at 09.41.png"));
    const QColor tiles[] = {QColor(230, 80, 60), QColor(250, 190, 40), QColor(40, 160, 90), QColor(40, 110, 220)};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(tiles[i]);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(20 + i * size.width() / 4.0, size.height() * (i % 2 ? 0.55 : 0.2), 70, 90), 10, 10);
    }
    p.fillRect(QRectF(0, size.height() - 30, size.width(), 30), dark ? QColor(60, 62, 70) : QColor(30, 34, 44));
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
