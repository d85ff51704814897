/*
 * Names a file's content type by comparing its first bytes with known signatures. The path
 * overload of type() reads a short header and passes it to the overload that works on bytes, which
 * returns at the first signature that fits. Signatures that name only a container are narrowed by
 * a second field, and ISO media files go on to byBrand().
 */
#include "Foundation/FileSniffer.h"

#include "Foundation/HeaderFile.h"

#include <QMimeDatabase>

#include <cstring>

namespace tovi::FileSniffer {

namespace {

bool at(const QByteArray &header, qsizetype offset, const char *bytes, qsizetype length)
{
    // The size is checked first, so a header that is too short simply does not match and memcmp()
    // never reads past its end.
    return header.size() >= offset + length && std::memcmp(header.constData() + offset, bytes, size_t(length)) == 0;
}

template <qsizetype N> bool at(const QByteArray &header, qsizetype offset, const char (&bytes)[N])
{
    // N counts the literal's closing zero, which is not part of the signature: "GIF8" has N = 5
    // and compares 4 bytes.
    return at(header, offset, bytes, N - 1);
}

// A type that the database may not know falls back to a generic one.
ContentType knownOr(const char *name, ContentType fallback)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromLatin1(name));
    // The database's own name is used, so an alias ends up as the canonical type.
    return type.isValid() ? ContentType::named(type.name()) : fallback;
}

ContentType byBrand(const QByteArray &header)
{
    // The brand is the four bytes from offset 8, padding spaces included: "ftypM4A " at offset 4
    // gives "M4A " and so audio/mp4. A brand not listed here counts as MP4 video.
    const QString brand = QString::fromUtf8(header.mid(8, 4));
    static const QStringList heic = {"heic", "heix", "heim", "heis", "mif1", "msf1"};
    if (heic.contains(brand))
        return ContentType::named(QStringLiteral("image/heif"));
    if (brand == QLatin1String("avif") || brand == QLatin1String("avis"))
        return knownOr("image/avif", ContentType::genericImage());
    if (brand == QLatin1String("M4A ") || brand == QLatin1String("M4B "))
        return ContentType::named(QStringLiteral("audio/mp4"));
    if (brand == QLatin1String("qt  "))
        return ContentType::named(QStringLiteral("video/quicktime"));
    return ContentType::named(QStringLiteral("video/mp4"));
}

} // namespace

std::optional<ContentType> type(const QByteArray &header)
{
    auto named = [](const char *name) { return ContentType::named(QString::fromLatin1(name)); };
    if (at(header, 0, "\xFF\xD8\xFF"))
        return named("image/jpeg");
    if (at(header, 0, "\x89PNG"))
        return named("image/png");
    if (at(header, 0, "GIF8"))
        return named("image/gif");
    if (at(header, 0, "%PDF"))
        return named("application/pdf");
    if (at(header, 0, "II*\0", 4) || at(header, 0, "MM\0*", 4))
        return named("image/tiff");
    // Two letters alone would match too much, so four zero bytes at offset 6 are required as well.
    if (at(header, 0, "BM") && at(header, 6, "\0\0\0\0", 4))
        return named("image/bmp");
    // RIFF is shared by WebP, WAVE and AVI; the form name at offset 8 tells them apart, and the
    // size field between them is ignored.
    if (at(header, 0, "RIFF") && at(header, 8, "WEBP"))
        return named("image/webp");
    if (at(header, 0, "RIFF") && at(header, 8, "WAVE"))
        return named("audio/x-wav");
    if (at(header, 0, "FORM") && (at(header, 8, "AIFF") || at(header, 8, "AIFC")))
        return named("audio/x-aiff");
    if (at(header, 0, "ID3") || at(header, 0, "\xFF\xFB"))
        return named("audio/mpeg");
    if (at(header, 0, "fLaC"))
        return knownOr("audio/flac", ContentType::genericAudio());
    if (at(header, 0, "OggS"))
        return ContentType::genericAudio();
    if (at(header, 0, "\x1A\x45\xDF\xA3"))
        return ContentType::genericMovie();
    if (at(header, 0, "RIFF") && at(header, 8, "AVI "))
        return named("video/x-msvideo");
    if (at(header, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"))
        return ContentType::genericMovie();
    if (at(header, 0, "FLV"))
        return ContentType::genericMovie();
    if (at(header, 0, "PK\x03\x04"))
        return named("application/zip");
    if (at(header, 0, "\x1F\x8B"))
        return named("application/gzip");
    if (isIsoMedia(header))
        return byBrand(header);
    return std::nullopt;
}

bool isIsoMedia(const QByteArray &header)
{
    // The mark ends at byte 8, but 12 bytes are required so that byBrand() finds a whole brand.
    return at(header, 4, "ftyp") && header.size() >= 12;
}

std::optional<ContentType> type(const QString &path)
{
    const HeaderFile file(path);
    // Sixteen bytes are enough: no test above looks past the twelfth.
    const std::optional<QByteArray> header = file.read(0, 16);
    if (!header)
        return std::nullopt;
    return type(*header);
}

} // namespace tovi::FileSniffer
