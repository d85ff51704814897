// The metadata reader: sections, labels and value formats from a property
// dictionary, and the dictionary exiv2 and libvips make of a real file.

#include "Image/MetadataReader.h"
#include "Image/EditableImage.h"
#include "Image/ImagePropertyDictionary.h"

#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Wraps the values as one inner map under a named key, the shape in which groups such as {Exif}
// and {GPS} reach the reader.
QVariantMap nested(const char *key, const QVariantMap &values)
{
    return {{QString::fromLatin1(key), values}};
}

// The value of the row `label` in section `title`; empty when there is none.
QString row(const QList<MetadataSection> &sections, const QString &title, const QString &label)
{
    for (const MetadataSection &section : sections) {
        if (section.title != title)
            continue;
        for (const MetadataField &field : section.fields) {
            if (field.label == label)
                return field.value;
        }
    }
    // A missing section, a missing row and a row with an empty value look alike to the caller, so
    // an empty result shows that nothing is displayed, not which of the three happened.
    return {};
}

// Keeps the display order, so comparing the whole list checks which rows exist and how they are
// ordered. A missing section gives an empty list.
QStringList labels(const QList<MetadataSection> &sections, const QString &title)
{
    QStringList out;
    for (const MetadataSection &section : sections) {
        if (section.title == title) {
            for (const MetadataField &field : section.fields)
                out << field.label;
        }
    }
    return out;
}

} // namespace

TEST(MetadataReader, NothingReadableGivesNoSectionsAndTheFileNameAlone)
{
    // Three inputs that leave nothing to show: no properties, a {JFIF} group whose contents are
    // left out, and a text that is blank once its spaces and line break are trimmed.
    for (const QVariantMap &properties :
         {QVariantMap(), QVariantMap{{QStringLiteral("{JFIF}"), QVariantMap{{QStringLiteral("X"), 1.0}}}},
          nested("{Exif}", {{QStringLiteral("Blank"), QStringLiteral(" \n ")}})}) {
        const QList<MetadataSection> sections = MetadataReader::sections(properties);
        EXPECT_TRUE(sections.isEmpty());
        EXPECT_EQ(MetadataReader::plainText(sections, QStringLiteral("a.jpg")), u"a.jpg"_qs);
    }
}

TEST(MetadataReader, FormatsEachValueAsItsRowSays)
{
    struct Case
    {
        const char *dictionary;
        const char *key;
        QVariant value;
        QString title;
        QString label;
        QString shown;
    };
    // Shutter times under a second become a rounded reciprocal: 1 / 0.008 is 125, and 1 / 0.3 is
    // 3.33, shown as 1/3. From 1 s up they stay decimal, and 0 is not divided. A positive bias
    // gets a plus sign, zero gets none. Flash goes by the lowest bit, clear in 16 and set in 25.
    // Altitude rounds to whole metres, and -0.4 becomes 0 without a minus sign. Latitude without a
    // hemisphere letter keeps the space after the degree sign.
    const Case cases[] = {
        {"{Exif}", "ExposureTime", 0.008, "Exposure", "Shutter", "1/125 s"},
        {"{Exif}", "ExposureTime", 0.3, "Exposure", "Shutter", "1/3 s"},
        {"{Exif}", "ExposureTime", 1.0, "Exposure", "Shutter", "1 s"},
        {"{Exif}", "ExposureTime", 2.5, "Exposure", "Shutter", "2.5 s"},
        {"{Exif}", "ExposureTime", 0.0, "Exposure", "Shutter", "0 s"},
        {"{Exif}", "ExposureBiasValue", 0.333333, "Exposure", "Exposure Bias", "+0.3333 EV"},
        {"{Exif}", "ExposureBiasValue", 0.0, "Exposure", "Exposure Bias", "0 EV"},
        {"{Exif}", "ExposureBiasValue", -2.0, "Exposure", "Exposure Bias", "-2 EV"},
        {"{Exif}", "FNumber", 2.8, "Exposure", "Aperture", "f/2.8"},
        {"{Exif}", "FocalLength", 26.0, "Exposure", "Focal Length", "26 mm"},
        {"{Exif}", "FocalLenIn35mmFilm", 6.86, "Exposure", "35 mm Equivalent", "6.86 mm"},
        {"{Exif}", "Flash", 16.0, "Exposure", "Flash", "Did not fire"},
        {"{Exif}", "Flash", 25.0, "Exposure", "Flash", "Fired"},
        {"{Exif}", "WhiteBalance", 1.0, "Exposure", "White Balance", "Manual"},
        {"{Exif}", "WhiteBalance", 0.0, "Exposure", "White Balance", "Auto"},
        {"{Exif}", "ISOSpeedRatings", QVariantList{200.0, 400.0}, "Exposure", "ISO", "200"},
        {"{Exif}", "DateTimeOriginal", u"2024-03-05"_qs, "Dates", "Taken", "2024-03-05"},
        {"{GPS}", "Altitude", 35.5, "Location", "Altitude", "36 m"},
        {"{GPS}", "Altitude", -0.4, "Location", "Altitude", "0 m"},
        {"{GPS}", "Latitude", 48.85837, "Location", "Latitude", "48.858370° "},
        {"{TIFF}", "Make", u"  Canon \n"_qs, "Camera", "Make", "Canon"},
    };
    for (const Case &c : cases) {
        // Several cases share a key, so the expected text is added to tell them apart.
        SCOPED_TRACE(std::string(c.key) + " " + c.shown.toStdString());
        const auto sections = MetadataReader::sections(nested(c.dictionary, {{QString::fromLatin1(c.key), c.value}}));
        EXPECT_EQ(row(sections, c.title, c.label), c.shown);
    }
}

