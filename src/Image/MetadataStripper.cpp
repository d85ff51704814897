#include "Image/MetadataStripper.h"

#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Image/CleanCopy.h"
#include "Image/VipsSupport.h"

#include <QFile>
#include <QFileInfo>

namespace tovi {

namespace Key = ImagePropertyDictionary::Key;

QString MetadataSuffix::removed()
{
    return tr("Clean");
}

QString StripError::description() const
{
    if (m_kind == Kind::CouldNotReadBack)
        return tr("The clean copy of “%1” couldn’t be read back to check it, so no copy was saved.", m_fileName);
    return tr("Some details couldn’t be removed from “%1” (%2), so no copy was saved.", m_fileName,
              m_fields.join(QStringLiteral(", ")));
}

namespace MetadataStripper {

namespace {

bool onlyNeutral(const QVariantMap &map, std::initializer_list<const char *> neutral)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        bool found = false;
        for (const char *key : neutral)
            found = found || it.key() == QLatin1String(key);
        if (!found)
            return false;
    }
    return true;
}

// The encoded picture with its metadata replaced, published beside the
// source; none when the format or the file does not allow it, or the
// folder refuses the write (the re-encode meets the same refusal and
// reports it).
std::optional<QString> losslessCopy(const EditableImage &image, const CancelToken &cancel)
{
    std::optional<QByteArray> bytes;
    {
        QFile file(image.path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray source = file.readAll();
        if (file.error() != QFile::NoError)
            return std::nullopt;
        const int orientation = image.properties.orientation;
        switch (image.type) {
        case ImageType::jpeg:
            bytes = CleanCopy::jpeg(source, orientation);
            break;
        case ImageType::png:
            bytes = CleanCopy::png(source, orientation);
            break;
        case ImageType::tiff:
        case ImageType::webp:
            bytes = CleanCopy::tiffOrWebP(source, orientation);
            break;
        default:
            break;
        }
    }
    if (!bytes)
        return std::nullopt;
    throwIfCancelled(cancel);
    const QString extension = image.pathExtension(image.type);
    const QString destination = OutputNaming::destination(image.path, MetadataSuffix::removed(), extension);
    try {
        SaveError::checkWritable(destination);
        OutputFile::Partial partial(destination, extension);
        partial.write(*bytes);
        return partial.publish(cancel);
    } catch (const SaveError &) {
        return std::nullopt;
    }
}

} // namespace

QStringList leftovers(const ImagePropertyDictionary::Reading &reading)
{
    const QVariantMap &properties = reading.properties;
    QStringList out;
    auto add = [&](const QString &text) {
        if (!out.contains(text))
            out << text;
    };
    static const char *const identifying[] = {Key::makerApple, Key::makerCanon,   Key::makerNikon,  Key::makerMinolta,
                                              Key::makerFuji,  Key::makerOlympus, Key::makerPentax, Key::iptc,
                                              Key::exifAux,    Key::gps};
    for (const char *key : identifying) {
        const QVariant value = properties.value(QString::fromLatin1(key));
        if (value.typeId() == QMetaType::QVariantMap && !value.toMap().isEmpty())
            add(key == Key::gps ? tr("location") : QString::fromLatin1(key));
    }
    const QVariant exif = properties.value(QString::fromLatin1(Key::exif));
    if (exif.typeId() == QMetaType::QVariantMap
        && !onlyNeutral(exif.toMap(), {"ExifVersion", "FlashPixVersion", "ColorSpace", "PixelXDimension",
                                       "PixelYDimension", "ComponentsConfiguration"}))
        add(tr("camera details"));
    const QVariant tiff = properties.value(QString::fromLatin1(Key::tiff));
    if (tiff.typeId() == QMetaType::QVariantMap
        && !onlyNeutral(tiff.toMap(), {"Orientation", "XResolution", "YResolution", "ResolutionUnit", "Compression",
                                       "PhotometricInterpretation", "TileWidth", "TileLength"}))
        add(tr("camera details"));
    for (const ImagePropertyDictionary::XmpTag &tag : reading.xmpTags) {
        if ((tag.prefix == u"exif" || tag.prefix == u"tiff") && !tag.name.startsWith(u"GPS"))
            continue;
        add(tr("XMP %1:%2", tag.prefix, tag.name));
    }
    return out;
}

std::optional<QStringList> leftoverMetadata(const QString &path)
{
    const std::optional<ImagePropertyDictionary::Reading> reading = ImagePropertyDictionary::read(path);
    if (!reading)
        return std::nullopt;
    return leftovers(*reading);
}

QString strip(const EditableImage &image, bool keepsOrientationAndProfile, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    const QString fileName = QFileInfo(image.path).fileName();
    if (keepsOrientationAndProfile && image.type != ImageType::heic && image.type != ImageType::avif) {
        if (const std::optional<QString> copy = losslessCopy(image, cancel)) {
            const std::optional<QStringList> left = leftoverMetadata(*copy);
            if (left && left->isEmpty())
                return *copy;
            QFile::remove(*copy);
        }
    }
    throwIfCancelled(cancel);
    const ImageType type = EditableImage::isWritable(image.type) ? image.type : ImageType::png;
    const QString destination =
        OutputNaming::destination(image.path, MetadataSuffix::removed(), image.pathExtension(type));
    ImagePixels pixels = image.pixels;
    if (!keepsOrientationAndProfile) {
        try {
            pixels = VipsSupport::pixels(VipsSupport::toSRGB8(VipsSupport::image(pixels)));
        } catch (const std::exception &) {
            pixels = image.pixels;
        }
    }
    const QString path = EditableImage::write(pixels, destination, type, 0.95, std::nullopt, cancel);
    const std::optional<QStringList> left = leftoverMetadata(path);
    if (!left || !left->isEmpty())
        QFile::remove(path);
    if (!left)
        throw StripError::couldNotReadBack(fileName);
    if (!left->isEmpty())
        throw StripError::couldNotRemove(fileName, *left);
    return path;
}

SaveOutcome run(const QList<EditableImage> &images, bool keepsOrientationAndProfile, const CancelToken &cancel,
                const Progress &progress)
{
    SaveOutcome outcome;
    outcome.savedLabel = tr("cleaned");
    outcome.unchangedLabel = tr("already clean");
    for (qsizetype i = 0; i < images.size(); ++i) {
        throwIfCancelled(cancel);
        const std::optional<QStringList> left = leftoverMetadata(images.at(i).path);
        if (left && left->isEmpty())
            ++outcome.unchanged;
        else
            outcome.saved << strip(images.at(i), keepsOrientationAndProfile, cancel);
        if (progress)
            progress(double(i + 1) / double(images.size()));
    }
    return outcome;
}

} // namespace MetadataStripper
} // namespace tovi
