/*
 * Produces copies of encoded images without their metadata, apart from what decoding and display
 * need and, when asked for, the orientation. jpeg and png walk the file piece by piece and copy
 * the pieces they accept, so compressed pixel data passes through unchanged; tiffOrWebP leaves the
 * rewriting to Exiv2. An orientation of 2 to 8 is written back as a fresh minimal tag. Input that
 * does not parse yields no result instead of a partial copy.
 */
#include "Image/CleanCopy.h"

#include "Image/ImagePropertyDictionary.h"

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <zlib.h>

#include <array>
#include <cstring>

namespace tovi::CleanCopy {

namespace {

quint8 byteAt(const QByteArray &b, qsizetype i)
{
    // char may be signed, in which case the byte 0xFF would read as −1 and not compare equal to
    // 0xFF.
    return quint8(b.at(i));
}

quint32 big32(const QByteArray &b, qsizetype i)
{
    return quint32(byteAt(b, i)) << 24 | quint32(byteAt(b, i + 1)) << 16 | quint32(byteAt(b, i + 2)) << 8
           | byteAt(b, i + 3);
}

void appendBig32(QByteArray &out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

bool payloadStarts(const QByteArray &b, qsizetype payload, qsizetype end, const char *prefix, qsizetype length)
{
    return end - payload >= length && std::memcmp(b.constData() + payload, prefix, size_t(length)) == 0;
}

bool wanted(int orientation)
{
    // 1 is the upright default and needs no tag; EXIF defines no orientation above 8.
    return orientation >= 2 && orientation <= 8;
}

} // namespace

QByteArray orientationExif(int orientation)
{
    // A big-endian TIFF block of 26 bytes: 8 of header, 2 of entry count, 12 of entry, 4 of next
    // offset. Lengths are passed explicitly because the literals contain zero bytes.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    tiff.append("\0\x01", 2);                   // one entry
    tiff.append("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    // A SHORT fills the first two of the four value bytes: orientation 6 becomes 00 06 00 00.
    tiff.append(char(0)).append(char(orientation)).append("\0\0", 2);
    tiff.append("\0\0\0\0", 4); // no next directory
    return tiff;
}

std::optional<QByteArray> jpeg(const QByteArray &b, int orientation)
{
    const qsizetype size = b.size();
    if (size < 4 || byteAt(b, 0) != 0xFF || byteAt(b, 1) != 0xD8)
        return std::nullopt;
    QByteArray out;
    out.reserve(size);
    out.append("\xFF\xD8", 2);
    // Starts as true when there is no orientation to write, which turns off the insertion below.
    bool exifWritten = !wanted(orientation);
    bool frame = false;
    bool scan = false;
    qsizetype pos = 2;
    while (true) {
        if (pos >= size || byteAt(b, pos) != 0xFF)
            return std::nullopt;
        // Extra 0xFF fill bytes may precede a marker; they are not copied.
        while (pos < size && byteAt(b, pos) == 0xFF)
            ++pos;
        if (pos >= size)
            return std::nullopt;
        const quint8 marker = byteAt(b, pos++);
        // The end marker is accepted only after a frame and a scan, and bytes behind it are
        // dropped.
        if (marker == 0xD9) {
            if (!frame || !scan)
                return std::nullopt;
            out.append("\xFF\xD9", 2);
            return out;
        }
        if (marker == 0x00 || marker == 0xD8)
            return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            out.append(char(0xFF)).append(char(marker));
            continue;
        }
        if (pos + 2 > size)
            return std::nullopt;
        // The length counts its own two bytes, so anything below 2 is malformed.
        const qsizetype length = qsizetype(byteAt(b, pos)) << 8 | byteAt(b, pos + 1);
        if (length < 2 || pos + length > size)
            return std::nullopt;
        const qsizetype payload = pos + 2;
        const qsizetype end = pos + length;
        bool keep = true;
        if (marker >= 0xE0 && marker <= 0xEF) {
            // The application segments that affect decoding or colour stay. The signature is
            // compared as well as the marker, because other kinds of data use the same markers.
            keep = (marker == 0xE0 && payloadStarts(b, payload, end, "JFIF\0", 5))
                   || (marker == 0xE2 && payloadStarts(b, payload, end, "ICC_PROFILE\0", 12))
                   || (marker == 0xEE && payloadStarts(b, payload, end, "Adobe", 5));
        } else if (marker == 0xFE) {
            keep = false;
        }
        // The new EXIF segment goes before the first kept segment other than APP0, which puts it
        // behind a leading JFIF header. Its length field is 6 + 26 + 2 = 34, bytes 00 22.
        if (keep && !exifWritten && marker != 0xE0) {
            const QByteArray exif = QByteArray("Exif\0\0", 6) + orientationExif(orientation);
            out.append("\xFF\xE1", 2).append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xFF));
            out.append(exif);
            exifWritten = true;
        }
        // 0xC4, 0xC8 and 0xCC lie in this range but do not start a frame.
        if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC))
            frame = true;
        // pos is on the length field, so two bytes back are 0xFF and the marker.
        if (keep)
            out.append(b.constData() + pos - 2, length + 2);
        pos = end;
        if (marker == 0xDA) {
            if (!frame)
                return std::nullopt;
            scan = true;
            // Entropy-coded data runs to the next marker that is not a stuffed
            // zero or a restart.
            qsizetype i = pos;
            while (i + 1 < size) {
                // The search stops one byte short of the end, so that the byte after a found 0xFF
                // can be read.
                const void *found = std::memchr(b.constData() + i, 0xFF, size_t(size - 1 - i));
                if (!found) {
                    i = size - 1;
                    break;
                }
                i = static_cast<const char *>(found) - b.constData();
                const quint8 next = byteAt(b, i + 1);
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                    break;
                i += 2;
            }
            if (i + 1 >= size)
                return std::nullopt;
            out.append(b.constData() + pos, i - pos);
            pos = i;
        }
    }
}

