#include "Image/MetadataStripper.h"

#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "Image/CleanCopy.h"
#include "Image/VipsSupport.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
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

// The file as it now holds the copy, read through a new descriptor; false
// when it cannot be read or differs from what was written.
bool readsBackAs(const OutputFile::Partial &partial, const QByteArray &written)
{
    const int fd = partial.reopen(O_RDONLY);
    if (fd < 0)
        return false;
    // One byte more than written shows a longer file.
    QByteArray back(written.size() + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < back.size()) {
        const ssize_t n = ::read(fd, back.data() + got, size_t(back.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    return got == written.size() && std::memcmp(back.constData(), written.constData(), size_t(got)) == 0;
}

// Whether a lossless copy holds nothing identifying: a JPEG or PNG copy is
// one that cleaning again leaves as it is (every segment or chunk is one the
// cleaner keeps, its EXIF states the orientation alone), and in every format
// exiv2 finds nothing identifying in the copy's metadata.
bool judgedClean(const QByteArray &copy, ImageType type, int orientation)
{
    if (type == ImageType::jpeg && CleanCopy::jpeg(copy, orientation) != copy)
        return false;
    if (type == ImageType::png && CleanCopy::png(copy, orientation) != copy)
        return false;
    const std::optional<ImagePropertyDictionary::Reading> reading = ImagePropertyDictionary::fromBytes(copy);
    return reading && leftovers(*reading).isEmpty();
}

// The encoded picture with its metadata replaced, written beside the source
// under a hidden name and read back clean, ready to be flushed and take its
// name; none when the format or the file does not allow it, the copy is not
// clean, or the folder refuses the write (the re-encode meets the same
// refusal and reports it).
std::unique_ptr<OutputFile::Partial> checkedLosslessCopy(const EditableImage &image, const CancelToken &cancel)
{
    std::optional<QByteArray> bytes;
    const int orientation = image.properties.orientation;
    {
        // Only of the file that was loaded: a file saved over it since is
        // not the picture shown.
        const std::optional<QByteArray> read = image.sourceBytes();
        if (!read)
            return nullptr;
        const QByteArray &source = *read;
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
        // The file holds exactly the bytes judged. Read back and judged while
        // the write goes out to the disk.
        if (!readsBackAs(*partial, *bytes) || !judgedClean(*bytes, image.type, orientation))
            return nullptr;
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

// One picture of a batch, as far as it goes before taking its name.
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
        // Its EXIF alone (a phone's location or camera) mostly tells, without
        // parsing the XMP.
        const int bands = image.pixels.isNull() ? 3 : image.pixels.bands();
        ImageProperties exifOnly = image.properties;
        exifOnly.metadata.xmp.clear();
        exifOnly.metadata.iptc.clear();
        const std::optional<ImagePropertyDictionary::Reading> exif =
            ImagePropertyDictionary::fromMetadata(exifOnly, bands);
        const std::optional<ImagePropertyDictionary::Reading> loaded =
            exif && !leftovers(*exif).isEmpty() ? exif : ImagePropertyDictionary::fromMetadata(image.properties, bands);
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

// Flushes the copies of a batch to disk on threads of its own while the
// budget's threads make the next ones: a flush only waits for the disk, and
// several at once wait together. A copy whose flush fails is dropped (its
// picture is then encoded anew, which meets the same failure and reports it);
// after a stop the copies are left unflushed, to be discarded. `flushed` is
// called with each copy's index once it is flushed or left.
class Flusher
{
public:
    // Room for `capacity` copies, so that adding one never allocates.
    Flusher(int threads, qsizetype capacity, std::vector<Prepared> &copies, std::stop_token stop,
            std::function<void(qsizetype)> flushed)
        : m_copies(copies)
        , m_stop(std::move(stop))
        , m_flushed(std::move(flushed))
    {
        m_queue.reserve(size_t(capacity));
        try {
            for (int i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Fewer threads, or none: add() then flushes itself.
        }
    }
    ~Flusher() { finish(); }
    Flusher(const Flusher &) = delete;
    Flusher &operator=(const Flusher &) = delete;

    // At most `capacity` copies in all.
    void add(qsizetype index)
    {
        if (m_threads.empty()) {
            flush(index);
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(index);
        }
        m_wake.notify_one();
    }

    // Returns once every copy added is flushed (or left after a stop).
    void finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_all();
        m_threads.clear();
    }

private:
    void work()
    {
        while (true) {
            qsizetype index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_closed || m_next < m_queue.size(); });
                if (m_next == m_queue.size())
                    return;
                index = m_queue[m_next++];
            }
            flush(index);
        }
    }

    void flush(qsizetype index)
    {
        Prepared &one = m_copies[size_t(index)];
        if (!m_stop.stop_requested()) {
            try {
                one.copy->flush();
            } catch (const SaveError &) {
                one.copy.reset();
            }
        }
        m_flushed(index);
    }

    std::vector<Prepared> &m_copies;
    std::stop_token m_stop;
    std::function<void(qsizetype)> m_flushed;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<qsizetype> m_queue;
    size_t m_next = 0;
    bool m_closed = false;
    std::vector<std::jthread> m_threads;
};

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
    const qsizetype count = images.size();
    if (count == 0)
        return outcome;
    // Pictures are checked, copied and read back on the budget's threads
    // (this one too, when it has nothing to name) and flushed by the
    // flusher's, at most a window of them ahead of the first not yet named
    // (the copies wait open); this thread names the copies in list order as
    // they are flushed, and flushes each folder once at the end.
    constexpr qsizetype window = 64;
    constexpr int flushes = 8;
    std::vector<Prepared> ready(static_cast<size_t>(count));
    std::vector<char> finished(static_cast<size_t>(count), 0);
    qsizetype next = 0;  // the next picture to make
    qsizetype named = 0; // pictures named or counted, in list order
    std::mutex mutex;
    std::condition_variable_any changed;
    // Ends the helpers when the batch ends, whichever way.
    std::stop_source halt;
    const std::stop_callback relay(cancel, [&halt] { halt.request_stop(); });
    const std::stop_token stop = halt.get_token();
    const auto markFinished = [&](qsizetype i) {
        {
            const std::lock_guard lock(mutex);
            finished[size_t(i)] = 1;
        }
        changed.notify_all();
    };
    Flusher flusher(int(std::min<qsizetype>(flushes, count)), count, ready, stop, markFinished);
    // Makes picture i (taken under the lock).
    const auto make = [&](qsizetype i) {
        Prepared &one = ready[size_t(i)];
        one = prepared(images.at(i), keepsOrientationAndProfile, stop);
        if (one.copy)
            flusher.add(i);
        else
            markFinished(i);
    };
    // The next picture to make, when there is one within the window.
    const auto take = [&]() -> std::optional<qsizetype> {
        if (next < count && next < named + window && !stop.stop_requested())
            return next++;
        return std::nullopt;
    };
    const auto help = [&] {
        while (true) {
            std::optional<qsizetype> i;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, stop, [&] { return next >= count || next < named + window; });
                i = take();
            }
            if (!i)
                return;
            make(*i);
        }
    };

    QStringList folders;
    const auto syncFolders = [&] {
        for (const QString &folder : std::as_const(folders))
            OutputFile::syncFolder(folder);
    };
    ThreadBudget::Lease lease = ThreadBudget::acquire(int(std::min(count, window)) - 1);
    std::vector<std::jthread> helpers;
    // Stops and joins the helpers and the flusher before `ready` goes, on every way out.
    const auto endHelpers = [&] {
        halt.request_stop();
        changed.notify_all();
        helpers.clear();
        flusher.finish();
    };
    try {
        for (int i = 0; i < lease.count(); ++i)
            helpers.emplace_back(help);
        while (named < count) {
            throwIfCancelled(cancel);
            std::optional<qsizetype> mine;
            bool due = false;
            {
                std::unique_lock lock(mutex);
                if (!finished[size_t(named)]) {
                    mine = take();
                    if (!mine)
                        changed.wait(lock, stop, [&] { return finished[size_t(named)] != 0; });
                }
                due = finished[size_t(named)] != 0;
            }
            if (mine) {
                make(*mine);
                continue;
            }
            // Woken by a stop before the picture was done.
            if (!due)
                throw Cancelled();
            throwIfCancelled(cancel);
            Prepared &one = ready[size_t(named)];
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
                outcome.saved << reencoded(images.at(named), keepsOrientationAndProfile, cancel);
            }
            {
                const std::lock_guard lock(mutex);
                ++named;
            }
            changed.notify_all();
            if (progress)
                progress(double(named) / double(count));
        }
    } catch (...) {
        endHelpers();
        syncFolders();
        throw;
    }
    endHelpers();
    syncFolders();
    return outcome;
}

} // namespace MetadataStripper
} // namespace tovi