TEST(MetadataReader, ImageRowsComeFromTheTopLevel)
{
    // The two resolutions differ so that the single Resolution row shows which one it uses: 72 is
    // the width's.
    const QVariantMap full{{u"PixelWidth"_qs, 4032.0},
                           {u"PixelHeight"_qs, 3024.0},
                           {u"DPIWidth"_qs, 72.0},
                           {u"DPIHeight"_qs, 96.0},
                           {u"Depth"_qs, 8.0},
                           {u"Orientation"_qs, 6.0},
                           {u"ColorModel"_qs, u"RGB"_qs},
                           {u"ProfileName"_qs, u"Display P3"_qs},
                           {u"HasAlpha"_qs, true}};
    const auto sections = MetadataReader::sections(full);
    EXPECT_EQ(row(sections, u"Image"_qs, u"Dimensions"_qs), u"4032 × 3024"_qs);
    EXPECT_EQ(row(sections, u"Image"_qs, u"Resolution"_qs), u"72 dpi"_qs);
    EXPECT_EQ(row(sections, u"Image"_qs, u"Orientation"_qs), u"Rotated 90° right"_qs);
    // A QVariantMap iterates in key order, which would put ColorModel before PixelWidth.
    // Dimensions comes first here, so the rows follow an order of the reader's own.
    EXPECT_EQ(labels(sections, u"Image"_qs), (QStringList{u"Dimensions"_qs, u"Resolution"_qs, u"Colour Model"_qs,
                                                          u"Colour Profile"_qs, u"Bit Depth"_qs, u"Orientation"_qs}));
    // The top level's own keys never reach Other; other top-level values do.
    EXPECT_EQ(labels(sections, u"Other"_qs), QStringList{u"Has Alpha"_qs});

    // One side alone makes no Dimensions row.
    EXPECT_TRUE(labels(MetadataReader::sections({{u"PixelWidth"_qs, 10.0}}), u"Image"_qs).isEmpty());
    // A number held as text is converted, so "10" and 5.0 still make up a size.
    EXPECT_EQ(row(MetadataReader::sections({{u"PixelWidth"_qs, u"10"_qs}, {u"PixelHeight"_qs, 5.0}}), u"Image"_qs,
                  u"Dimensions"_qs),
              u"10 × 5"_qs);
    // EXIF defines orientations 1 to 8. A whole number beyond them has no wording and is shown as
    // it is.
    EXPECT_EQ(row(MetadataReader::sections({{u"Orientation"_qs, 9.0}}), u"Image"_qs, u"Orientation"_qs), u"9"_qs);
}

