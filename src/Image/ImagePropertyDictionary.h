#pragma once

#include "Image/EditableImage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace tovi {

// What a picture states about itself, as one dictionary in the shape the
// metadata tool reads: top-level entries (pixel size, resolution, colour
// model, profile, depth, orientation) and nested dictionaries under braced
// keys for EXIF ("{Exif}"), the first directory's descriptive tags ("{TIFF}"),
// GPS ("{GPS}", latitude and longitude in decimal degrees), IPTC ("{IPTC}"),
// auxiliary camera data from XMP ("{ExifAux}") and maker notes
// ("{MakerCanon}", "{MakerApple}"…). Values are QString, double, bool,
// QVariantList of those, or QByteArray for a block of data of no known form.
// Built with exiv2 from the file's own metadata and what libvips read with
// the pixels.
namespace ImagePropertyDictionary {

namespace Key {
inline constexpr char pixelWidth[] = "PixelWidth";
inline constexpr char pixelHeight[] = "PixelHeight";
inline constexpr char dpiWidth[] = "DPIWidth";
inline constexpr char dpiHeight[] = "DPIHeight";
inline constexpr char colorModel[] = "ColorModel";
inline constexpr char profileName[] = "ProfileName";
inline constexpr char depth[] = "Depth";
inline constexpr char orientation[] = "Orientation";
inline constexpr char hasAlpha[] = "HasAlpha";
inline constexpr char exif[] = "{Exif}";
inline constexpr char exifAux[] = "{ExifAux}";
inline constexpr char tiff[] = "{TIFF}";
inline constexpr char gps[] = "{GPS}";
inline constexpr char iptc[] = "{IPTC}";
inline constexpr char makerApple[] = "{MakerApple}";
inline constexpr char makerCanon[] = "{MakerCanon}";
inline constexpr char makerNikon[] = "{MakerNikon}";
inline constexpr char makerMinolta[] = "{MakerMinolta}";
inline constexpr char makerFuji[] = "{MakerFuji}";
inline constexpr char makerOlympus[] = "{MakerOlympus}";
inline constexpr char makerPentax[] = "{MakerPentax}";
} // namespace Key

// One XMP property by its namespace prefix and name ("dc", "creator").
struct XmpTag
{
    QString prefix;
    QString name;
    bool operator==(const XmpTag &) const = default;
};

struct Reading
{
    QVariantMap properties;
    QList<XmpTag> xmpTags;
};

// Sets exiv2 up once for the process (its XMP toolkit parses under one lock,
// its log is quiet); every function here calls it. Thread-safe.
void startExiv2();

// The dictionary of an image already loaded; its file is read again for
// metadata libvips does not hand over (exiv2 knows more tags and maker notes).
QVariantMap of(const EditableImage &image);

// The dictionary and the XMP tags of a file, reading only its header and
// metadata. None when the file cannot be read as a picture, or its metadata
// cannot be parsed (a reader that stops half-way could miss what is there).
std::optional<Reading> read(const QString &path);

// read() of a picture already loaded from its file: the header that load
// read serves, the file is read again for the rest.
std::optional<Reading> read(const EditableImage &image);

// read() of a whole file already in memory, from its metadata alone, as exiv2
// reads it (the pixel size as exiv2 finds it; no colour details): none when
// exiv2 does not know the format or cannot parse the metadata.
std::optional<Reading> fromBytes(const QByteArray &file);

// The text of an EXIF comment (UserComment, GPSProcessingMethod): its
// eight-byte character code, then ASCII, UCS-2 in the block's byte order
// (`bigEndian`, unless a byte-order mark says otherwise) or text of an
// undefined code (UTF-8 where it is, else Latin-1), cut at the first NUL and
// trimmed. None for another code (JIS) or a field too short to have one.
std::optional<QString> commentText(const QByteArray &stored, bool bigEndian);

// An EXIF version of four ASCII digits as its parts: "0232" is [2, 3, 2],
// "0100" is [1, 0]. None when the bytes are not four digits.
std::optional<QVariantList> versionParts(const QByteArray &stored);

// The dictionary built from what a load gave (no file is read); none when a
// metadata block cannot be parsed. For tests and fuzzing.
std::optional<Reading> fromMetadata(const ImageProperties &properties, int bands);

} // namespace ImagePropertyDictionary
} // namespace tovi
