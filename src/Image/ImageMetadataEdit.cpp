/*
 * Reads and resets the orientation in raw EXIF and XMP bytes. findOrientation() walks the TIFF
 * structure to the value and reports its place and byte order; exifOrientation() reads there, and
 * exifUpright() overwrites the two bytes in a copy. XMP is edited as text by pattern, apart from
 * the EXIF path. EXIF that cannot be parsed gives no value or comes back unchanged.
 */
#include "Image/ImageMetadataEdit.h"

#include <QRegularExpression>

namespace tovi::ImageMetadataEdit {

namespace {

constexpr quint16 orientationTag = 0x0112;
constexpr quint16 shortType = 3;

// Where IFD0's orientation value lies in `exif`, and the byte order.
struct Found
{
    qsizetype valueAt = 0;
    bool bigEndian = false;
};

std::optional<Found> findOrientation(const QByteArray &exif)
{
    const qsizetype base = exif.startsWith(QByteArray("Exif\0\0", 6)) ? 6 : 0;
    const auto size = exif.size();
    // The TIFF header takes 8 bytes: byte order, the number 42 and the offset of IFD0.
    if (size - base < 8)
        return std::nullopt;
    const auto *data = reinterpret_cast<const quint8 *>(exif.constData());
    bool big = false;
    if (data[base] == 'I' && data[base + 1] == 'I')
        big = false;
    else if (data[base] == 'M' && data[base + 1] == 'M')
        big = true;
    else
        return std::nullopt;
    auto u16 = [&](qsizetype at) -> quint32 {
        return big ? (quint32(data[at]) << 8) | data[at + 1] : (quint32(data[at + 1]) << 8) | data[at];
    };
    auto u32 = [&](qsizetype at) -> quint64 {
        return big ? (quint64(u16(at)) << 16) | u16(at + 2) : (quint64(u16(at + 2)) << 16) | u16(at);
    };
    if (u16(base + 2) != 42)
        return std::nullopt;
    // The offset is compared with the size before the subtraction below, as unsigned numbers would
    // wrap. With the 6-byte header and an offset of 8, IFD0 starts at 14, its first entry at 16
    // and that entry's value at 24.
    const quint64 ifd = u32(base + 4);
    // Offsets count from the TIFF header; every read below stays inside.
    if (ifd < 8 || ifd > quint64(size - base) || quint64(size - base) - ifd < 2)
        return std::nullopt;
    const qsizetype ifdAt = base + qsizetype(ifd);
    const quint32 count = u16(ifdAt);
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype entry = ifdAt + 2 + qsizetype(i) * 12;
        if (entry + 12 > size)
            return std::nullopt;
        if (u16(entry) != orientationTag)
            continue;
        // One SHORT fits the entry's own 4-byte value field and fills its first 2 bytes in either
        // byte order; any other form is refused.
        if (u16(entry + 2) != shortType || u32(entry + 4) != 1)
            return std::nullopt;
        return Found{entry + 8, big};
    }
    return std::nullopt;
}

} // namespace

std::optional<int> exifOrientation(const QByteArray &exif)
{
    const auto found = findOrientation(exif);
    if (!found)
        return std::nullopt;
    const auto *data = reinterpret_cast<const quint8 *>(exif.constData()) + found->valueAt;
    const int value = found->bigEndian ? (data[0] << 8) | data[1] : (data[1] << 8) | data[0];
    if (value < 1 || value > 8)
        return std::nullopt;
    return value;
}

// The old value is not checked, so one outside 1 to 8 becomes 1 as well.
QByteArray exifUpright(const QByteArray &exif)
{
    const auto found = findOrientation(exif);
    if (!found)
        return exif;
    QByteArray out = exif;
    out[found->valueAt] = char(found->bigEndian ? 0 : 1);
    out[found->valueAt + 1] = char(found->bigEndian ? 1 : 0);
    return out;
}

QByteArray xmpUpright(const QByteArray &xmp)
{
    if (!xmp.contains("tiff:Orientation"))
        return xmp;
    // The value is the one captured group of either form.
    static const QRegularExpression value(QStringLiteral(
        "tiff:Orientation\\s*=\\s*[\"']\\s*(\\d+)\\s*[\"']|<tiff:Orientation>\\s*(\\d+)\\s*</tiff:Orientation>"));
    const QString text = QString::fromUtf8(xmp);
    QString out;
    qsizetype copied = 0;
    for (auto it = value.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The alternative that did not match has a start of -1. Only the digits are replaced, "6"
        // by "1"; what surrounds them is copied.
        const int group = match.capturedStart(1) >= 0 ? 1 : 2;
        out += QStringView(text).mid(copied, match.capturedStart(group) - copied);
        out += u'1';
        copied = match.capturedEnd(group);
    }
    out += QStringView(text).mid(copied);
    return out.toUtf8();
}

QByteArray exifWithoutHeader(const QByteArray &exif)
{
    if (exif.startsWith(QByteArray("Exif\0\0", 6)))
        return exif.mid(6);
    return exif;
}

} // namespace tovi::ImageMetadataEdit
