#include "Image/MetadataStripper.h"

#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "Image/CleanCopy.h"
#include "Image/VipsSupport.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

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

bool copiesLosslessly(const EditableImage &image, bool keepsOrientationAndProfile)
{
    return keepsOrientationAndProfile && image.type != ImageType::heic && image.type != ImageType::avif;
}

// The encoded picture with its metadata replaced, written beside the source
// under a hidden name, flushed to disk and read back clean, ready to take
// its name; none when the format or the file does not allow it, the copy is
// not clean, or the folder refuses the write (the re-encode meets the same
// refusal and reports it).
std::unique_ptr<OutputFile::Partial> checkedLosslessCopy(const EditableImage &image, const CancelToken &cancel)
{
    std::optional<QByteArray> bytes;
    {
        QFile file(image.path);
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        const QByteArray source = file.readAll();
        if (file.error() != QFile::NoError)
            return nullptr;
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
        return nullptr;
    throwIfCancelled(cancel);
    const QString extension = image.pathExtension(image.type);
    const QString destination = OutputNaming::destination(image.path, MetadataSuffix::removed(), extension);
    try {
        SaveError::checkWritable(destination);
        auto partial =
            std::make_unique<OutputFile::Partial>(destination, extension, OutputFile::Partial::Content::small);
        partial->write(*bytes);
        // Read back while the write goes out to the disk, then flushed.
        const std::optional<QStringList> left = leftoverMetadata(partial->path());
        if (!left || !left->isEmpty())
            return nullptr;
        partial->flush();
        return partial;
    } catch (const SaveError &) {
        return nullptr;
    }
}

// The upright pixels encoded anew (in sRGB unless `keepsOrientationAndProfile`),
// published beside the source once read back clean.
QString reencoded(const EditableImage &image, bool keepsOrientationAndProfile, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    const QString fileName = QFileInfo(image.path).fileName();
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

// One picture of a batch, as far as it goes on a helper thread.
struct Prepared
{
    bool clean = false;
    std::unique_ptr<OutputFile::Partial> copy;
    std::exception_ptr error;
};

Prepared prepared(const EditableImage &image, bool keepsOrientationAndProfile, const CancelToken &cancel)
{
    Prepared out;
    try {
        throwIfCancelled(cancel);
        // What the load read is often enough to tell: more metadata only
        // adds to the leftovers, so the file is read only when that is clean.
        const int bands = image.pixels.isNull() ? 3 : image.pixels.bands();
        const std::optional<ImagePropertyDictionary::Reading> loaded =
            ImagePropertyDictionary::fromMetadata(image.properties, bands);
        if (loaded && !leftovers(*loaded).isEmpty()) {
            out.clean = false;
        } else {
            const std::optional<ImagePropertyDictionary::Reading> reading = ImagePropertyDictionary::read(image);
            out.clean = reading && leftovers(*reading).isEmpty();
        }
        if (!out.clean && copiesLosslessly(image, keepsOrientationAndProfile))
            out.copy = checkedLosslessCopy(image, cancel);
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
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
    if (copiesLosslessly(image, keepsOrientationAndProfile)) {
        if (const std::unique_ptr<OutputFile::Partial> copy = checkedLosslessCopy(image, cancel))
            return copy->publish(cancel);
    }
    return reencoded(image, keepsOrientationAndProfile, cancel);
}

SaveOutcome run(const QList<EditableImage> &images, bool keepsOrientationAndProfile, const CancelToken &cancel,
                const Progress &progress)
{
    SaveOutcome outcome;
    outcome.savedLabel = tr("cleaned");
    outcome.unchangedLabel = tr("already clean");
    // Pictures are checked, copied, flushed and read back on the budget's
    // threads, a window at a time (the copies wait open); the copies then take
    // their names in list order, and each folder is flushed once per window.
    constexpr qsizetype window = 64;
    const qsizetype count = images.size();
    for (qsizetype first = 0; first < count; first += window) {
        throwIfCancelled(cancel);
        const qsizetype size = std::min(window, count - first);
        std::vector<Prepared> ready(static_cast<size_t>(size));
        {
            ThreadBudget::Lease lease = ThreadBudget::acquire(int(size) - 1);
            std::atomic<qsizetype> next{0};
            const auto work = [&] {
                for (qsizetype i = next++; i < size && !cancel.stop_requested(); i = next++)
                    ready[size_t(i)] = prepared(images.at(first + i), keepsOrientationAndProfile, cancel);
            };
            std::vector<std::jthread> helpers;
            for (int i = 0; i < lease.count(); ++i)
                helpers.emplace_back(work);
            work();
        }
        QStringList folders;
        const auto syncFolders = [&] {
            for (const QString &folder : std::as_const(folders))
                OutputFile::syncFolder(folder);
        };
        for (qsizetype i = 0; i < size; ++i) {
            try {
                throwIfCancelled(cancel);
                Prepared &one = ready[size_t(i)];
                if (one.error)
                    std::rethrow_exception(one.error);
                if (one.clean) {
                    ++outcome.unchanged;
                } else if (one.copy) {
                    outcome.saved << one.copy->publish(cancel, OutputFile::FolderSync::byCaller);
                    one.copy.reset();
                    const QString folder = QFileInfo(outcome.saved.last()).absolutePath();
                    if (!folders.contains(folder))
                        folders << folder;
                } else {
                    outcome.saved << reencoded(images.at(first + i), keepsOrientationAndProfile, cancel);
                }
            } catch (...) {
                syncFolders();
                throw;
            }
            if (progress)
                progress(double(first + i + 1) / double(count));
        }
        syncFolders();
    }
    return outcome;
}

} // namespace MetadataStripper
} // namespace tovi
