/*
 * Picks known entries out of a picture's nested property maps, formats each as optional text and
 * gathers them into titled rows, with a catch-all group at the end. sections() drives it: it reads
 * each fixed entry through a local Taker, which notes the key, and the last group then lists what
 * was not noted, so every fixed read has to come before that pass. A value that cannot be read
 * becomes an absent optional, and fields() drops such rows, so the formatters need no error path.
 * Nothing is kept between calls.
 */
#include "Image/MetadataReader.h"

#include "Foundation/Localized.h"
#include "Image/ImagePropertyDictionary.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tovi::MetadataReader {

namespace Key = ImagePropertyDictionary::Key;

namespace {

// Whole numbers for display; values beyond 64 bits or not finite are refused.
std::optional<qint64> whole(double x, bool roundHalfAway)
{
    // NaN would pass the range test below, since both its comparisons are false for NaN, and the
    // cast to qint64 would then be undefined.
    if (!std::isfinite(x))
        return std::nullopt;
    // Measured quantities are rounded, so 35.6 gives 36; codes and bit fields such as orientation
    // and flash are truncated instead.
    const double r = roundHalfAway ? std::round(x) : std::trunc(x);
    // The limits lie just inside qint64's own, about ±9.223e18, so the cast below cannot overflow.
    if (r < -9.2e18 || r > 9.2e18)
        return std::nullopt;
    return qint64(r);
}

// A missing key and a value of another type both give an empty map, so callers can look up keys
// without checking first.
QVariantMap dictionary(const QVariantMap &properties, const char *key)
{
    const QVariant value = properties.value(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// Goes by the stored type, not by what QVariant could convert: a string "50" is not a number here
// and stays text. A Bool counts, so true is shown as 1.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Calls itself for lists, so a nested list is flattened into the same comma-separated line. Types
// not handled here, maps among them, give none.
std::optional<QString> text(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed();
    if (isNumber(value))
        return trimmed(value.toDouble());
    // A block of data is shown by its size.
    if (value.typeId() == QMetaType::QByteArray)
        return QLocale().formattedDataSize(value.toByteArray().size(), 1, QLocale::DataSizeSIFormat);
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant &item : value.toList()) {
            // An unreadable item is left out without spoiling the rest: the numbers 8, 8, 8 with a
            // map among them still give "8, 8, 8".
            if (const std::optional<QString> part = text(item))
                parts << *part;
        }
        if (parts.isEmpty())
            return std::nullopt;
        return parts.join(QStringLiteral(", "));
    }
    return std::nullopt;
}

std::optional<double> number(const QVariant &value)
{
    if (!isNumber(value))
        return std::nullopt;
    return value.toDouble();
}

// Text that does not match the EXIF pattern, or names an impossible date, is returned as stored,
// so the reader still sees it. Only a value that is not a string gives none.
std::optional<QString> date(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString stored = value.toString();
    const QDateTime parsed = QDateTime::fromString(stored, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!parsed.isValid())
        return stored;
    // The abbreviated date (the long form's month shortened, without the
    // weekday) and the short time of the current locale.
    const QLocale locale;
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes together with its comma and spaces: "dddd, MMMM d, yyyy" becomes "MMMM d,
    // yyyy", and the next step makes that "MMM d, yyyy".
    dateFormat.remove(QRegularExpression(QStringLiteral("dddd[,]?\\s*")));
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(parsed.date(), dateFormat.trimmed()) + QStringLiteral(", ")
           + locale.toString(parsed.time(), QLocale::ShortFormat);
}

// The texts follow the EXIF codes 1 to 8. A code outside them is shown as its number rather than
// dropped.
QString orientationName(qint64 n)
{
    switch (n) {
    case 1:
        return tr("Normal");
    case 2:
        return tr("Mirrored");
    case 3:
        return tr("Rotated 180°");
    case 4:
        return tr("Mirrored vertically");
    case 5:
        return tr("Mirrored, rotated 90° left");
    case 6:
        return tr("Rotated 90° right");
    case 7:
        return tr("Mirrored, rotated 90° right");
    case 8:
        return tr("Rotated 90° left");
    default:
        return QString::number(n);
    }
}

// A label with its formatted value; an absent or empty value means that the row is not shown.
struct Row
{
    QString label;
    std::optional<QString> value;
};

QList<MetadataField> fields(const QList<Row> &rows)
{
    QList<MetadataField> out;
    for (const Row &row : rows) {
        if (row.value && !row.value->isEmpty())
            out.append({row.label, *row.value});
    }
    return out;
}

// Reads nested values and records which keys the fixed sections took.
class Taker
{
public:
    // Notes the key even when it is absent or its value later proves unreadable, so a taken entry
    // never turns up under Other. Keys are noted per dictionary, so one name in two dictionaries
    // is tracked separately.
    QVariant take(const char *key, const QVariantMap &from, const char *dictionaryKey)
    {
        m_taken[QString::fromLatin1(dictionaryKey)].insert(QString::fromLatin1(key));
        return from.value(QString::fromLatin1(key));
    }
    bool taken(const char *dictionaryKey, const QString &key) const
    {
        return m_taken.value(QString::fromLatin1(dictionaryKey)).contains(key);
    }

private:
    QHash<QString, QSet<QString>> m_taken;
};

// Carries an absent number through as an absent row. `format` is a plain function pointer, so a
// lambda passed here cannot capture anything.
std::optional<QString> mapped(const std::optional<double> &x, QString (*format)(double))
{
    if (!x)
        return std::nullopt;
    return format(*x);
}

// Six decimals, then the hemisphere letter as stored: 48.8583701 with "N" gives "48.858370° N".
// NaN and infinity are refused here because asprintf would print them as words.
std::optional<QString> coordinate(const QVariant &value, const QVariant &reference)
{
    const std::optional<double> x = number(value);
    if (!x || !std::isfinite(*x))
        return std::nullopt;
    return QString::asprintf("%.6f° ", *x) + text(reference).value_or(QString());
}

// Compares UTF-16 units without regard to the locale, so the order is the same on every system and
// capitals come before small letters: "Zoom" before "aperture".
bool byCodePoints(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

QStringList orderedKeys(const QVariantMap &map)
{
    QStringList keys = map.keys();
    std::stable_sort(keys.begin(), keys.end(), byCodePoints);
    return keys;
}

} // namespace

// Whole values lose their decimals and others keep four significant digits: 5.0 gives "5",
// 0.333333 gives "0.3333", and 12345.6 gives "1.235e+04".
QString trimmed(double x)
{
    // The comparison with x makes sure that rounding changed nothing; 2.8 rounds to 3, differs,
    // and goes on to the four-digit form.
    if (const std::optional<qint64> n = whole(x, true); n && double(*n) == x)
        return QString::number(*n);
    if (!std::isfinite(x))
        return QString::number(x);
    return QString::asprintf("%.4g", x);
}

QString shutterSpeed(double x)
{
    // Times under a second become a fraction: 0.008 gives 1 / 0.008 = 125, so "1/125 s". Zero and
    // negative values stay out of the division, and a time so tiny that its inverse exceeds
    // whole()'s range falls through to the plain form.
    if (x > 0 && x < 1) {
        if (const std::optional<qint64> n = whole(1 / x, true))
            return tr("1/%1 s", *n);
    }
    return trimmed(x) + QStringLiteral(" s");
}

// Strips braces from both ends, then puts a space before a capital that follows a small letter or
// a digit. Runs of capitals stay together: "{ExposureTime}" gives "Exposure Time",
// "ISOSpeedRatings" gives "ISOSpeed Ratings".
QString humanize(const QString &key)
{
    QString k = key;
    while (!k.isEmpty() && (k.front() == u'{' || k.front() == u'}'))
        k.remove(0, 1);
    while (!k.isEmpty() && (k.back() == u'{' || k.back() == u'}'))
        k.chop(1);
    QString out;
    out.reserve(k.size() + 8);
    for (qsizetype i = 0; i < k.size(); ++i) {
        const QChar c = k.at(i);
        if (i > 0 && c.isUpper()) {
            // Looks at the source key rather than at `out`, so spaces already inserted do not
            // affect the test.
            const QChar before = k.at(i - 1);
            if (before.isLower() || before.isNumber())
                out += u' ';
        }
        out += c;
    }
    return out;
}

QList<MetadataSection> sections(const QVariantMap &properties)
{
    const QVariantMap exif = dictionary(properties, Key::exif);
    const QVariantMap aux = dictionary(properties, Key::exifAux);
    const QVariantMap tiff = dictionary(properties, Key::tiff);
    const QVariantMap gps = dictionary(properties, Key::gps);
    const QVariantMap iptc = dictionary(properties, Key::iptc);
    Taker t;

    // The presence of the EXIF key decides, not whether its value is readable. When EXIF has it,
    // the auxiliary LensModel is not taken and so still appears under Other.
    const QVariant lens = exif.contains(QStringLiteral("LensModel")) ? t.take("LensModel", exif, Key::exif)
                                                                     : t.take("LensModel", aux, Key::exifAux);
    if (!exif.contains(QStringLiteral("LensModel")))
        t.take("LensModel", exif, Key::exif);
    const QList<Row> camera{
        {tr("Make"), text(t.take("Make", tiff, Key::tiff))},
        {tr("Model"), text(t.take("Model", tiff, Key::tiff))},
        {tr("Lens"), text(lens)},
        {tr("Lens Make"), text(t.take("LensMake", exif, Key::exif))},
        {tr("Software"), text(t.take("Software", tiff, Key::tiff))},
    };

    const QVariant iso = t.take("ISOSpeedRatings", exif, Key::exif);
    std::optional<QString> isoText;
    // The entry is a list, of which only the first speed is shown.
    if (iso.typeId() == QMetaType::QVariantList && !iso.toList().isEmpty())
        isoText = text(iso.toList().first());
    const std::optional<double> bias = number(t.take("ExposureBiasValue", exif, Key::exif));
    const std::optional<double> flash = number(t.take("Flash", exif, Key::exif));
    const std::optional<double> balance = number(t.take("WhiteBalance", exif, Key::exif));
    auto millimetres = [](double x) -> QString { return tr("%1 mm", trimmed(x)); };
    std::optional<QString> flashText;
    if (flash) {
        // Bit 0 of the EXIF flash value says whether it fired; the higher bits hold other details.
        // 25 is odd and gives "Fired", 16 is even and gives "Did not fire".
        if (const std::optional<qint64> n = whole(*flash, false))
            flashText = (*n & 1) ? tr("Fired") : tr("Did not fire");
    }
    const QList<Row> exposure{
        {QStringLiteral("ISO"), isoText},
        {tr("Aperture"), mapped(number(t.take("FNumber", exif, Key::exif)),
                                [](double x) -> QString { return QStringLiteral("f/") + trimmed(x); })},
        {tr("Shutter"), mapped(number(t.take("ExposureTime", exif, Key::exif)), shutterSpeed)},
        {tr("Focal Length"), mapped(number(t.take("FocalLength", exif, Key::exif)), millimetres)},
        {tr("35 mm Equivalent"), mapped(number(t.take("FocalLenIn35mmFilm", exif, Key::exif)), millimetres)},
        {tr("Exposure Bias"),
         bias ? std::optional(tr("%1%2 EV", *bias > 0 ? QStringLiteral("+") : QString(), trimmed(*bias)))
              : std::nullopt},
        {tr("Flash"), flashText},
        {tr("White Balance"), balance ? std::optional(*balance == 0 ? tr("Auto") : tr("Manual")) : std::nullopt},
    };

    const QList<Row> dates{
        {tr("Taken"), date(t.take("DateTimeOriginal", exif, Key::exif))},
        {tr("Digitized"), date(t.take("DateTimeDigitized", exif, Key::exif))},
        {tr("Modified"), date(t.take("DateTime", tiff, Key::tiff))},
    };

    const QVariant latitude = t.take("Latitude", gps, Key::gps);
    const QVariant latitudeRef = t.take("LatitudeRef", gps, Key::gps);
    const QVariant longitude = t.take("Longitude", gps, Key::gps);
    const QVariant longitudeRef = t.take("LongitudeRef", gps, Key::gps);
    std::optional<QString> altitudeText;
    // Only the five keys read here are taken from the GPS dictionary; its other readable entries
    // are listed under Other.
    if (const std::optional<double> altitude = number(t.take("Altitude", gps, Key::gps))) {
        if (const std::optional<qint64> n = whole(*altitude, true))
            altitudeText = QString::number(*n) + QStringLiteral(" m");
    }
    const QList<Row> location{
        {tr("Latitude"), coordinate(latitude, latitudeRef)},
        {tr("Longitude"), coordinate(longitude, longitudeRef)},
        {tr("Altitude"), altitudeText},
    };

    QList<Row> image;
    const QString widthKey = QString::fromLatin1(Key::pixelWidth);
    const QString heightKey = QString::fromLatin1(Key::pixelHeight);
    // Both sides must be present for the row to appear; one that is present but unreadable shows
    // as "?", as in "4000 × ?".
    if (properties.contains(widthKey) && properties.contains(heightKey)) {
        image.append({tr("Dimensions"), text(properties.value(widthKey)).value_or(QStringLiteral("?"))
                                            + QStringLiteral(" × ")
                                            + text(properties.value(heightKey)).value_or(QStringLiteral("?"))});
    }
    std::optional<QString> orientationText;
    if (const std::optional<double> o = number(properties.value(QString::fromLatin1(Key::orientation)))) {
        if (const std::optional<qint64> n = whole(*o, false))
            orientationText = orientationName(*n);
    }
    image.append({tr("Resolution"), mapped(number(properties.value(QString::fromLatin1(Key::dpiWidth))),
                                           [](double x) -> QString { return tr("%1 dpi", trimmed(x)); })});
    image.append({tr("Colour Model"), text(properties.value(QString::fromLatin1(Key::colorModel)))});
    image.append({tr("Colour Profile"), text(properties.value(QString::fromLatin1(Key::profileName)))});
    image.append({tr("Bit Depth"), text(properties.value(QString::fromLatin1(Key::depth)))});
    image.append({tr("Orientation"), orientationText});

    QList<Row> other;
    // These top-level keys belong to the Image section and are kept out of Other. The vertical
    // resolution is among them although the Resolution row shows the horizontal one alone.
    static const char *const imageKeys[] = {Key::pixelWidth, Key::pixelHeight, Key::dpiWidth, Key::dpiHeight,
                                            Key::colorModel, Key::profileName, Key::depth,    Key::orientation};
    for (const QString &key : orderedKeys(properties)) {
        const QVariant value = properties.value(key);
        // Nested maps are not rows themselves. The five listed in `nested` are opened further
        // down; another map is passed over whole.
        if (value.typeId() == QMetaType::QVariantMap)
            continue;
        if (std::any_of(std::begin(imageKeys), std::end(imageKeys),
                        [&](const char *k) { return key == QLatin1String(k); }))
            continue;
        other.append({humanize(key), text(value)});
    }
    // The order here is the order of the dictionaries under Other, with keys sorted inside each.
    // No fixed section takes from the IPTC map, so all its readable values end up here.
    const std::pair<const char *, const QVariantMap *> nested[] = {
        {Key::exif, &exif}, {Key::exifAux, &aux}, {Key::tiff, &tiff}, {Key::gps, &gps}, {Key::iptc, &iptc}};
    for (const auto &[dictionaryKey, map] : nested) {
        for (const QString &key : orderedKeys(*map)) {
            if (t.taken(dictionaryKey, key))
                continue;
            // The Image section already shows the orientation from the top-level key. The first
            // comparison is of pointers, not text; it holds because `nested` was filled from the
            // same Key::tiff.
            if (dictionaryKey == Key::tiff && key == u"Orientation")
                continue;
            other.append({humanize(key), text(map->value(key))});
        }
    }

    // The array order is the order of the sections. It holds pointers to the lists above, which
    // must be complete by now and outlive the loop.
    const std::pair<QString, const QList<Row> *> all[] = {{tr("Camera"), &camera}, {tr("Exposure"), &exposure},
                                                          {tr("Dates"), &dates},   {tr("Location"), &location},
                                                          {tr("Image"), &image},   {tr("Other"), &other}};
    QList<MetadataSection> out;
    for (const auto &[title, rows] : all) {
        QList<MetadataField> f = fields(*rows);
        if (!f.isEmpty())
            out.append({title, std::move(f)});
    }
    return out;
}

// Tests for the key alone, so it can be true where sections() shows no latitude because the value
// is not a finite number.
bool hasLocation(const QVariantMap &properties)
{
    return dictionary(properties, Key::gps).contains(QStringLiteral("Latitude"));
}

// Here too the key's presence is enough; an empty make or model counts, though sections() would
// leave its row out.
bool hasCameraInfo(const QVariantMap &properties)
{
    const QVariantMap tiff = dictionary(properties, Key::tiff);
    return tiff.contains(QStringLiteral("Make")) || tiff.contains(QStringLiteral("Model"));
}

QString plainText(const QList<MetadataSection> &sections, const QString &fileName)
{
    QStringList lines{fileName};
    for (const MetadataSection &section : sections) {
        // The empty string becomes the blank line before each title once the lines are joined.
        // Without sections, the result is the file name alone.
        lines << QString() << section.title;
        for (const MetadataField &field : section.fields)
            lines << QStringLiteral("  ") + field.label + QStringLiteral(": ") + field.value;
    }
    return lines.join(u'\n');
}

} // namespace tovi::MetadataReader