TEST(MetadataReader, OtherListsWhatTheFixedRowsDidNotTake)
{
    // Lens from Exif: the auxiliary lens is listed in Other; ISO as a plain
    // number shows nowhere (taken, but not a list).
    QVariantMap properties{
        {u"{Exif}"_qs, QVariantMap{{u"LensModel"_qs, u"Exif lens"_qs},
                                   {u"ISOSpeedRatings"_qs, 100.0},
                                   {u"SceneType"_qs, QVariantList{2.0, 3.0, 2.0}}}},
        {u"{ExifAux}"_qs, QVariantMap{{u"LensModel"_qs, u"Aux lens"_qs}}},
        {u"{TIFF}"_qs, QVariantMap{{u"Orientation"_qs, 6.0}, {u"Artist"_qs, u"Ann"_qs}}},
        {u"{IPTC}"_qs, QVariantMap{{u"Keywords"_qs, QVariantList{u"a"_qs, u"b"_qs}}}},
    };
    auto sections = MetadataReader::sections(properties);
    EXPECT_EQ(row(sections, u"Camera"_qs, u"Lens"_qs), u"Exif lens"_qs);
    EXPECT_TRUE(row(sections, u"Exposure"_qs, u"ISO"_qs).isEmpty());
    // The map would give {ExifAux} before {Exif}, since 'A' sorts before '}', and {IPTC} before
    // {TIFF}. The expected order differs from both, so it is the reader's. The TIFF orientation
    // stays out of Other too, even though no Image row shows it here.
    EXPECT_EQ(labels(sections, u"Other"_qs),
              (QStringList{u"Scene Type"_qs, u"Lens Model"_qs, u"Artist"_qs, u"Keywords"_qs}));
    // List items are joined in stored order and the repeated 2 is kept.
    EXPECT_EQ(row(sections, u"Other"_qs, u"Scene Type"_qs), u"2, 3, 2"_qs);
    EXPECT_EQ(row(sections, u"Other"_qs, u"Lens Model"_qs), u"Aux lens"_qs);
    EXPECT_EQ(row(sections, u"Other"_qs, u"Keywords"_qs), u"a, b"_qs);

    // Without an Exif lens the auxiliary one is the Lens and is not repeated.
    properties[u"{Exif}"_qs] = QVariantMap{};
    sections = MetadataReader::sections(properties);
    EXPECT_EQ(row(sections, u"Camera"_qs, u"Lens"_qs), u"Aux lens"_qs);
    EXPECT_FALSE(labels(sections, u"Other"_qs).contains(u"Lens Model"_qs));

    // A space goes between a lowercase letter and the capital after it. Runs of capitals stay
    // joined, hence ISOSpeed and FNumber, digits do not start a new word, hence In35mm, and the
    // braces of a dictionary name are dropped.
    EXPECT_EQ(MetadataReader::humanize(u"ExposureTime"_qs), u"Exposure Time"_qs);
    EXPECT_EQ(MetadataReader::humanize(u"FocalLenIn35mmFilm"_qs), u"Focal Len In35mm Film"_qs);
    EXPECT_EQ(MetadataReader::humanize(u"ISOSpeedRatings"_qs), u"ISOSpeed Ratings"_qs);
    EXPECT_EQ(MetadataReader::humanize(u"{MakerApple}"_qs), u"Maker Apple"_qs);
    EXPECT_EQ(MetadataReader::humanize(u"FNumber"_qs), u"FNumber"_qs);
}

TEST(MetadataReader, NumbersThatCannotBeWholeNeverReachACast)
{
    // In C++, converting NaN or a double outside the target's range to an integer is undefined
    // behaviour, so the range has to be checked before the cast. These two values cover both
    // cases.
    const double huge = 1e300;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The exposure time meets the same limit one step later: 1e-300 is a valid positive double,
    // but its reciprocal of 1e300 is too large for a whole denominator.
    const auto sections =
        MetadataReader::sections({{u"Orientation"_qs, huge},
                                  {u"{Exif}"_qs, QVariantMap{{u"ExposureTime"_qs, 1e-300}, {u"Flash"_qs, nan}}},
                                  {u"{GPS}"_qs, QVariantMap{{u"Altitude"_qs, huge}, {u"Latitude"_qs, nan}}}});
    EXPECT_TRUE(row(sections, u"Image"_qs, u"Orientation"_qs).isEmpty());
    EXPECT_TRUE(row(sections, u"Location"_qs, u"Altitude"_qs).isEmpty());
    EXPECT_TRUE(row(sections, u"Exposure"_qs, u"Flash"_qs).isEmpty());
    // Unlike the rows above, the shutter must still show something; its exact text is left open.
    EXPECT_FALSE(row(sections, u"Exposure"_qs, u"Shutter"_qs).isEmpty());
}

TEST(MetadataReader, PlainTextListsSectionsUnderTheFileName)
{
    // Built by hand, so the test pins the text layout without depending on what sections()
    // produces.
    const QList<MetadataSection> sections{
        {u"Camera"_qs, {{u"Make"_qs, u"Canon"_qs}, {u"Model"_qs, u"R5"_qs}}},
        {u"Image"_qs, {{u"Dimensions"_qs, u"4 × 3"_qs}}},
    };
    EXPECT_EQ(MetadataReader::plainText(sections, u"p.jpg"_qs),
              u"p.jpg\n\nCamera\n  Make: Canon\n  Model: R5\n\nImage\n  Dimensions: 4 × 3"_qs);
}

