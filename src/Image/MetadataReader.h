#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace tovi {

struct MetadataField
{
    QString label;
    QString value;
    bool operator==(const MetadataField &) const = default;
};

struct MetadataSection
{
    QString title;
    QList<MetadataField> fields;
    bool operator==(const MetadataSection &) const = default;
};

// Turns a picture's property dictionary (ImagePropertyDictionary) into titled
// sections of rows for a person to read: Camera, Exposure, Dates, Location,
// Image, and Other for every remaining readable value. Never fails; reads no
// file. Callable from any thread.
namespace MetadataReader {

// At most six sections, in that order; sections without rows are left out.
QList<MetadataSection> sections(const QVariantMap &properties);

// The GPS dictionary holds a latitude.
bool hasLocation(const QVariantMap &properties);

// The first directory names a camera make or model.
bool hasCameraInfo(const QVariantMap &properties);

// The file name, then per section a blank line, the title and "  label: value"
// lines; no line feed at the end.
QString plainText(const QList<MetadataSection> &sections, const QString &fileName);

// Value formats, exposed for tests.
QString trimmed(double x);
QString shutterSpeed(double seconds);
QString humanize(const QString &key);

} // namespace MetadataReader
} // namespace tovi
