/*
 * Gathers what a picture states about itself into one nested property map. The entry points start
 * exiv2, fill a Collected from the metadata blobs, from the file through exiv2, or from both, and
 * pass it to build(), which sorts the tags into maps by group and converts their values. Where
 * both sources are used the blobs come first and collect() adds only keys they lack. They differ
 * in strictness: of() makes do with what it could read, while the others return none when metadata
 * that is present cannot be parsed.
 */
#include "Image/ImagePropertyDictionary.h"

#include "Image/ImageMetadataEdit.h"

#include <exiv2/exiv2.hpp>

#include <QFile>
#include <QStringDecoder>

#include <cmath>
#include <mutex>

namespace tovi::ImagePropertyDictionary {

namespace {

// exiv2's XMP toolkit is set up once and parses under one lock; its log stays
// quiet (damaged files are common and never worth a line).
std::mutex xmpMutex;

// exiv2 calls this in pairs around its use of the XMP toolkit. The mutex is not recursive, so code
// that holds it must not call the XMP parser.
void lockXmp(void *, bool lock)
{
    if (lock)
        xmpMutex.lock();
    else
        xmpMutex.unlock();
}

} // namespace

void startExiv2()
{
    static std::once_flag once;
    // The toolkit's setup is not thread-safe by itself; callers that arrive while it runs wait
    // here until it is done.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmp, nullptr);
#ifdef EXV_ENABLE_BMFF
        // Lets exiv2 open HEIF, AVIF and other formats built on ISO boxes, in builds that include
        // them.
        Exiv2::enableBMFF(true);
#endif
    });
}

