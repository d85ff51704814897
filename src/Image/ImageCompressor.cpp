/*
 * Re-encodes pictures so that their files take fewer bytes, either at a given quality or searched
 * down to a share of the source's size. Pixels pass through an optional reduction of the long
 * side, then to one encode, to a bisection of the quality, or for PNG to repeated shrinking, since
 * its quality is fixed. Saving compares the result with the source before anything is written. The
 * estimate runs the same encoders over a small mosaic of tiles and scales the answer up. Nearly
 * all encodes go through one counting helper, and entry points that use libvips start it first.
 */
#include "Image/ImageCompressor.h"

#include "Foundation/EditableImageError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "Image/VipsSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace tovi {

QString CompressError::description() const
{
    if (m_kind == Kind::unknownSize)
        return tr("The size of “%1” couldn’t be read, so it can’t be compressed to a share of it.",
                  QFileInfo(m_path).fileName());
    // The count only picks between singular and plural here; an unknownSize error carries 0 and
    // has already returned above.
    if (m_count == 1)
        return tr("Already as small as it gets — nothing saved.");
    return tr("These %1 files are already as small as they get — nothing saved.", m_count);
}

namespace {

// One count for the whole process, atomic because bisected() encodes on helper threads. Relaxed
// order is enough, as no other data is published through it.
std::atomic<int> encodes{0};

QByteArray encoded(const ImagePixels &pixels, ImageType type, double quality,
                   const std::optional<ImageMetadata> &metadata, const QString &source, const CancelToken &cancel)
{
    // Counted before the encode starts, so one that throws or is cancelled counts as well.
    encodes.fetch_add(1, std::memory_order_relaxed);
    return EditableImage::encode(pixels, type, quality, metadata, source, cancel);
}

// The pixels made once in memory, so that several encodes read them without
// computing them again.
std::optional<ImagePixels> inMemory(const vips::VImage &image, const CancelToken &cancel)
{
    VipsSupport::Evaluation evaluation(image, cancel);
    // Forces the whole lazy pipeline to run now, under the evaluation that watches for cancel.
    // Without the copy, each later encode would compute a resize or a mosaic again.
    vips::VImage out = evaluation.image().copy_memory();
    evaluation.throwIfCancelled();
    // libvips reads a thread limit from this metadata field. Taking it off the copy keeps a limit
    // meant for this evaluation from following the pixels into later encodes.
    out.remove(VIPS_META_CONCURRENCY);
    return VipsSupport::pixels(out);
}

// The picture with its long side reduced to `longSide`; none when it cannot
// be made.
std::optional<ImagePixels> reducedTo(const ImagePixels &pixels, double longSide, const CancelToken &cancel)
{
    const int width = pixels.width();
    const int height = pixels.height();
    const double longer = std::max(width, height);
    // Zero-sized pixels and a non-finite length stop here, before the division below.
    if (!std::isfinite(longSide) || longer <= 0)
        return std::nullopt;
    // One scale for both sides, each then rounded on its own and held to at least 1. 4000x3000 to
    // 1000 gives 0.25 and 1000x750; 5000x3 to 100 gives 0.02, where the height rounds to 0 and is
    // raised to 1.
    const double scale = longSide / longer;
    const int w = int(std::max(1.0, std::round(width * scale)));
    const int h = int(std::max(1.0, std::round(height * scale)));
    try {
        vips::VImage image = VipsSupport::image(pixels);
        const VipsBandFormat format = image.format();
        const bool alpha = image.has_alpha();
        // Resampling mixes neighbouring pixels, so colour is weighted by alpha first; otherwise
        // the hidden colour of see-through pixels would bleed into visible edges.
        if (alpha)
            image = image.premultiply();
        // The two factors are given apart because w and h were rounded apart, and a single factor
        // could miss one of them by a pixel.
        image = image.resize(
            double(w) / width,
            vips::VImage::option()->set("vscale", double(h) / height)->set("kernel", VIPS_KERNEL_LANCZOS3));
        // Undoing the weighting leaves floating-point bands, so the cast restores the format the
        // picture came with.
        if (alpha)
            image = image.unpremultiply().cast(format);
        // Makes the size exactly w by h should the resize land beside it; a missing row or column
        // repeats the edge pixels.
        if (image.width() != w || image.height() != h)
            image = image.embed(0, 0, w, h, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        return inMemory(image, cancel);
    } catch (const vips::VError &) {
        // libvips gathers its messages in one shared buffer; left there, this text would turn up
        // in the report of a later failure.
        vips_error_clear();
        // A cancelled evaluation can also surface as a libvips error. Asking the token first makes
        // it end as a cancel rather than as a picture that cannot be reduced.
        throwIfCancelled(cancel);
        return std::nullopt;
    }
}

// The byte limit for target-size mode, rounded down so that it never exceeds the share: 50 percent
// of 1,000,001 bytes is 500,000. The percentage is held to 0 to 100, and a non-finite one counts
// as 50. An empty source throws just like an unreadable one, since originalSize() gives 0 for
// both.
qint64 targetBytes(const EditableImage &image, const CompressOptions &options)
{
    const qint64 size = ImageCompressor::originalSize(image.path);
    if (size <= 0)
        throw CompressError::unknownSize(image.path);
    const double percent = std::isfinite(options.targetPercent) ? std::clamp(options.targetPercent, 0.0, 100.0) : 50;
    return qint64(std::floor(double(size) * percent / 100));
}

// The factor for the long side that should bring `size` down to `target`. Bytes grow roughly with
// area, hence the square root, and 0.95 aims a little below. For 250,000 out of 1,000,000 bytes:
// 0.95 * 0.5 = 0.475. One step never goes below 0.2, even for a target of 0.
double reductionFactor(qint64 target, qint64 size)
{
    if (size <= 0)
        return 0.2;
    return std::max(0.2, 0.95 * std::sqrt(double(target) / double(size)));
}

// Whole percent, used by bisected() both as the quality it encodes at and as the key of its cache;
// 0.6125 becomes 61.
int percentOf(double quality)
{
    return std::clamp(int(std::lround(quality * 100)), 1, 100);
}

// The bisection of the quality over [0.05, 0.95] in seven steps, each at the
// midpoint, keeping the last encoding that fits. Levels of the search tree
// are encoded ahead in parallel where encodes run on one thread each (JPEG
// smaller than its strips; a larger one takes the helpers for its strips);
// the result is the sequential search's.
std::optional<QByteArray> bisected(const ImagePixels &pixels, ImageType type, qint64 target,
                                   const std::optional<ImageMetadata> &metadata, const QString &source,
                                   const CancelToken &cancel)
{
    // Declared outside the branch so that the borrowed threads stay reserved until the search
    // returns; for other types it stays empty.
    ThreadBudget::Lease lease;
    int levels = 1;
    // Widened before multiplying, since width times height can overflow an int.
    if (type == ImageType::jpeg && qint64(pixels.width()) * pixels.height() < EditableImage::jpegStripsFrom) {
        lease = ThreadBudget::acquire(6);
        const int workers = 1 + lease.count();
        // Looking n levels ahead takes up to 2^n - 1 encodes: 7 for three levels, 3 for two. The
        // calling thread is one of the workers, so a lease of 4 makes 5 workers and two levels.
        levels = workers >= 7 ? 3 : workers >= 3 ? 2 : 1;
    }
    // Encodings by whole percent. By the seventh step the interval is only about 0.014 wide, so a
    // midpoint may round to a percent already encoded and is then reused.
    std::map<int, QByteArray> done;
    double low = 0.05;
    double high = 0.95;
    std::optional<QByteArray> best;
    int steps = 7;
    while (steps > 0) {
        const int depth = std::min(levels, steps);
        std::vector<int> wanted;
        // The intervals the search could stand in at one depth. From 0.05 to 0.95 the first
        // midpoint is 0.5, the next two are 0.275 and 0.725, and the third level adds four more.
        std::vector<std::pair<double, double>> level{{low, high}};
        for (int d = 0; d < depth; ++d) {
            std::vector<std::pair<double, double>> next;
            for (const auto &[lo, hi] : level) {
                const double q = (lo + hi) / 2;
                const int p = percentOf(q);
                if (!done.count(p) && std::find(wanted.begin(), wanted.end(), p) == wanted.end())
                    wanted.push_back(p);
                next.push_back({lo, q});
                next.push_back({q, hi});
            }
            level = std::move(next);
        }
        // Sized beforehand, so each thread writes only the slots of its own index and no lock is
        // needed.
        std::vector<QByteArray> results(wanted.size());
        std::vector<std::exception_ptr> errors(wanted.size());
        auto encodeOne = [&](size_t i) {
            // An exception that left a thread's function would terminate the program, so it is
            // kept and thrown again on the calling thread.
            try {
                results[i] = encoded(pixels, type, wanted[i] / 100.0, metadata, source, cancel);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        };
        {
            // The inner block matters: leaving it destroys the jthreads, which joins them, so the
            // results and errors are complete before they are read.
            std::vector<std::jthread> helpers;
            // Index 0 is left to the calling thread, so the helpers never outnumber the lease.
            for (size_t i = 1; i < wanted.size(); ++i)
                helpers.emplace_back(encodeOne, i);
            if (!wanted.empty())
                encodeOne(0);
        }
        for (const std::exception_ptr &error : errors) {
            if (error)
                std::rethrow_exception(error);
        }
        // Reached only when no encode failed, so the cache never holds the empty result of a
        // failed one.
        for (size_t i = 0; i < wanted.size(); ++i)
            done[wanted[i]] = std::move(results[i]);
        // Walks the search as if it were sequential, now with the encodings at hand. If 50 fits,
        // low becomes 0.5 and 0.725 is next; if that is too big, 0.6125 follows, and the encoding
        // at 0.275 goes unused.
        for (int d = 0; d < depth; ++d) {
            const double q = (low + high) / 2;
            // The midpoints come from the same arithmetic as in the look-ahead, so the key is
            // present; operator[] would otherwise quietly insert an empty encoding that fits any
            // target.
            const QByteArray &bytes = done[percentOf(q)];
            if (bytes.size() <= target) {
                // low only rises, so a later fit has at least the quality of the one it replaces.
                best = bytes;
                low = q;
            } else {
                high = q;
            }
        }
        steps -= depth;
    }
    // None when every midpoint was too big. The lowest one tried is about 0.057, which is why
    // compressedPixels() still tries 0.05 itself.
    return best;
}

// PNG has no quality to search, so a target is approached by shrinking the picture. Each of up to
// six steps reduces the pixels of the step before and encodes again. The result may stay above the
// target: the loop also ends when the long side would fall below 16 or a reduction fails. No
// metadata is passed to these encodes.
QByteArray compressedPNG(const ImagePixels &working, const EditableImage &image, const CompressOptions &options,
                         const CancelToken &cancel)
{
    // When the conversion to 8 bits fails, the pixels are encoded in the depth they have.
    const std::optional<ImagePixels> eight = ImageCompressor::eightBit(working, image.isTransparent());
    ImagePixels current = eight ? *eight : working;
    QByteArray bytes = encoded(current, ImageType::png, 1, std::nullopt, image.path, cancel);
    if (options.mode == CompressOptions::Mode::quality)
        return bytes;
    const qint64 target = targetBytes(image, options);
    for (int step = 0; step < 6; ++step) {
        if (bytes.size() <= target)
            return bytes;
        const double longSide = std::max(current.width(), current.height()) * reductionFactor(target, bytes.size());
        if (longSide < 16)
            return bytes;
        const std::optional<ImagePixels> reduced = reducedTo(current, longSide, cancel);
        if (!reduced)
            return bytes;
        current = *reduced;
        bytes = encoded(current, ImageType::png, 1, std::nullopt, image.path, cancel);
    }
    return bytes;
}

// From the options' percent to the encoder's 0 to 1; a non-finite value falls back to 0.75.
double qualityOf(const CompressOptions &options)
{
    return std::isfinite(options.quality) ? options.quality / 100 : 0.75;
}

// The common path of compress() and save(). `start` supplies the pixels, while `image` supplies
// the type, the metadata and the path whose size sets the target. In quality mode with a lossy
// type and no resize, `start` is read by a single encode, which save() relies on when it passes
// streamed pixels.
QByteArray compressedPixels(const ImagePixels &start, const EditableImage &image, const CompressOptions &options,
                            const CancelToken &cancel)
{
    const ImageType type = ImageCompressor::outputType(image, options.format);
    ImagePixels working = start;
    if (options.maxDimension)
        working = ImageCompressor::resized(working, double(*options.maxDimension));
    if (type == ImageType::png)
        return compressedPNG(working, image, options, cancel);
    const std::optional<ImageMetadata> metadata = image.properties.metadata;
    if (options.mode == CompressOptions::Mode::quality)
        return encoded(working, type, qualityOf(options), metadata, image.path, cancel);
    const qint64 target = targetBytes(image, options);
    // Quality is given up before size: each pass searches the whole quality range, then tries
    // 0.05, and only when that is still too big shrinks the picture for the next pass.
    for (int pass = 0; pass < 4; ++pass) {
        if (std::optional<QByteArray> best = bisected(working, type, target, metadata, image.path, cancel))
            return *best;
        QByteArray lowest = encoded(working, type, 0.05, metadata, image.path, cancel);
        if (lowest.size() <= target)
            return lowest;
        const double longSide = std::max(working.width(), working.height()) * reductionFactor(target, lowest.size());
        const std::optional<ImagePixels> reduced = reducedTo(working, longSide, cancel);
        if (!reduced)
            return lowest;
        working = *reduced;
    }
    // After four reductions the lowest quality is returned whether or not it meets the target.
    return encoded(working, type, 0.05, metadata, image.path, cancel);
}

// The source read again as it is decoded, for one encode straight from the
// file; none when the file no longer holds the picture that was loaded.
std::optional<ImagePixels> streamed(const EditableImage &image, const CancelToken &cancel)
{
    if (image.type == ImageType::other || image.type == ImageType::bmp)
        return std::nullopt;
    try {
        // Opened for a single pass, so the returned pixels serve one encode and no search.
        const std::optional<EditableImage> reread =
            EditableImage::loadAgain(image, EditableImage::Access::once, cancel);
        if (!reread)
            return std::nullopt;
        const EditableImage &again = *reread;
        // The file may have been replaced since it was loaded; a different type, size or band
        // count sends save() back to the pixels it already holds.
        if (again.type != image.type || again.pixels.width() != image.pixels.width()
            || again.pixels.height() != image.pixels.height() || again.pixels.bands() != image.pixels.bands())
            return std::nullopt;
        return again.pixels;
    } catch (const EditableImageError &) {
        // Failing to read again is no failure of the save, which falls back to the loaded pixels.
        return std::nullopt;
    }
}

} // namespace

bool ImageCompressor::isLossy(ImageType type)
{
    return type == ImageType::jpeg || type == ImageType::heic || type == ImageType::avif;
}

// With keepOriginal, the lossy types and PNG stay as they are. Anything else changes format: a BMP
// without transparency becomes JPEG, while a see-through picture becomes HEIC, which can hold
// alpha.
ImageType ImageCompressor::outputType(const EditableImage &image, CompressOptions::Format format)
{
    switch (format) {
    case CompressOptions::Format::jpeg:
        return ImageType::jpeg;
    case CompressOptions::Format::heic:
        return ImageType::heic;
    case CompressOptions::Format::keepOriginal:
        break;
    }
    if (isLossy(image.type) || image.type == ImageType::png)
        return image.type;
    return image.isTransparent() ? ImageType::heic : ImageType::jpeg;
}

namespace {

bool holdsSeveralPictures(const QString &path)
{
    try {
        VipsSupport::startReading(path);
        const QByteArray native = QFile::encodeName(path);
        // Opening reads the header and decodes pixels only on demand, so asking for the page count
        // stays cheap.
        const vips::VImage header = vips::VImage::new_from_file(
            native.constData(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        // Single pictures may lack the field, and get_int() throws for a missing one.
        if (header.get_typeof(VIPS_META_N_PAGES) == 0)
            return false;
        return header.get_int(VIPS_META_N_PAGES) > 1;
    } catch (const vips::VError &) {
        vips_error_clear();
        // A file that cannot be opened counts as a single picture, so the note simply leaves the
        // sentence out.
        return false;
    }
}

QString typeWord(const EditableImage &image)
{
    // Types without an extension of their own are named through their MIME type, so image/gif
    // would read GIF; failing that, a general wording is used.
    QString extension = ImageTypes::preferredExtension(image.type);
    if (extension.isEmpty()) {
        const QMimeType mime = QMimeDatabase().mimeTypeForName(image.typeName);
        if (mime.isValid())
            extension = mime.preferredSuffix();
    }
    return extension.isEmpty() ? tr("This format") : extension.toUpper();
}

} // namespace

std::optional<QString> ImageCompressor::formatNote(const QList<EditableImage> &images, CompressOptions::Format format)
{
    VipsSupport::start();
    QStringList sentences;
    for (const EditableImage &image : images) {
        if (image.type != ImageType::other && holdsSeveralPictures(image.path)) {
            sentences << tr("Animation isn’t kept; only the first frame is saved.");
            // One such picture is enough; each loop here stops at its first match, so no sentence
            // repeats however many pictures are chosen.
            break;
        }
    }
    if (format == CompressOptions::Format::keepOriginal) {
        for (const EditableImage &image : images) {
            const ImageType out = outputType(image, format);
            if (out != image.type) {
                // Names the first picture whose type would change, even when later ones change
                // differently.
                sentences << tr("%1 can’t be compressed in place — saves as %2.", typeWord(image),
                                out == ImageType::heic ? tr("HEIC (keeps transparency)") : QStringLiteral("JPEG"));
                break;
            }
        }
    }
    if (format == CompressOptions::Format::jpeg) {
        for (const EditableImage &image : images) {
            if (image.isTransparent()) {
                sentences << tr("JPEG has no transparency; see-through areas become white.");
                break;
            }
        }
    }
    if (sentences.isEmpty())
        return std::nullopt;
    return sentences.join(u' ');
}

QByteArray ImageCompressor::compress(const EditableImage &image, const CompressOptions &options,
                                     const CancelToken &cancel)
{
    VipsSupport::start();
    return compressedPixels(image.pixels, image, options, cancel);
}

std::optional<QString> ImageCompressor::save(const EditableImage &image, const CompressOptions &options,
                                             const CancelToken &cancel)
{
    VipsSupport::start();
    const ImageType type = outputType(image, options.format);
    // True when exactly one encode reads the pixels, the only case where a source that can be read
    // just once will do. A target size needs many encodes, and a resize or PNG adds steps in
    // between.
    const bool once = options.mode == CompressOptions::Mode::quality && !options.maxDimension && type != ImageType::png;
    // A turned JPEG is encoded upright while the file is decoded, else the
    // pixels are read again as they are encoded.
    std::optional<QByteArray> turned;
    if (once && type == ImageType::jpeg) {
        turned = EditableImage::encodeTurnedJpeg(image, qualityOf(options), image.properties.metadata, cancel);
        // This path bypasses encoded(), so it is counted here.
        if (turned)
            encodes.fetch_add(1, std::memory_order_relaxed);
    }
    std::optional<ImagePixels> source = once && !turned ? streamed(image, cancel) : std::nullopt;
    const QByteArray bytes =
        turned ? *turned : compressedPixels(source ? *source : image.pixels, image, options, cancel);
    const qint64 size = originalSize(image.path);
    // An equal size counts as no gain: for a source of 500,000 bytes, 499,999 is written and
    // 500,000 is not. An unknown size (0) skips the comparison and the file is written.
    if (size >= 1 && bytes.size() >= size)
        return std::nullopt;
    const QString extension = image.pathExtension(type);
    const QString destination = OutputNaming::destination(image.path, tr("Compressed"), extension);
    // Comes after the size check, so a picture that gains nothing raises no complaint about its
    // folder.
    SaveError::checkWritable(destination);
    return OutputFile::writeNew(destination, extension, bytes, cancel);
}

SaveOutcome ImageCompressor::run(const QList<EditableImage> &images, const CompressOptions &options,
                                 const CancelToken &cancel, const Progress &progress)
{
    SaveOutcome outcome{{}, 0, tr("compressed"), tr("can’t get smaller"), {}};
    const qsizetype count = images.size();
    for (qsizetype i = 0; i < count; ++i) {
        // Checked between pictures as well, so a cancel does not start the next one.
        throwIfCancelled(cancel);
        if (const std::optional<QString> path = save(images[i], options, cancel))
            outcome.saved.append(*path);
        else
            ++outcome.unchanged;
        // Reported after each finished picture, saved or unchanged: the first of four gives 0.25.
        if (progress)
            progress(double(i + 1) / double(count));
    }
    return outcome;
}

namespace {

// Above this many output pixels the size is estimated from a sample. The full mosaic is 4 by 4
// tiles of 256, or 1024x1024 = 1,048,576 pixels, which stays below the limit.
constexpr qint64 sampledAbove = 2'000'000;
constexpr int tileSide = 256;
constexpr int tilesAcross = 4;

} // namespace

std::optional<qint64> ImageCompressor::estimatedSize(const EditableImage &image, const CompressOptions &options,
                                                     const CancelToken &cancel)
{
    VipsSupport::start();
    const int width = image.pixels.width();
    const int height = image.pixels.height();
    const double longer = std::max(width, height);
    double scale = 1;
    if (options.maxDimension && *options.maxDimension > 0 && *options.maxDimension < longer)
        scale = double(*options.maxDimension) / longer;
    // The pixels the output will have, not the source: 6000x4000 limited to 3000 gives a scale of
    // 0.5 and 3000x2000 = 6,000,000.
    const double workingPixels = std::round(width * scale) * std::round(height * scale);
    try {
        // Small enough to encode for real, which gives the exact size; compress() does the resize
        // itself.
        if (workingPixels <= double(sampledAbove) || image.type == ImageType::other)
            return compress(image, options, cancel).size();

        const ImageType type = outputType(image, options.format);
        // Tiles at the working scale, from the middle of each cell of a grid.
        const int sourceTile = std::min({int(std::ceil(tileSide / scale)), width / tilesAcross, height / tilesAcross});
        vips::VImage source = VipsSupport::image(image.pixels);
        std::vector<vips::VImage> tiles;
        for (int row = 0; row < tilesAcross; ++row) {
            for (int column = 0; column < tilesAcross; ++column) {
                // The centre of the cell in whole numbers: with a width of 6000, column 0 has its
                // centre at 6000 / 8 = 750. A source tile of 512 then starts at 494, and the clamp
                // keeps tiles inside the picture.
                const int cx = (2 * column + 1) * width / (2 * tilesAcross);
                const int cy = (2 * row + 1) * height / (2 * tilesAcross);
                vips::VImage tile = source.extract_area(std::clamp(cx - sourceTile / 2, 0, width - sourceTile),
                                                        std::clamp(cy - sourceTile / 2, 0, height - sourceTile),
                                                        sourceTile, sourceTile);
                // Brings the tile to the output's scale, since reduced pixels hold more detail
                // each and cost more bytes: 512 source pixels become 256.
                if (scale < 1)
                    tile = tile.resize(double(tileSide) / sourceTile,
                                       vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
                tiles.push_back(tile);
            }
        }
        vips::VImage mosaic = vips::VImage::arrayjoin(tiles, vips::VImage::option()->set("across", tilesAcross));
        // Held in memory because a target size encodes the mosaic many times.
        const std::optional<ImagePixels> sample = inMemory(mosaic, cancel);
        if (!sample)
            return std::nullopt;
        // The sample's part of the output pixels: 1,048,576 of 6,000,000 is about 0.175.
        const double share = double(sample->width()) * sample->height() / workingPixels;
        const std::optional<ImageMetadata> metadata =
            type == ImageType::png ? std::nullopt : std::optional<ImageMetadata>(image.properties.metadata);
        ImagePixels samplePixels = *sample;
        // The same conversion compressedPNG() makes, so the sample is measured in the depth and
        // bands of the real output.
        if (type == ImageType::png) {
            if (const std::optional<ImagePixels> eight = eightBit(samplePixels, image.isTransparent()))
                samplePixels = *eight;
        }
        // What every file carries whatever its pixels: headers, tables, metadata.
        const std::optional<ImagePixels> corner =
            inMemory(VipsSupport::image(samplePixels).extract_area(0, 0, 16, 16), cancel);
        // A 16x16 picture is nearly all fixed cost, so its size stands for the overhead; 0 when no
        // such corner can be made.
        const qint64 overhead = corner ? encoded(*corner, type, 0.5, metadata, image.path, cancel).size() : 0;
        // Only the part that depends on pixels is scaled. With an overhead of 5,000, a sample of
        // 180,000 bytes and a share of 0.1748, the estimate is 5,000 + 175,000 / 0.1748, about
        // 1,006,000.
        auto scaled = [&](qint64 bytes) {
            return qint64(double(overhead) + std::max(0.0, double(bytes - overhead)) / share);
        };
        if (type == ImageType::png) {
            const qint64 full = scaled(encoded(samplePixels, type, 1, std::nullopt, image.path, cancel).size());
            if (options.mode == CompressOptions::Mode::quality)
                return full;
            // compressedPNG() keeps its first encoding when that fits and otherwise shrinks
            // towards the target, so the smaller of the two is the estimate.
            return std::min(full, targetBytes(image, options));
        }
        if (options.mode == CompressOptions::Mode::quality) {
            const double quality = std::isfinite(options.quality) ? options.quality / 100 : 0.75;
            return scaled(encoded(samplePixels, type, quality, metadata, image.path, cancel).size());
        }
        const qint64 target = targetBytes(image, options);
        // The inverse of scaled(): a target of 505,000 with an overhead of 5,000 and a share of
        // 0.1748 leaves the sample 5,000 + 87,400 = 92,400 bytes.
        const qint64 sampleTarget = qint64(double(overhead) + std::max(0.0, double(target - overhead)) * share);
        if (const std::optional<QByteArray> best =
                bisected(samplePixels, type, sampleTarget, metadata, image.path, cancel))
            return scaled(best->size());
        // When no quality fits, compress() goes on to shrink the picture towards the target, so
        // the target itself is the best figure.
        return target;
    } catch (const vips::VError &) {
        vips_error_clear();
        throwIfCancelled(cancel);
        return std::nullopt;
    } catch (const EditableImageError &) {
        return std::nullopt;
    }
}

ImagePixels ImageCompressor::resized(const ImagePixels &pixels, double maxDimension)
{
    const double longer = std::max(pixels.width(), pixels.height());
    // Never enlarges, and a limit below 1 or not finite means no limit.
    if (!std::isfinite(maxDimension) || longer <= maxDimension || maxDimension < 1)
        return pixels;
    // The empty token means a cancel cannot interrupt this reduction; it takes effect in the work
    // that follows.
    const std::optional<ImagePixels> reduced = reducedTo(pixels, maxDimension, {});
    return reduced ? *reduced : pixels;
}

std::optional<ImagePixels> ImageCompressor::eightBit(const ImagePixels &pixels, bool keepsAlpha)
{
    if (pixels.isNull())
        return std::nullopt;
    VipsSupport::start();
    try {
        vips::VImage image = VipsSupport::toSRGB8(VipsSupport::image(pixels));
        // Alpha is the last band, so keeping all but one drops it: RGBA's 4 bands become 3. The
        // colours are not blended with any background here.
        if (!keepsAlpha && image.has_alpha())
            image = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
        return VipsSupport::pixels(image);
    } catch (const vips::VError &) {
        vips_error_clear();
        return std::nullopt;
    }
}

qint64 ImageCompressor::originalSize(const QString &path)
{
    struct stat info
    {
    };
    // Follows symbolic links; directories and devices give 0, as does an empty file, and callers
    // treat 0 as a size that is not known.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return qint64(info.st_size);
}

int ImageCompressor::encodeCount()
{
    return encodes.load();
}

} // namespace tovi
