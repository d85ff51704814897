/*
 * Resolves the image references of a Markdown document to local paths and reads such a path into
 * bytes with a format, a pixel size and a stated resolution. localURL settles which file is meant
 * and that something exists there; load then applies the limits on file kind, bytes and pixels.
 * load asks Qt about the header first and turns to EditableImage when Qt names no format. A
 * refusal comes back as nullopt, and no call leaves state for the next.
 */
#include "Convert/Markdown/MarkdownImages.h"

#include "Convert/TextDecoding.h"
#include "Foundation/FileReading.h"
#include "Image/EditableImage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QUrl>

namespace tovi::MarkdownImages {

namespace {

// The value 0 to 15 of a hex digit in either case; percentDecoded relies on anything else being
// negative.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent escapes removed; nullopt when an escape is malformed or the bytes
// are not UTF-8.
std::optional<QString> percentDecoded(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    // Works on bytes because one character may be spread over several escapes: "%C3%A9" gives the
    // bytes C3 A9, which become "é" only when the whole is decoded at the end.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            out.append(utf8[i]);
            continue;
        }
        // An escape needs two more bytes: in "a%2" the sign is at 1 and 1 + 2 reaches the size 3,
        // so the text is malformed.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(utf8[i + 1]);
        const int low = hexValue(utf8[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.append(char(high * 16 + low));
        i += 2;
    }
    return TextDecoding::utf8(out);
}

bool exists(const QString &path)
{
    // exists() follows links, so a link whose target is gone counts only through isSymLink(); load
    // refuses it later because it is no regular file.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
           | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

quint16 bigEndian16(const QByteArray &bytes, qsizetype at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

// Pictures Qt has no reader for (HEIC, AVIF…), through the image model, as PNG.
std::optional<Picture> throughImageModel(const QString &path)
{
    try {
        // The header first: the size is checked before anything is decoded.
        const EditableImage image = EditableImage::load(path, EditableImage::Access::once);
        // Widened first, since the product can pass the range of int: 50000 by 50000 is 2.5
        // billion.
        if (qint64(image.pixels.width()) * image.pixels.height() > maximumPixels)
            return std::nullopt;
        Picture picture;
        picture.bytes = EditableImage::encode(image.pixels, ImageType::png, 0.92, std::nullopt, path);
        picture.format = "png";
        picture.pixels = QSize(image.pixels.width(), image.pixels.height());
        return picture;
    } catch (const Error &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> localURL(const QString &reference, const std::optional<QString> &baseFolder)
{
    // A text that does not decode is tried as written, so a file really named "100%.png" is still
    // found.
    const QString decoded = percentDecoded(reference).value_or(reference);

    static const QRegularExpression schemePattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
    const QRegularExpressionMatch scheme = schemePattern.match(reference);
    // One letter before the colon is no scheme, so a drive letter as in "C:/a.png" goes on to the
    // path rules.
    if (scheme.hasMatch() && scheme.capturedLength(1) >= 2) {
        const QUrl url(reference, QUrl::StrictMode);
        if (url.isValid()) {
            if (scheme.captured(1).toLower() != u"file")
                return std::nullopt;
            // Takes the URL built from the undecoded reference, because toLocalFile removes the
            // percent escapes itself; decoding before it would do so twice.
            const QString path = url.toLocalFile();
            if (!path.isEmpty() && exists(path))
                return path;
            return std::nullopt;
        }
    }

    QString candidate;
    if (decoded.startsWith(u'/'))
        candidate = decoded;
    else if (decoded.startsWith(u"~/"))
        candidate = QDir::homePath() + u'/' + decoded.mid(2);
    else if (baseFolder && !baseFolder->isEmpty())
        candidate = *baseFolder + u'/' + decoded;
    else
        return std::nullopt;
    candidate = QDir::cleanPath(candidate);
    if (exists(candidate))
        return candidate;
    return std::nullopt;
}

std::optional<std::pair<double, double>> statedResolution(const QByteArray &bytes)
{
    // PNG: signature, then chunks; pHYs must precede the image data.
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
        qsizetype at = 8;
        while (at + 8 <= bytes.size()) {
            const quint32 length = bigEndian32(bytes, at);
            const QByteArray type = bytes.mid(at + 4, 4);
            // The data starts after the four length and four type bytes; nine of its bytes are
            // read: two 32-bit densities and the unit.
            if (type == "pHYs" && length >= 9 && at + 8 + 9 <= bytes.size()) {
                const quint32 x = bigEndian32(bytes, at + 8);
                const quint32 y = bigEndian32(bytes, at + 12);
                if (quint8(bytes[at + 16]) != 1 || x == 0 || y == 0)
                    return std::nullopt; // aspect ratio only
                // Unit 1 is the metre: 2835 pixels per metre times 0.0254 gives about 72 dots per
                // inch.
                return std::pair{x * 0.0254, y * 0.0254};
            }
            if (type == "IDAT" || type == "IEND" || length > quint32(bytes.size()))
                return std::nullopt;
            // Twelve is the length, the type and the checksum: a first chunk of 13 data bytes
            // moves from 8 to 33.
            at += 12 + qsizetype(length);
        }
        return std::nullopt;
    }
    // JPEG: the JFIF APP0 segment right after the start of image.
    if (bytes.size() >= 18 && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) == 0xD8 && quint8(bytes[2]) == 0xFF
        && quint8(bytes[3]) == 0xE0 && bytes.mid(6, 5) == QByteArray("JFIF\0", 5)) {
        const int units = quint8(bytes[13]);
        const double x = bigEndian16(bytes, 14);
        const double y = bigEndian16(bytes, 16);
        if (x <= 0 || y <= 0 || (units != 1 && units != 2))
            return std::nullopt;
        // Unit 2 counts dots per centimetre: 118 becomes 299.72 per inch.
        return units == 1 ? std::pair{x, y} : std::pair{x * 2.54, y * 2.54};
    }
    return std::nullopt;
}

std::optional<Picture> load(const QString &path)
{
    const QFileInfo info(path);
    // Only regular files: a FIFO or a device would block or never end.
    if (!info.isFile() || info.size() > maximumBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Picture picture;
    picture.bytes = readAtMost(file, maximumBytes);
    // The size is tested again on what was read, as the file can change after the first test.
    if (file.error() != QFileDevice::NoError || picture.bytes.size() > maximumBytes || picture.bytes.isEmpty())
        return std::nullopt;

    QBuffer buffer(&picture.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    picture.format = reader.format().toLower();
    picture.pixels = reader.size();
    // Must come before the size test below, which would refuse these files for lack of a Qt
    // reader.
    if (picture.format.isEmpty())
        return throughImageModel(path);
    if (picture.format.isEmpty() || !picture.pixels.isValid() || picture.pixels.isEmpty())
        return std::nullopt;
    if (qint64(picture.pixels.width()) * picture.pixels.height() > maximumPixels)
        return std::nullopt;
    if (picture.format == "jpg")
        picture.format = "jpeg";
    if (const auto dpi = statedResolution(picture.bytes)) {
        picture.dpiX = dpi->first;
        picture.dpiY = dpi->second;
    }
    return picture;
}

} // namespace tovi::MarkdownImages