namespace {

// The merged tags of one picture, on their way from the readers to build(). An invalid exifOrder
// means that no EXIF block has been decoded yet, which collect() relies on.
struct Collected
{
    // The byte order of the EXIF block (UCS-2 comments are stored in it).
    Exiv2::ByteOrder exifOrder = Exiv2::invalidByteOrder;
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

const Exiv2::byte *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const Exiv2::byte *>(bytes.constData());
}

// The IPTC records of a block as libvips hands it over: the records
// themselves, or a Photoshop resource block that holds them.
QByteArray iptcRecords(const QByteArray &block)
{
    // 0x1C starts every IPTC record, so these are bare records.
    if (block.startsWith('\x1c'))
        return block;
    QByteArray resources = block;
    static const QByteArray photoshop("Photoshop 3.0\0", 14);
    if (resources.startsWith(photoshop))
        resources = resources.mid(photoshop.size());
    const Exiv2::byte *record = nullptr;
    uint32_t header = 0;
    uint32_t size = 0;
    if (Exiv2::Photoshop::locateIptcIrb(bytesOf(resources), uint32_t(resources.size()), &record, &header, &size) != 0
        || record == nullptr)
        return {};
    // record points at the resource's own header, so the data begin `header` bytes later: a
    // resource at 20 with a header of 12 and a size of 50 covers 32 up to 82. The sizes come from
    // the file, so the range is checked before it is cut out.
    const qsizetype start = record - bytesOf(resources) + header;
    if (start < 0 || start + qsizetype(size) > resources.size())
        return {};
    return resources.mid(start, size);
}

// Decodes the blobs libvips read; false when one that is there cannot be parsed.
bool decodeBlobs(const ImageMetadata &metadata, Collected &into)
{
    // The first blob that fails ends the work, but what was decoded before it stays in `into`;
    // of() uses those parts.
    try {
        if (!metadata.exif.isEmpty()) {
            const QByteArray tiff = ImageMetadataEdit::exifWithoutHeader(metadata.exif);
            if (tiff.size() < 8)
                return false;
            into.exifOrder = Exiv2::ExifParser::decode(into.exif, bytesOf(tiff), uint32_t(tiff.size()));
            if (into.exifOrder == Exiv2::invalidByteOrder)
                return false;
        }
        if (!metadata.iptc.isEmpty()) {
            const QByteArray records = iptcRecords(metadata.iptc);
            // Finding no records is not a failure: a Photoshop block may hold only other
            // resources.
            if (!records.isEmpty() && Exiv2::IptcParser::decode(into.iptc, bytesOf(records), uint32_t(records.size())))
                return false;
        }
        if (!metadata.xmp.isEmpty()) {
            const std::string packet(metadata.xmp.constData(), size_t(metadata.xmp.size()));
            if (Exiv2::XmpParser::decode(into.xmp, packet) != 0)
                return false;
        }
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

// What exiv2 read from a file, added to what the blobs gave.
void collect(const Exiv2::Image *image, Collected &into)
{
    // The file's byte order is taken only when the blobs gave none, so it does not replace the
    // order of a block already decoded.
    if (into.exifOrder == Exiv2::invalidByteOrder && !image->exifData().empty())
        into.exifOrder = image->byteOrder();
    for (const Exiv2::Exifdatum &datum : image->exifData()) {
        if (into.exif.findKey(Exiv2::ExifKey(datum.key())) == into.exif.end())
            into.exif.add(datum);
    }
    for (const Exiv2::Iptcdatum &datum : image->iptcData()) {
        if (into.iptc.findKey(Exiv2::IptcKey(datum.key())) == into.iptc.end())
            into.iptc.add(datum);
    }
    for (const Exiv2::Xmpdatum &datum : image->xmpData()) {
        if (into.xmp.findKey(Exiv2::XmpKey(datum.key())) == into.xmp.end())
            into.xmp.add(datum);
    }
}

// What exiv2 reads from the file itself, added to what the blobs gave. True
// when exiv2 does not know the format (the blobs are then all there is).
bool readFile(const QString &path, Collected &into)
{
    std::unique_ptr<Exiv2::Image> image;
    try {
        image.reset(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
    } catch (const std::exception &) {
        // Any failure to open counts as an unknown format, a missing file included. Past this
        // point the format is known, and a failure to parse is an error.
        return true;
    }
    try {
        image->readMetadata();
    } catch (const std::exception &) {
        return false;
    }
    collect(image.get(), into);
    return true;
}

bool isText(Exiv2::TypeId type)
{
    switch (type) {
    case Exiv2::asciiString:
    case Exiv2::string:
    case Exiv2::date:
    case Exiv2::time:
    case Exiv2::comment:
    case Exiv2::xmpText:
    case Exiv2::langAlt:
        return true;
    default:
        return false;
    }
}

// One number of a value; none for a fraction over zero or a value that is
// not finite.
std::optional<double> numberAt(const Exiv2::Value &value, long n)
{
    const Exiv2::TypeId type = value.typeId();
    double x = 0;
    if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
        const Exiv2::Rational r = value.toRational(n);
        if (r.second == 0)
            return std::nullopt;
        x = double(r.first) / double(r.second);
    } else {
        x = double(value.toFloat(n));
        // Integers are taken as long, since a float has only 24 bits of precision: 16777217 would
        // come out as 16777216.
        if (type != Exiv2::tiffFloat && type != Exiv2::tiffDouble)
            x = double(value.toLong(n));
    }
    if (!std::isfinite(x))
        return std::nullopt;
    return x;
}

QString textOf(const Exiv2::Value &value)
{
    std::string text;
    // toString() would put a charset or lang prefix before the text of the first two types, so
    // each is asked for its bare text.
    if (value.typeId() == Exiv2::comment)
        text = static_cast<const Exiv2::CommentValue &>(value).comment();
    else if (value.typeId() == Exiv2::langAlt)
        text = static_cast<const Exiv2::LangAltValue &>(value).toString(0);
    else
        text = value.toString();
    // ASCII values may carry their terminating NULs.
    const size_t end = text.find('\0');
    // Kept, the NULs would become characters of the QString, which does not end at one.
    if (end != std::string::npos)
        text.resize(end);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The value's bytes as stored, in the block's byte order.
QByteArray storedBytes(const Exiv2::Value &value, Exiv2::ByteOrder order)
{
    QByteArray raw(qsizetype(value.size()), Qt::Uninitialized);
    if (!raw.isEmpty())
        value.copy(reinterpret_cast<Exiv2::byte *>(raw.data()), order);
    return raw;
}

bool isVersionTag(const std::string &name)
{
    return name == "ExifVersion" || name == "FlashpixVersion" || name == "InteroperabilityVersion";
}

bool isCommentTag(const std::string &name)
{
    return name == "UserComment" || name == "GPSProcessingMethod" || name == "GPSAreaInformation";
}

// A value as the dictionary holds it: text, a number, a list of numbers, or
// the bytes of a block that is neither.
QVariant converted(const Exiv2::Value &value, const std::string &tagName,
                   Exiv2::ByteOrder order = Exiv2::invalidByteOrder)
{
    const Exiv2::TypeId type = value.typeId();
    const bool undefined = type == Exiv2::undefined || type == Exiv2::comment;
    if (order == Exiv2::invalidByteOrder)
        order = Exiv2::littleEndian;
    // The comment tags come before isText(), which also accepts the comment type and would bypass
    // commentText(). A character code that commentText() does not know leaves the raw bytes as the
    // value.
    if (undefined && isCommentTag(tagName)) {
        const QByteArray stored = storedBytes(value, order);
        if (const std::optional<QString> text = commentText(stored, order == Exiv2::bigEndian))
            return *text;
        return stored;
    }
    if (undefined && isVersionTag(tagName)) {
        const QByteArray stored = storedBytes(value, order);
        if (const std::optional<QVariantList> parts = versionParts(stored))
            return *parts;
        return stored;
    }
    if (isText(type))
        return textOf(value);
    if (type == Exiv2::xmpBag || type == Exiv2::xmpSeq || type == Exiv2::xmpAlt) {
        QVariantList items;
        for (long i = 0; i < value.count(); ++i)
            items << QString::fromStdString(value.toString(i));
        return items;
    }
    const long count = value.count();
    // A few bytes are numbers (scene type, file source, the order of the
    // components); more are a block of data.
    if (type == Exiv2::undefined && count > 4)
        return storedBytes(value, order);
    // ISO ratings are a list even with one entry.
    if (count == 1 && tagName != "ISOSpeedRatings") {
        // The invalid QVariant returned for an unreadable number makes put() leave the key out.
        if (const std::optional<double> x = numberAt(value, 0))
            return *x;
        return {};
    }
    // Unreadable entries are skipped, so the list can be shorter than the value and later
    // positions shift. At most the first 256 entries are looked at, which bounds the result for
    // long tables.
    QVariantList items;
    for (long i = 0; i < count && i < 256; ++i) {
        if (const std::optional<double> x = numberAt(value, i))
            items << *x;
    }
    return items;
}

// Degrees, minutes and seconds as decimal degrees; none unless all three read.
std::optional<double> degrees(const Exiv2::Value &value)
{
    if (value.count() < 1)
        return std::nullopt;
    // 48, 51 and 29.6 give 48 + 51/60 + 29.6/3600 = 48.858222. A value with fewer parts sums those
    // it has. No sign is set here: the hemisphere stays in the separate Ref entry.
    double total = 0;
    double unit = 1;
    for (long i = 0; i < std::min<long>(value.count(), 3); ++i) {
        const std::optional<double> part = numberAt(value, i);
        if (!part)
            return std::nullopt;
        total += *part / unit;
        unit *= 60;
    }
    return total;
}

// exiv2 splits one maker's tags over groups such as CanonCs or Nikon3, so the prefix decides.
// Apple is told by the camera's make instead, which works for a group without a listed prefix.
// Null when neither fits.
const char *makerDictionary(const std::string &group, const QString &make)
{
    auto starts = [&](const char *prefix) { return group.rfind(prefix, 0) == 0; };
    if (starts("Canon"))
        return Key::makerCanon;
    if (starts("Nikon"))
        return Key::makerNikon;
    if (starts("Minolta"))
        return Key::makerMinolta;
    if (starts("Fujifilm"))
        return Key::makerFuji;
    if (starts("Olympus"))
        return Key::makerOlympus;
    if (starts("Pentax"))
        return Key::makerPentax;
    if (make.trimmed().startsWith(u"Apple", Qt::CaseInsensitive))
        return Key::makerApple;
    return nullptr;
}

// Exif tags whose names differ in the dictionary.
QString exifName(const std::string &name)
{
    if (name == "FocalLengthIn35mmFilm")
        return QStringLiteral("FocalLenIn35mmFilm");
    if (name == "FlashpixVersion")
        return QStringLiteral("FlashPixVersion");
    if (name == "SubSecTimeOriginal")
        return QStringLiteral("SubsecTimeOriginal");
    if (name == "SubSecTimeDigitized")
        return QStringLiteral("SubsecTimeDigitized");
    if (name == "SubSecTime")
        return QStringLiteral("SubsecTime");
    return QString::fromStdString(name);
}

// Pointers and blocks of the first directory that are structure, not
// statements about the picture.
bool isStructureTag(const std::string &name)
{
    static const char *const names[] = {
        "ExifTag", "GPSTag", "XMLPacket", "IPTCNAA", "InterColorProfile", "ImageResources", "StripOffsets",
        "StripByteCounts", "TileOffsets", "TileByteCounts", "JPEGInterchangeFormat", "JPEGInterchangeFormatLength",
        // The picture's layout in a TIFF file.
        "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample", "SamplesPerPixel",
        "RowsPerStrip", "PlanarConfiguration", "Predictor", "SampleFormat", "ExtraSamples", "FillOrder", "ColorMap",
        "YCbCrCoefficients", "YCbCrSubSampling", "YCbCrPositioning", "ReferenceBlackWhite", "JPEGTables",
        "SMinSampleValue", "SMaxSampleValue", "MinSampleValue", "MaxSampleValue", "Threshholding", "CellWidth",
        "CellLength", "GrayResponseUnit", "GrayResponseCurve", "HalftoneHints", "InkSet", "T4Options", "T6Options",
        "SubIFDs", "JPEGProc"};
    for (const char *n : names) {
        if (name == n)
            return true;
    }
    return false;
}

// The first value for a key stays, so earlier tags win over repeats, and an invalid QVariant adds
// no key.
void put(QVariantMap &nested, const QString &key, const QVariant &value)
{
    if (value.isValid() && !nested.contains(key))
        nested.insert(key, value);
}

QString colorModel(int bands)
{
    switch (bands) {
    case 1:
    case 2:
        return QStringLiteral("Gray");
    case 4:
        return QStringLiteral("RGB");
    default:
        return QStringLiteral("RGB");
    }
}

// Works through EXIF, IPTC and XMP in that order, because XMP only supplies an orientation that
// EXIF did not. The groups are collected in maps of their own and nested into `top` at the end, so
// that empty ones leave no key.
Reading build(const ImageProperties &p, int bands, const Collected &data)
{
    Reading out;
    QVariantMap &top = out.properties;
    top.insert(Key::pixelWidth, double(p.pixelWidth));
    top.insert(Key::pixelHeight, double(p.pixelHeight));
    if (p.dpiWidth && std::isfinite(*p.dpiWidth) && *p.dpiWidth > 0)
        top.insert(Key::dpiWidth, *p.dpiWidth);
    if (p.dpiHeight && std::isfinite(*p.dpiHeight) && *p.dpiHeight > 0)
        top.insert(Key::dpiHeight, *p.dpiHeight);
    // fromBytes() passes 0 bands, as it decodes no pixels; the key is then left out.
    if (bands > 0)
        top.insert(Key::colorModel, colorModel(bands));
    if (!p.profileName.isEmpty())
        top.insert(Key::profileName, p.profileName);
    top.insert(Key::depth, double(p.bitsPerChannel));
    if (p.hasAlpha)
        top.insert(Key::hasAlpha, true);

    QVariantMap exif, tiff, gps, iptc, aux;
    QMap<QString, QVariantMap> makers;
    QString make;
    // Looked up before the loop, since makerDictionary() needs the make wherever that tag stands
    // in the list.
    if (const auto it = data.exif.findKey(Exiv2::ExifKey("Exif.Image.Make")); it != data.exif.end())
        make = textOf(it->value());
    std::optional<int> orientation;
    for (const Exiv2::Exifdatum &datum : data.exif) {
        const std::string group = datum.groupName();
        const std::string name = datum.tagName();
        if (group == "Image") {
            if (isStructureTag(name))
                continue;
            if (name == "Orientation" && datum.count() >= 1)
                orientation = int(datum.toLong(0));
            put(tiff, QString::fromStdString(name), converted(datum.value(), name, data.exifOrder));
        } else if (group == "Photo") {
            if (name == "MakerNote") {
                // The group is Photo here, which has no maker prefix, so only an Apple make gives
                // a dictionary. Other makers' blocks go into exif below.
                if (const char *key = makerDictionary(group, make)) {
                    QVariantMap &maker = makers[QString::fromLatin1(key)];
                    put(maker, QStringLiteral("MakerNote"), converted(datum.value(), name, data.exifOrder));
                    continue;
                }
            }
            if (name == "InteroperabilityTag")
                continue;
            put(exif, exifName(name), converted(datum.value(), name, data.exifOrder));
        } else if (group == "GPSInfo") {
            QString key = QString::fromStdString(name);
            if (key.startsWith(u"GPS"))
                key = key.mid(3);
            if (key == u"VersionID")
                key = QStringLiteral("Version");
            if (key == u"Latitude" || key == u"Longitude" || key == u"DestLatitude" || key == u"DestLongitude") {
                // A coordinate that cannot be read is left out rather than stored as a list of
                // parts.
                if (const std::optional<double> d = degrees(datum.value()))
                    put(gps, key, *d);
                continue;
            }
            // converted() gets the full tag name, as isCommentTag() looks for GPSProcessingMethod
            // and not for the shortened key.
            put(gps, key, converted(datum.value(), name, data.exifOrder));
        } else if (Exiv2::ExifTags::isMakerGroup(group)) {
            const char *key = makerDictionary(group, make);
            // A maker without a dictionary leaves just its group name under MakerNote, unless exif
            // has that key already.
            if (key)
                put(makers[QString::fromLatin1(key)], QString::fromStdString(name),
                    converted(datum.value(), name, data.exifOrder));
            else
                put(exif, QStringLiteral("MakerNote"), QString::fromStdString(group));
        }
        // Thumbnail and interoperability directories are left out.
    }
    for (const Exiv2::Iptcdatum &datum : data.iptc) {
        const QString key = QString::fromStdString(datum.tagName());
        const QVariant value = QString::fromStdString(datum.toString()).remove(QChar(0));
        // IPTC repeats a tag for each further value. One value stays a string, the second turns it
        // into a list and later ones are appended: a, then [a, b], then [a, b, c].
        if (const auto it = iptc.find(key); it != iptc.end()) {
            QVariantList list = it->typeId() == QMetaType::QVariantList ? it->toList() : QVariantList{*it};
            list << value;
            *it = list;
        } else {
            iptc.insert(key, value);
        }
    }
    for (const Exiv2::Xmpdatum &datum : data.xmp) {
        const QString prefix = QString::fromStdString(datum.groupName());
        QString name = QString::fromStdString(datum.tagName());
        // Members of structures and arrays ("Flash/exif:Fired") belong to their top-level property.
        if (const qsizetype cut = name.indexOf(u'/'); cut >= 0)
            name.truncate(cut);
        // subject[2] counts as subject. Several members of one property thus give a single XmpTag.
        if (const qsizetype cut = name.indexOf(u'['); cut >= 0)
            name.truncate(cut);
        const XmpTag tag{prefix, name};
        if (!out.xmpTags.contains(tag))
            out.xmpTags << tag;
        if (prefix == u"aux") {
            const QString key = name == u"Lens" ? QStringLiteral("LensModel") : name;
            put(aux, key, converted(datum.value(), datum.tagName()));
        }
        // EXIF has the first say; this counts only when it stated no orientation.
        if (prefix == u"tiff" && name == u"Orientation" && !orientation && datum.count() >= 1)
            orientation = int(datum.toLong(0));
    }
    // A stated value outside 1 to 8 gives way to the one in p. Stated 6 gives 6, stated 9 with p
    // at 1 gives 1, and nothing stated with p at 1 gives no key.
    if (orientation || p.orientation != 1)
        top.insert(Key::orientation,
                   double(orientation && *orientation >= 1 && *orientation <= 8 ? *orientation : p.orientation));
    auto nest = [&](const char *key, const QVariantMap &map) {
        if (!map.isEmpty())
            top.insert(QString::fromLatin1(key), map);
    };
    nest(Key::exif, exif);
    nest(Key::tiff, tiff);
    nest(Key::gps, gps);
    nest(Key::iptc, iptc);
    nest(Key::exifAux, aux);
    for (auto it = makers.cbegin(); it != makers.cend(); ++it) {
        // makers[] creates a map before put() decides whether to fill it, so one may be empty.
        if (!it->isEmpty())
            top.insert(it.key(), *it);
    }
    return out;
}

} // namespace

// The first 8 bytes name the character code and the rest is the text. Shorter input matches no
// code and gives none, as does a code not listed here, such as JIS.
std::optional<QString> commentText(const QByteArray &stored, bool bigEndian)
{
    static const QByteArray ascii("ASCII\0\0\0", 8);
    static const QByteArray unicode("UNICODE\0", 8);
    static const QByteArray undefinedCode(8, '\0');
    const QByteArray code = stored.left(8);
    QByteArray body = stored.mid(8);
    QString text;
    if (code == unicode) {
        // UCS-2 in the block's byte order, unless a byte-order mark says otherwise.
        bool big = bigEndian;
        if (body.startsWith("\xFE\xFF") || body.startsWith("\xFF\xFE")) {
            big = body.startsWith("\xFE\xFF");
            body = body.mid(2);
        }
        // Half a unit at the end is dropped: 7 bytes become 6.
        body.truncate(body.size() & ~qsizetype(1));
        QStringDecoder decode(big ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                              QStringConverter::Flag::Stateless);
        text = decode(body);
    } else if (code == ascii || code == undefinedCode) {
        // ASCII, and text of an undefined code read as UTF-8 where it is.
        QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = decode(body);
        // Bytes that are not valid UTF-8 are read again as Latin-1, where each byte is one
        // character: a lone 0xE9 gives é.
        if (decode.hasError())
            text = QString::fromLatin1(body);
    } else {
        return std::nullopt;
    }
    // Cameras pad the field with NULs or spaces.
    const qsizetype end = text.indexOf(QChar(0));
    if (end >= 0)
        text.truncate(end);
    return text.trimmed();
}

// Takes exactly four ASCII digits. For anything else converted() keeps the stored bytes.
std::optional<QVariantList> versionParts(const QByteArray &stored)
{
    if (stored.size() != 4)
        return std::nullopt;
    int digits[4];
    for (int i = 0; i < 4; ++i) {
        if (stored[i] < '0' || stored[i] > '9')
            return std::nullopt;
        digits[i] = stored[i] - '0';
    }
    // "0232" is 2.3.2 and "0100" is 1.0: the major number of two digits,
    // the minor one, the last only when it is not 0.
    QVariantList parts{double(digits[0] * 10 + digits[1]), double(digits[2])};
    if (digits[3] != 0)
        parts << double(digits[3]);
    return parts;
}

// Works from the blobs alone and opens no file, so a tag that is not in them is missing.
std::optional<Reading> fromMetadata(const ImageProperties &properties, int bands)
{
    startExiv2();
    Collected data;
    if (!decodeBlobs(properties.metadata, data))
        return std::nullopt;
    return build(properties, bands, data);
}

// The results of both readers are ignored: a map comes back even from damaged metadata, with
// whatever they filled in before failing.
QVariantMap of(const EditableImage &image)
{
    startExiv2();
    Collected data;
    decodeBlobs(image.properties.metadata, data);
    if (!image.path.isEmpty())
        readFile(image.path, data);
    return build(image.properties, image.pixels.isNull() ? 3 : image.pixels.bands(), data).properties;
}

// Loads the header for the properties and blobs, then reads the file again through exiv2. A format
// exiv2 does not know passes with the blobs alone; damage in either source gives none.
std::optional<Reading> read(const QString &path)
{
    startExiv2();
    EditableImage header;
    try {
        header = EditableImage::load(path, EditableImage::Access::header);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    Collected data;
    if (!decodeBlobs(header.properties.metadata, data) || !readFile(path, data))
        return std::nullopt;
    return build(header.properties, header.pixels.isNull() ? 3 : header.pixels.bands(), data);
}

// exiv2 is the only source here: apart from the pixel size, the properties keep their defaults.
std::optional<Reading> fromBytes(const QByteArray &file)
{
    startExiv2();
    Collected data;
    ImageProperties header;
    try {
        // The bytes are read in place, not copied.
        const std::unique_ptr<Exiv2::Image> image(
            Exiv2::ImageFactory::open(bytesOf(file), long(file.size())).release());
        if (!image)
            return std::nullopt;
        // The pixel size is filled in by this call, so it is read afterwards. The image points
        // into `file` and must end before those bytes do; collect() copies the tags out.
        image->readMetadata();
        collect(image.get(), data);
        header.pixelWidth = image->pixelWidth();
        header.pixelHeight = image->pixelHeight();
    } catch (const std::exception &) {
        return std::nullopt;
    }
    return build(header, 0, data);
}

// The strict counterpart of of(): the same two sources, but damage in either gives none.
std::optional<Reading> read(const EditableImage &image)
{
    startExiv2();
    Collected data;
    if (!decodeBlobs(image.properties.metadata, data) || !readFile(image.path, data))
        return std::nullopt;
    return build(image.properties, image.pixels.isNull() ? 3 : image.pixels.bands(), data);
}

} // namespace tovi::ImagePropertyDictionary