// A phone-like picture: camera, exposure, date, position, orientation 6,
// IPTC and XMP, read through the dictionary that exiv2 and libvips make.
TEST(MetadataReader, ReadsAPhoneLikePhoto)
{
    TempDir dir;
    const QString path = halves(dir, u"phone.jpg"_qs, 60, 40);
    // A # after the tag name makes exiftool take the value as the raw number, so 6 and 16 are
    // stored as such instead of being looked up as descriptions.
    exiftool({u"-Orientation#=6"_qs, u"-Make=Apple"_qs, u"-Model=iPhone 15"_qs, u"-LensModel=Back Camera"_qs,
              u"-ExposureTime=0.008"_qs, u"-FNumber=1.8"_qs, u"-ISO=125"_qs, u"-EXIF:Flash#=16"_qs,
              u"-DateTimeOriginal=2024:03:05 14:31:00"_qs, u"-GPSLatitude=48.85837"_qs, u"-GPSLatitudeRef=N"_qs,
              u"-GPSLongitude=2.294481"_qs, u"-GPSLongitudeRef=E"_qs, u"-GPSAltitude=35.5"_qs,
              u"-IPTC:Keywords=tower"_qs, u"-XMP-dc:Creator=Someone"_qs, path});
    const EditableImage image = EditableImage::load(path);
    const QVariantMap properties = ImagePropertyDictionary::of(image);
    EXPECT_TRUE(MetadataReader::hasLocation(properties));
    EXPECT_TRUE(MetadataReader::hasCameraInfo(properties));
    const auto sections = MetadataReader::sections(properties);
    EXPECT_EQ(row(sections, u"Camera"_qs, u"Make"_qs), u"Apple"_qs);
    EXPECT_EQ(row(sections, u"Camera"_qs, u"Lens"_qs), u"Back Camera"_qs);
    // A plain number would leave this row empty, as the test of Other shows, so the dictionary has
    // to hand the ISO over as a list.
    EXPECT_EQ(row(sections, u"Exposure"_qs, u"ISO"_qs), u"125"_qs);
    EXPECT_EQ(row(sections, u"Exposure"_qs, u"Shutter"_qs), u"1/125 s"_qs);
    EXPECT_EQ(row(sections, u"Exposure"_qs, u"Aperture"_qs), u"f/1.8"_qs);
    EXPECT_EQ(row(sections, u"Exposure"_qs, u"Flash"_qs), u"Did not fire"_qs);
    EXPECT_EQ(row(sections, u"Location"_qs, u"Latitude"_qs), u"48.858370° N"_qs);
    EXPECT_EQ(row(sections, u"Location"_qs, u"Longitude"_qs), u"2.294481° E"_qs);
    EXPECT_EQ(row(sections, u"Location"_qs, u"Altitude"_qs), u"36 m"_qs);
    // The size is that of the stored pixels: orientation 6 turns the picture by 90°, yet the row
    // does not swap to 40 × 60.
    EXPECT_EQ(row(sections, u"Image"_qs, u"Dimensions"_qs), u"60 × 40"_qs);
    EXPECT_EQ(row(sections, u"Image"_qs, u"Orientation"_qs), u"Rotated 90° right"_qs);
    // The wording of a date depends on the locale, so the time is formatted with the same locale
    // and of the date only the year is looked for.
    const QDateTime taken(QDate(2024, 3, 5), QTime(14, 31));
    const QString shown = row(sections, u"Dates"_qs, u"Taken"_qs);
    EXPECT_TRUE(shown.contains(QLocale().toString(taken.time(), QLocale::ShortFormat))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"2024"_qs)) << shown.toStdString();
    EXPECT_EQ(row(sections, u"Other"_qs, u"Keywords"_qs), u"tower"_qs);

    // A plain picture has no camera and no place.
    const QString plain = halves(dir, u"plain.png"_qs, 8, 8);
    const QVariantMap none = ImagePropertyDictionary::of(EditableImage::load(plain));
    EXPECT_FALSE(MetadataReader::hasLocation(none));
    EXPECT_FALSE(MetadataReader::hasCameraInfo(none));
}

