#pragma once

// Pictures for the image tools' tests, made with vips and exiftool.

#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tovi::test {

// A w × h colour picture with photo-like detail (smooth shapes and grain),
// saved by vips under `name` with its options ("a.jpg[Q=95]").
inline QString photo(const TempDir &dir, const QString &name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    quint32 seed = quint32(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int((seed >> 24) % 41) - 20;
            const double u = double(x) / width;
            const double v = double(y) / height;
            const int base[3] = {int(120 + 90 * std::sin(9 * u + 3 * v)), int(110 + 80 * std::cos(7 * v - 2 * u)),
                                 int(100 + 70 * std::sin(5 * (u + v)))};
            for (int c = 0; c < 3; ++c)
                line[3 * x + c] = uchar(std::clamp(base[c] + grain, 0, 255));
        }
    }
    const QString png = dir.file(QStringLiteral("photo-%1x%2.png").arg(width).arg(height));
    if (!QFileInfo::exists(png))
        image.save(png, "PNG", 80);
    const QString out = dir.file(name);
    vips({QStringLiteral("copy"), png, out});
    const qsizetype options = out.indexOf(u'[');
    return options < 0 ? out : out.left(options);
}

// A w × h picture with alpha: left half opaque red, right half clear.
inline QString halfClear(const TempDir &dir, const QString &name, int width, int height)
{
    const QString base = dir.file(QStringLiteral("clear-%1x%2.v").arg(width).arg(height));
    vips({QStringLiteral("black"), base, QString::number(width), QString::number(height), QStringLiteral("--bands"),
          QStringLiteral("4")});
    vips({QStringLiteral("draw_rect"), base, QStringLiteral("255 0 0 255"), QStringLiteral("0"), QStringLiteral("0"),
          QString::number(width / 2), QString::number(height), QStringLiteral("--fill")});
    const QString srgb = dir.file(QStringLiteral("clear-srgb-%1x%2.v").arg(width).arg(height));
    vips({QStringLiteral("copy"), base, srgb, QStringLiteral("--interpretation"), QStringLiteral("srgb")});
    const QString out = dir.file(name);
    vips({QStringLiteral("copy"), srgb, out});
    const qsizetype options = out.indexOf(u'[');
    return options < 0 ? out : out.left(options);
}

// Camera tags a phone writes, with a position.
inline void tagLikeAPhone(const QString &path, int orientation = 1)
{
    exiftool({QStringLiteral("-Orientation#=%1").arg(orientation), QStringLiteral("-Make=Apple"),
              QStringLiteral("-Model=iPhone 15"), QStringLiteral("-GPSLatitude=48.85"),
              QStringLiteral("-GPSLatitudeRef=N"), QStringLiteral("-GPSLongitude=2.35"),
              QStringLiteral("-GPSLongitudeRef=E"), path});
}

inline int widthOf(const QString &path)
{
    return vipsField(path, QStringLiteral("width")).toInt();
}
inline int heightOf(const QString &path)
{
    return vipsField(path, QStringLiteral("height")).toInt();
}

// The names in the folder that are not the test's own vips scratch files.
inline QStringList outputs(const TempDir &dir)
{
    QStringList out;
    for (const QString &name : dir.entries()) {
        if (!name.endsWith(QStringLiteral(".v")) && !name.startsWith(QStringLiteral("photo-")))
            out << name;
    }
    return out;
}

} // namespace tovi::test
