#pragma once

// Renders of floating and stock widgets at a device pixel ratio, and what their
// pixels say: the commonest colour of an area, and the strongest contrast in it.

#include "ToviKit/ToviContrast.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace tovi::test {

inline QString renderPath(const QString &name, qreal dpr)
{
    const QString dir = qEnvironmentVariable("TOVI_BUILD_DIR") + "/renders";
    QDir().mkpath(dir);
    return dir + "/" + name + (dpr > 1 ? "@2x" : "@1x") + ".png";
}

// `w` drawn at `dpr` over `ground` (a menu or a tooltip lies over a window).
inline QImage renderOver(QWidget &w, qreal dpr, const QColor &ground)
{
    w.ensurePolished();
    if (QLayout *l = w.layout())
        l->activate();
    QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    QImage out(img.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(ground);
    QPainter p(&out);
    p.drawImage(0, 0, img);
    return out;
}

inline QRect devicePixels(const QRect &logical, qreal dpr)
{
    return QRect(QPoint(int(logical.left() * dpr), int(logical.top() * dpr)), logical.size() * dpr);
}

// The commonest colour of `area`.
inline QColor commonest(const QImage &img, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[img.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The strongest contrast of any pixel of `area` against `against`: the ink of a
// text or the outline of a control.
inline double strongestContrast(const QImage &img, const QRect &area, const QColor &against)
{
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, ToviContrast::ratio(QColor::fromRgb(img.pixel(x, y)), against));
    return best;
}

// Equal to the 8-bit rounding of the colour's components.
inline bool alike(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1
           && std::abs(a.blue() - b.blue()) <= 1;
}

} // namespace tovi::test