std::optional<QByteArray> png(const QByteArray &b, int orientation)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!b.startsWith(signature))
        return std::nullopt;
    // Ancillary chunks that decoding or display need; every other ancillary
    // chunk (text, time, EXIF, private ones) is left out.
    static const std::array<const char *, 15> ancillary{"tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "pHYs", "bKGD",
                                                        "hIST", "acTL", "fcTL", "fdAT", "cICP", "mDCv", "cLLi"};
    static const std::array<const char *, 4> critical{"IHDR", "PLTE", "IDAT", "IEND"};
    QByteArray out = signature;
    out.reserve(b.size());
    bool exifWritten = !wanted(orientation);
    bool header = false;
    qsizetype pos = signature.size();
    while (pos + 12 <= b.size()) {
        const quint32 length = big32(b, pos);
        // A chunk has 12 bytes besides its data: length, type and CRC. The loop condition
        // guarantees those, so the subtraction cannot go negative.
        if (length > 0x7FFFFFFFu || qsizetype(length) > b.size() - pos - 12)
            return std::nullopt;
        const QByteArray type = b.mid(pos + 4, 4);
        for (char c : type) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return std::nullopt;
        }
        const qsizetype total = 12 + qsizetype(length);
        const bool isCritical = type.at(0) >= 'A' && type.at(0) <= 'Z';
        auto in = [&](const auto &list) {
            for (const char *name : list) {
                if (type == name)
                    return true;
            }
            return false;
        };
        // An upper-case first letter marks a critical chunk, which a decoder may not ignore; an
        // unknown one can therefore not just be dropped, and the file is refused.
        if (isCritical && !in(critical))
            return std::nullopt;
        if (!header && type != "IHDR")
            return std::nullopt;
        header = true;
        // The eXIf chunk goes before the first IDAT. Its length field counts the 26 data bytes
        // only, while the CRC covers the type too, 30 bytes in all.
        if (!exifWritten && (type == "IDAT" || type == "IEND")) {
            const QByteArray exif = "eXIf" + orientationExif(orientation);
            appendBig32(out, quint32(exif.size() - 4));
            out.append(exif);
            appendBig32(out, quint32(crc32(0, reinterpret_cast<const Bytef *>(exif.constData()), uInt(exif.size()))));
            exifWritten = true;
        }
        if (isCritical || in(ancillary))
            out.append(b.constData() + pos, total);
        pos += total;
        // Anything after IEND is left out; running out of chunks before it gives no result.
        if (type == "IEND")
            return out;
    }
    return std::nullopt;
}

std::optional<QByteArray> tiffOrWebP(const QByteArray &source, int orientation)
{
    ImagePropertyDictionary::startExiv2();
    try {
        const std::unique_ptr<Exiv2::Image> image(
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(source.constData()), long(source.size()))
                .release());
        if (!image || (image->imageType() != Exiv2::ImageType::tiff && image->imageType() != Exiv2::ImageType::webp))
            return std::nullopt;
        image->readMetadata();
        // Copied first, because clearMetadata drops the image's own ICC profile as well.
        Exiv2::DataBuf profile;
        if (image->iccProfileDefined())
            profile = Exiv2::DataBuf(image->iccProfile()->pData_, image->iccProfile()->size_);
        image->clearMetadata();
        if (wanted(orientation))
            image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
        if (profile.size_ > 0)
            image->setIccProfile(profile, false);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        // The rewritten file sits in the image's own buffer, so it is read back from the start; a
        // short read counts as failure.
        if (io.open() != 0)
            return std::nullopt;
        io.seek(0, Exiv2::BasicIo::beg);
        QByteArray out(qsizetype(io.size()), Qt::Uninitialized);
        const long read = io.read(reinterpret_cast<Exiv2::byte *>(out.data()), long(out.size()));
        io.close();
        if (read != long(out.size()))
            return std::nullopt;
        return out;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace tovi::CleanCopy