// Values of EXIF's undefined type: versions as their parts, comments as their
// text in their character code and the file's byte order, other blocks of
// data by their size.
TEST(MetadataReader, UndefinedExifValuesReadAsVersionsTextOrSize)
{
    struct Case
    {
        const char *order;
        const char *comment;
    };
    // Each byte order is tried with plain ASCII and with text beyond it, because the order matters
    // for two-byte characters and not for ASCII.
    const Case cases[] = {
        {"II", "Tour Eiffel at dusk"}, {"MM", "Tour Eiffel at dusk"}, {"II", "Café – 東京"}, {"MM", "Café – 東京"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.order) + " " + c.comment);
        TempDir dir;
        const QString path = halves(dir, u"photo.jpg"_qs, 60, 40);
        const QString comment = QString::fromUtf8(c.comment);
        // Without -overwrite_original exiftool would leave a backup of the picture beside it.
        exiftool({u"-ExifByteOrder="_qs + QString::fromLatin1(c.order), u"-Make=Canon"_qs, u"-ExifVersion=0232"_qs,
                  u"-FlashpixVersion=0100"_qs, u"-UserComment="_qs + comment, u"-overwrite_original"_qs, path});
        // exiftool stores non-ASCII text as UNICODE, ASCII as ASCII.
        const QVariantMap properties = ImagePropertyDictionary::of(EditableImage::load(path));
        const QVariantMap exif = properties.value(u"{Exif}"_qs).toMap();
        EXPECT_EQ(exif.value(u"ExifVersion"_qs), QVariant(QVariantList{2.0, 3.0, 2.0}));
        EXPECT_EQ(exif.value(u"FlashPixVersion"_qs), QVariant(QVariantList{1.0, 0.0}));
        EXPECT_EQ(exif.value(u"UserComment"_qs), QVariant(comment));
        const auto sections = MetadataReader::sections(properties);
        EXPECT_EQ(row(sections, u"Other"_qs, u"Exif Version"_qs), u"2, 3, 2"_qs);
        EXPECT_EQ(row(sections, u"Other"_qs, u"User Comment"_qs), comment);
    }

    using ImagePropertyDictionary::commentText;
    // The length is passed because the code contains zero bytes: without it QByteArray would stop
    // at the first one and the prefix would be shorter than eight bytes.
    const QByteArray ascii("ASCII\0\0\0", 8);
    const QByteArray unicode("UNICODE\0", 8);
    const QByteArray undefinedCode(8, '\0');
    EXPECT_EQ(commentText(ascii + "Hello\0\0\0  ", false), u"Hello"_qs);
    // A known code followed by blanks is a readable comment with no text, so the result is an
    // empty string and not nullopt.
    EXPECT_EQ(commentText(ascii + QByteArray(24, ' '), false), QString());
    // The flag stands for big-endian order: false expects 'H' before its zero byte, true expects
    // the zero byte first.
    EXPECT_EQ(commentText(unicode + QByteArray("H\0i\0", 4), false), u"Hi"_qs);
    EXPECT_EQ(commentText(unicode + QByteArray("\0H\0i", 4), true), u"Hi"_qs);
    // A byte-order mark tells over the block's order; an odd last byte goes.
    EXPECT_EQ(commentText(unicode + QByteArray("\xFE\xFF\0H\0i\0", 7), false), u"Hi"_qs);
    // With no code named, the bytes are read as UTF-8 if they are valid, and C3 A9 is é.
    EXPECT_EQ(commentText(undefinedCode + "caf\xC3\xA9", false), u"café"_qs);
    // A lone E9 is not valid UTF-8, so the text is read as Latin-1, where that byte is é.
    EXPECT_EQ(commentText(undefinedCode + "caf\xE9", false), u"café"_qs);
    EXPECT_EQ(commentText(QByteArray("JIS\0\0\0\0\0", 8) + "\x30\x21", false), std::nullopt);
    // Too short to hold the eight-byte code.
    EXPECT_EQ(commentText("ASC", false), std::nullopt);

    using ImagePropertyDictionary::versionParts;
    // The first two digits form one number and the last two count singly. A final zero is dropped,
    // but the second part stays: 0232 gives 2, 3, 2, 0230 gives 2, 3, and 0100 gives 1, 0.
    EXPECT_EQ(versionParts("0232"), QVariantList({2.0, 3.0, 2.0}));
    EXPECT_EQ(versionParts("0230"), QVariantList({2.0, 3.0}));
    EXPECT_EQ(versionParts("0100"), QVariantList({1.0, 0.0}));
    EXPECT_EQ(versionParts("1000"), QVariantList({10.0, 0.0}));
    // Four digits are required, so a space among them or a fifth character gives no version.
    EXPECT_EQ(versionParts("02 3"), std::nullopt);
    EXPECT_EQ(versionParts("02321"), std::nullopt);

    // A block of data of no known form shows its size.
    const QVariantMap properties{{u"{Exif}"_qs, QVariantMap{{u"DeviceSettingDescription"_qs, QByteArray(40, 'x')}}}};
    EXPECT_EQ(row(MetadataReader::sections(properties), u"Other"_qs, u"Device Setting Description"_qs),
              QLocale().formattedDataSize(40, 1, QLocale::DataSizeSIFormat));
}
