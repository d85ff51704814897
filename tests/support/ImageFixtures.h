#pragma once

// Pictures made for tests by the system's tools (vips, exiftool, ffmpeg), and
// what those tools read back from results. Header-only.

#include "support/QtPrint.h"
#include "support/TempDir.h"
#include "support/ToolLines.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdint>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor &colour, std::ostream *out)
{
    *out << colour.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE

namespace tovi::test {

// A figure (a head over a body) in front of a soft grey-blue wall, as a phone
// photo of a person would be, for background removal.
inline QImage figure(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient wall(0, 0, 0, height);
    wall.setColorAt(0, QColor(180, 190, 200));
    wall.setColorAt(1, QColor(220, 225, 230));
    painter.fillRect(image.rect(), wall);
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(180, 60, 40));
    painter.drawEllipse(QRectF(width * 0.3, height * 0.25, width * 0.4, height * 0.6));
    painter.setBrush(QColor(230, 190, 160));
    painter.drawEllipse(QRectF(width * 0.4, height * 0.05, width * 0.2, height * 0.22));
    return image;
}

inline QStringList vips(const QStringList &arguments)
{
    return toolLines(QStringLiteral("/usr/bin/vips"), arguments);
}

// One field of a picture as vipsheader prints it ("width", "bands",
// "interpretation", "vips-loader"…).
inline QString vipsField(const QString &path, const QString &field)
{
    const QStringList out = toolLines(QStringLiteral("/usr/bin/vipsheader"), {QStringLiteral("-f"), field, path});
    return out.isEmpty() ? QString() : out.first().trimmed();
}

// Every field vipsheader prints, one "name: value" a line.
inline QString vipsFields(const QString &path)
{
    return toolLines(QStringLiteral("/usr/bin/vipsheader"), {QStringLiteral("-a"), path}).join(u'\n');
}

// The pixel at (x, y), as vips getpoint prints it ("255 255 255").
inline QString pixelAt(const QString &path, int x, int y)
{
    return vips({QStringLiteral("getpoint"), path, QString::number(x), QString::number(y)}).join(u' ').simplified();
}

// Tags exiftool reads, "-s -s -s" form: values only, one a line, numbers as numbers.
inline QString exifValue(const QString &path, const QString &tag)
{
    const QStringList out =
        toolLines(QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-n"), QStringLiteral("-s3"), u'-' + tag, path});
    return out.isEmpty() ? QString() : out.first().trimmed();
}

inline void exiftool(const QStringList &arguments)
{
    toolLines(QStringLiteral("/usr/bin/exiftool"),
              QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} + arguments);
}

// A scanned page of text: `lines` lines of "Invoice number 41nn paid in
// full" in 44-pixel black serif on white, w × h pixels, for text recognition.
inline QImage scan(int width, int height, int lines)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(44);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int line = 0; line < lines; ++line)
        painter.drawText(QPointF(60, 100 + line * 90),
                         QStringLiteral("Invoice number %1 paid in full").arg(4100 + line));
    return image;
}

// A w × h picture, black on its right half and white on its left half (so
// that a turn shows), saved by vips under `name` ("a.jpg", "b.png[compression=1]"…).
inline QString halves(const TempDir &dir, const QString &name, int width, int height, int bands = 3)
{
    const QString base = dir.file(QStringLiteral("halves-%1x%2-%3.v").arg(width).arg(height).arg(bands));
    vips({QStringLiteral("black"), base, QString::number(width), QString::number(height), QStringLiteral("--bands"),
          QString::number(bands)});
    QStringList white;
    for (int b = 0; b < bands; ++b)
        white << QStringLiteral("255");
    vips({QStringLiteral("draw_rect"), base, white.join(u' '), QStringLiteral("0"), QStringLiteral("0"),
          QString::number(width / 2), QString::number(height), QStringLiteral("--fill")});
    const QString out = dir.file(name);
    vips({QStringLiteral("copy"), base, out});
    const qsizetype options = out.indexOf(u'[');
    return options < 0 ? out : out.left(options);
}

// A small JPEG whose frame header claims w × h pixels (at most 65535 a side):
// its header reads, its data covers a corner.
inline QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    // SOF0: FF C0, length (2), precision (1), height (2), width (2).
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return {};
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

// A PNG header that claims a w × h RGB picture, with a valid CRC and no data.
inline QByteArray pngClaiming(std::uint32_t width, std::uint32_t height)
{
    auto be32 = [](std::uint32_t v) {
        QByteArray out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xFF));
        return out;
    };
    auto crc = [](const QByteArray &bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (char ch : bytes) {
            c ^= std::uint8_t(ch);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return c ^ 0xFFFFFFFFu;
    };
    const QByteArray ihdr = QByteArray("IHDR") + be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray idat = QByteArray("IDAT") + QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc(ihdr)) + be32(8) + idat + be32(crc(idat))
           + be32(0) + QByteArray("IEND") + be32(crc(QByteArray("IEND")));
}

// A TIFF whose header reads but whose only strip lies past the end of the file.
inline QByteArray tiffWithoutItsStrip()
{
    auto le = [](std::uint64_t value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
        return out;
    };
    QByteArray ifd = le(9, 2);
    auto tag = [&](int id, int type, quint32 value) {
        ifd += le(id, 2) + le(type, 2) + le(1, 4) + (type == 3 ? QByteArray(le(value, 2) + le(0, 2)) : le(value, 4));
    };
    tag(256, 3, 16);     // width
    tag(257, 3, 16);     // height
    tag(258, 3, 8);      // bits per sample
    tag(259, 3, 1);      // no compression
    tag(262, 3, 1);      // black is zero
    tag(273, 4, 100000); // strip offset: past the end
    tag(277, 3, 1);      // samples per pixel
    tag(278, 3, 16);     // rows per strip
    tag(279, 4, 256);    // strip bytes
    ifd += le(0, 4);
    return QByteArray("II*\0", 4) + le(8, 4) + ifd + QByteArray(16, '\0');
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tovi::test
