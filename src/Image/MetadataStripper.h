#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/Work.h"
#include "Image/EditableImage.h"
#include "Image/ImagePropertyDictionary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

namespace MetadataSuffix {
// "Clean"
QString removed();
} // namespace MetadataSuffix

class StripError : public Error
{
public:
    enum class Kind { CouldNotRemove, CouldNotReadBack };

    // "Some details couldn’t be removed from “<file>” (<fields>), so no copy was saved."
    static StripError couldNotRemove(const QString &fileName, const QStringList &fields)
    {
        return {Kind::CouldNotRemove, fileName, fields};
    }
    // The clean copy could not be read back to be checked (and was deleted).
    static StripError couldNotReadBack(const QString &fileName) { return {Kind::CouldNotReadBack, fileName, {}}; }

    Kind kind() const { return m_kind; }
    const QString &fileName() const { return m_fileName; }
    const QStringList &fields() const { return m_fields; }
    QString description() const override;

private:
    StripError(Kind kind, QString fileName, QStringList fields)
        : m_kind(kind)
        , m_fileName(std::move(fileName))
        , m_fields(std::move(fields))
    {}
    Kind m_kind;
    QString m_fileName;
    QStringList m_fields;
};

// Saves copies of pictures without identifying metadata (location, camera
// and lens, maker notes, IPTC, descriptive XMP) beside their sources, and
// reads every copy back to prove it. Sources are never written. With
// `keepsOrientationAndProfile` the encoded picture is copied without
// re-encoding where the format allows (JPEG, PNG, TIFF, WebP), keeping its
// colour profile and stating its orientation; otherwise, or when such a copy
// is impossible or not clean, the upright pixels are encoded anew (in sRGB
// when the switch is off). Blocking; any thread.
namespace MetadataStripper {

// The kinds of identifying metadata a file still holds ("location", "camera
// details", "XMP dc:creator", "{IPTC}"…), each once, in the order found. Empty
// when clean; none when the file cannot be read or its metadata parsed.
std::optional<QStringList> leftoverMetadata(const QString &path);

// The same judgement on a reading already made.
QStringList leftovers(const ImagePropertyDictionary::Reading &reading);

// Writes the clean copy of one picture; returns its path. Throws SaveError,
// EditableImageError, StripError, Cancelled; a copy that failed leaves nothing.
QString strip(const EditableImage &image, bool keepsOrientationAndProfile, const CancelToken &cancel = {});

// Cleans each picture that needs it, in order; clean ones count as
// unchanged. The first error ends the batch (copies made before it stay).
// Progress is the share of pictures done.
SaveOutcome run(const QList<EditableImage> &images, bool keepsOrientationAndProfile, const CancelToken &cancel = {},
                const Progress &progress = {});

} // namespace MetadataStripper
} // namespace tovi
