/*
 * Shrinks a PDF by re-encoding its pictures as JPEG, at a pixel size derived from how large each
 * is drawn and from the chosen level, and writes a copy unless that would be no smaller than the
 * source. compressedData opens the document, gathers one job per image, lets several threads fill
 * in the new JPEGs, then puts them back into the same document and serialises it. The qpdf objects
 * are touched on the calling thread alone; helpers work on the buffers and numbers held in the
 * jobs. An image that gains nothing keeps its stored stream.
 */
#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "Image/JpegRecoder.h"
#include "PDF/PDFTools.h"
#include "PDF/QpdfSupport.h"

#include <QFileInfo>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

namespace tovi {

namespace PDFCompressionLevels {

QString title(PDFCompressionLevel level)
{
    switch (level) {
    case PDFCompressionLevel::light:
        return tr("Light");
    case PDFCompressionLevel::balanced:
        return tr("Balanced");
    case PDFCompressionLevel::strong:
        return tr("Strong");
    }
    // Reached just for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new level is not handled here.
    return {};
}

QString summary(PDFCompressionLevel level)
{
    switch (level) {
    case PDFCompressionLevel::light:
        return tr("Re-encodes images at high quality. Best for print.");
    case PDFCompressionLevel::balanced:
        return tr("Scales images to screen resolution. Good for sharing.");
    case PDFCompressionLevel::strong:
        return tr("Smallest file; images get noticeably softer.");
    }
    return {};
}

// The cap on an image's longer side, in pixels. It applies on top of the resolution: a picture
// drawn very large still ends at or below it. An unlisted value gets the figure of the light
// level, the gentlest.
int imageSizeMax(PDFCompressionLevel level)
{
    switch (level) {
    case PDFCompressionLevel::light:
        return 4000;
    case PDFCompressionLevel::balanced:
        return 2400;
    case PDFCompressionLevel::strong:
        return 1600;
    }
    return 4000;
}

// Pixels per inch of the size at which the image is drawn. encode() turns it into pixels with
// points / 72, so at 144 an image drawn 360 points wide needs 720 pixels.
int imageResolution(PDFCompressionLevel level)
{
    switch (level) {
    case PDFCompressionLevel::light:
        return 220;
    case PDFCompressionLevel::balanced:
        return 144;
    case PDFCompressionLevel::strong:
        return 96;
    }
    return 220;
}

double compressionQuality(PDFCompressionLevel level)
{
    switch (level) {
    case PDFCompressionLevel::light:
        return 0.85;
    case PDFCompressionLevel::balanced:
        return 0.7;
    case PDFCompressionLevel::strong:
        return 0.45;
    }
    return 0.85;
}

} // namespace PDFCompressionLevels

namespace {

// Where a page's content draws its XObjects: the largest size, in points,
// each name is drawn at directly on the page.
class DrawnSizes : public QpdfSupport::XObjectDraws
{
public:
    // Keyed by the name in the page's resources, so an instance holds for one page: another page
    // may use the same name for another image.
    std::map<std::string, std::pair<double, double>> sizes;

protected:
    void drawn(const std::string &name, const QpdfSupport::Matrix &ctm) override
    {
        // A name's first draw creates the entry with both sizes at 0, so the maxima below need no
        // special case.
        auto &size = sizes[name];
        // An image fills the unit square, so the lengths of the matrix's two axis vectors are its
        // drawn width and height, whatever the rotation. With a = 0, b = 200, c = -100, d = 0, a
        // quarter turn, this gives 200 by 100 points. Width and height are maximised separately
        // and may come from different draws.
        size.first = std::max(size.first, std::hypot(ctm.a, ctm.b));
        size.second = std::max(size.second, std::hypot(ctm.c, ctm.d));
    }
};

// One image the level may re-encode.
struct ImageJob
{
    QPDFObjectHandle stream;
    int width = 0;
    int height = 0;
    int components = 0;
    bool jpeg = false;                  // the stream's data is a JPEG file
    std::optional<bool> colorTransform; // its /ColorTransform, when stated
    double drawnWidth = 0;              // points, largest over its uses
    double drawnHeight = 0;             // points
    // Measured before any decoding, as the new JPEG has to beat what the file really holds, not
    // the unpacked samples.
    std::size_t sourceSize = 0;         // bytes of the stream as stored
    std::shared_ptr<Buffer> input;      // the JPEG, or the raw 8-bit samples
    QByteArray output;                  // the new JPEG; empty: left as it is
    int newWidth = 0;
    int newHeight = 0;
};

// Filters qpdf decodes in full; a JPEG (DCT alone) is read by libjpeg, anything else is left alone.
bool isGeneralFilter(const std::string &name)
{
    // The short names are the abbreviations PDF permits for the same filters. DCT is absent on
    // purpose: imageJob() accepts it under its own condition.
    return name == "/FlateDecode" || name == "/LZWDecode" || name == "/RunLengthDecode" || name == "/ASCIIHexDecode"
           || name == "/ASCII85Decode" || name == "/Fl" || name == "/LZW" || name == "/RL" || name == "/AHx"
           || name == "/A85";
}

// The colour components of a colour space we can write as JPEG; 0 for others
// (CMYK, indexed, separations, Lab…).
int components(QPDFObjectHandle space)
{
    if (space.isName()) {
        const std::string name = space.getName();
        if (name == "/DeviceRGB" || name == "/RGB")
            return 3;
        if (name == "/DeviceGray" || name == "/G")
            return 1;
        return 0;
    }
    // An ICC profile states its channel count in /N. 1 and 3 map to grey and colour JPEG; 4 (CMYK)
    // falls through to 0. The image keeps its /ColorSpace entry later, so the count must match it
    // exactly.
    if (space.isArray() && space.getArrayNItems() == 2 && space.getArrayItem(0).isNameAndEquals("/ICCBased")) {
        QPDFObjectHandle profile = space.getArrayItem(1);
        if (profile.isStream()) {
            QPDFObjectHandle n = profile.getDict().getKey("/N");
            if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3))
                return int(n.getIntValue());
        }
    }
    return 0;
}

// The job for an image stream, or none when it must stay as it is: stencil
// masks, /Decode arrays, colour-key masks, other than 8 bits, colour spaces
// JPEG cannot carry as they are, JPX, JBIG2, CCITT.
std::optional<ImageJob> imageJob(QPDFObjectHandle stream)
{
    QPDFObjectHandle dict = stream.getDict();
    // getKey() gives a null object for an absent key, so a missing entry fails these type tests
    // without a separate check.
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image"))
        return std::nullopt;
    QPDFObjectHandle mask = dict.getKey("/ImageMask");
    if ((mask.isBool() && mask.getBoolValue()) || dict.hasKey("/Decode") || dict.getKey("/Mask").isArray())
        return std::nullopt;
    QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
    QPDFObjectHandle width = dict.getKey("/Width");
    QPDFObjectHandle height = dict.getKey("/Height");
    if (!bits.isInteger() || bits.getIntValue() != 8 || !width.isInteger() || !height.isInteger())
        return std::nullopt;
    ImageJob job;
    job.stream = stream;
    // The clamp keeps the value within int before the cast; zero and negative sizes end up at 0
    // and are turned away below.
    job.width = int(std::clamp<long long>(width.getIntValue(), 0, 1 << 20));
    job.height = int(std::clamp<long long>(height.getIntValue(), 0, 1 << 20));
    job.components = components(dict.getKey("/ColorSpace"));
    if (job.width < 1 || job.height < 1 || job.components == 0)
        return std::nullopt;
    std::vector<std::string> filters;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isName()) {
        filters.push_back(filter.getName());
    } else if (filter.isArray()) {
        for (QPDFObjectHandle item : filter.aitems()) {
            if (!item.isName())
                return std::nullopt;
            filters.push_back(item.getName());
        }
    } else if (!filter.isNull()) {
        // A null filter is accepted: the stream then holds plain samples and the list stays empty.
        return std::nullopt;
    }
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const bool last = i + 1 == filters.size();
        // DCT counts as a JPEG when it is the sole filter. For [/FlateDecode /DCTDecode] the
        // second name is last but not first, so it goes to isGeneralFilter(), fails there, and the
        // image is left alone.
        if (last && i == 0 && (filters[i] == "/DCTDecode" || filters[i] == "/DCT"))
            job.jpeg = true;
        else if (!isGeneralFilter(filters[i]))
            return std::nullopt;
    }
    if (job.jpeg) {
        // The parameters may be a dictionary or, matching a filter array, an array of one. Without
        // an integer /ColorTransform the optional stays unset, which tells the decoder that the
        // PDF states nothing.
        QPDFObjectHandle parameters = dict.getKey("/DecodeParms");
        if (parameters.isArray() && parameters.getArrayNItems() == 1)
            parameters = parameters.getArrayItem(0);
        if (parameters.isDictionary()) {
            QPDFObjectHandle transform = parameters.getKey("/ColorTransform");
            if (transform.isInteger())
                job.colorTransform = transform.getIntValue() != 0;
        }
    }
    return job;
}

// Decodes, scales and re-encodes one image; leaves `output` empty when the
// image cannot be read, is already as coarse as the level, or would not get
// smaller.
void encode(ImageJob &job, PDFCompressionLevel level, const CancelToken &cancel)
{
    const double resolution = PDFCompressionLevels::imageResolution(level);
    double scale = 1;
    // The larger of the two ratios wins, so neither direction falls below the level's resolution.
    // For 3000 x 2000 pixels drawn at 360 x 240 points on the balanced level: 720 / 3000 and 480 /
    // 2000 both give 0.24.
    if (job.drawnWidth > 0 && job.drawnHeight > 0)
        scale = std::max(resolution * job.drawnWidth / 72 / job.width, resolution * job.drawnHeight / 72 / job.height);
    // The 1.0 prevents enlarging, and the last term applies the cap on the longer side. In the
    // example the cap allows 2400 / 3000 = 0.8, so 0.24 stands and the result is 720 x 480.
    scale = std::min({scale, 1.0, double(PDFCompressionLevels::imageSizeMax(level)) / std::max(job.width, job.height)});
    // At least 1 pixel each way, since a very thin picture could otherwise round to 0.
    job.newWidth = std::max(1, int(std::lround(job.width * scale)));
    job.newHeight = std::max(1, int(std::lround(job.height * scale)));
    const JpegRecoder::Target target{job.newWidth, job.newHeight,
                                     int(std::lround(PDFCompressionLevels::compressionQuality(level) * 100))};
    const QByteArrayView bytes(reinterpret_cast<const char *>(job.input->getBuffer()), qsizetype(job.input->getSize()));
    JpegRecoder::Result result =
        job.jpeg
            ? JpegRecoder::recode({bytes, job.width, job.height, job.components, job.colorTransform}, target, cancel)
            : JpegRecoder::encode(bytes, job.width, job.height, job.components, target, cancel);
    // An equal size is no gain either. Leaving `output` empty is the signal on which
    // compressedData() skips the image.
    if (result.outcome == JpegRecoder::Outcome::encoded && !result.jpeg.isEmpty()
        && std::size_t(result.jpeg.size()) < job.sourceSize)
        job.output = std::move(result.jpeg);
}

// Every image of the document the level may touch, with the largest size it
// is drawn at; images inside forms count as drawn at the size of their page.
std::vector<ImageJob> collectImages(QPDF &document, const CancelToken &cancel)
{
    // Keyed by object number and generation, so an image shared by several pages becomes one job,
    // encoded once at its largest use.
    std::map<QPDFObjGen, ImageJob> found;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(document).getAllPages()) {
        throwIfCancelled(cancel);
        DrawnSizes drawn;
        try {
            page.parseContents(&drawn);
        } catch (const std::exception &) {
            // Sizes gathered before the parse failed may be incomplete and too small, which would
            // shrink an image too far. Cleared, this page's direct images count as not drawn here;
            // other pages can still supply a size.
            drawn.sizes.clear();
        }
        QPDFObjectHandle box = page.getMediaBox();
        double pageWidth = 0;
        double pageHeight = 0;
        if (box.isRectangle()) {
            const auto r = box.getArrayAsRectangle();
            pageWidth = std::abs(r.urx - r.llx);
            pageHeight = std::abs(r.ury - r.lly);
        }
        // Registers one use of an image: creates its job on first sight and widens the drawn size
        // on later ones. Unsuitable images are not stored, so they are simply examined again at
        // their next use.
        const auto use = [&](QPDFObjectHandle &stream, double width, double height) {
            const QPDFObjGen key = stream.getObjGen();
            auto it = found.find(key);
            if (it == found.end()) {
                std::optional<ImageJob> job = imageJob(stream);
                if (!job)
                    return;
                it = found.emplace(key, std::move(*job)).first;
            }
            it->second.drawnWidth = std::max(it->second.drawnWidth, width);
            it->second.drawnHeight = std::max(it->second.drawnHeight, height);
        };
        for (auto &[name, stream] : page.getImages()) {
            const auto at = drawn.sizes.find(name);
            // A picture listed in the resources but not drawn by the page's own content adds no
            // size.
            if (at != drawn.sizes.end())
                use(stream, at->second.first, at->second.second);
        }
        // The outer walk descends into nested forms, so the inner one stays within its own form.
        page.forEachFormXObject(true, [&](QPDFObjectHandle &form, QPDFObjectHandle &, const std::string &) {
            QPDFPageObjectHelper(form).forEachImage(
                false, [&](QPDFObjectHandle &image, QPDFObjectHandle &, const std::string &) {
                    // Drawn at most at the page's size (without following the form's own matrix).
                    use(image, pageWidth, pageHeight);
                });
        });
    }
    std::vector<ImageJob> jobs;
    for (auto &[key, job] : found) {
        // Without a known drawn size there is no basis for scaling, so such images are dropped.
        if (job.drawnWidth > 0 && job.drawnHeight > 0)
            jobs.push_back(std::move(job));
    }
    return jobs;
}

} // namespace

namespace PDFTools {

QByteArray compressedData(const QString &path, PDFCompressionLevel level, const CancelToken &cancel)
{
    const std::shared_ptr<QPDF> document = open(path);
    if (JpegRecoder::loadLibraries())
        throw ConversionError::failed(tr("The image libraries (libjpeg) couldn’t be loaded."));
    std::vector<ImageJob> jobs;
    try {
        jobs = collectImages(*document, cancel);
    } catch (const Error &) {
        // The program's own errors pass through unchanged; other exceptions, such as qpdf's, are
        // reported as an unreadable file.
        throw;
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(path);
    }
    // The largest pictures first, so that no long one starts last.
    std::stable_sort(jobs.begin(), jobs.end(), [](const ImageJob &a, const ImageJob &b) {
        // The product is taken in 64 bits because both sides may reach 1 << 20.
        return qint64(a.width) * a.height > qint64(b.width) * b.height;
    });

    // Pictures are decoded and encoded on the budget's threads, one image each,
    // each as soon as this thread has read its stream (qpdf is read here only).
    {
        // One fewer than the images, as the calling thread encodes too: 10 images ask for 9
        // helpers, and the request stops at 63.
        ThreadBudget::Lease lease = ThreadBudget::acquire(int(std::min<std::size_t>(jobs.size(), 64)) - 1);
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> read{0}; // jobs whose input is in place (or abandoned)
        // Run by the helpers and, after reading, by the calling thread. The shared counter hands
        // each index to one thread, so a job has a single writer for its output.
        const auto work = [&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                // Job i is ready once `read` exceeds i. wait() sleeps while the value is still
                // `now`; the loop checks again because an earlier job may have caused the wake-up.
                for (std::size_t now = read.load(); now <= i; now = read.load())
                    read.wait(now);
                if (cancel.stop_requested())
                    return;
                if (jobs[i].input)
                    encode(jobs[i], level, cancel);
                // Frees the source data as soon as it is done with, rather than holding it until
                // the last image.
                jobs[i].input.reset();
            }
        };
        std::vector<std::jthread> helpers;
        // Lets the helpers go however reading ends, before they are joined.
        struct Release
        {
            // Declared after `helpers`, so it is destroyed before them. If reading ends in an
            // exception, this wakes threads waiting for input that will not come; otherwise
            // joining them would hang.
            std::atomic<std::size_t> &read;
            std::size_t all;
            ~Release()
            {
                read.store(all);
                read.notify_all();
            }
        } release{read, jobs.size()};
        for (int i = 0; i < lease.count(); ++i)
            helpers.emplace_back(work);
        // Fills `input` and `sourceSize` first and raises `read` last: that store is what makes
        // both visible to the thread waiting for the job.
        for (std::size_t i = 0; i < jobs.size() && !cancel.stop_requested(); ++i) {
            ImageJob &job = jobs[i];
            try {
                std::shared_ptr<Buffer> raw = job.stream.getRawStreamData();
                job.sourceSize = raw->getSize();
                // A JPEG is passed on as stored. Other streams have their general filters undone,
                // giving the samples that JpegRecoder::encode() takes.
                job.input = job.jpeg ? std::move(raw) : job.stream.getStreamData(qpdf_dl_generalized);
            } catch (const std::exception &) {
                // An unreadable stream costs just this image: its index is still published below,
                // and the worker passes over the empty input.
                job.input.reset();
            }
            read.store(i + 1);
            read.notify_all();
        }
        // After a cancel the loop stops short, so this releases helpers waiting for later jobs;
        // they then see the cancel and return.
        read.store(jobs.size());
        read.notify_all();
        work();
    }
    // The helpers are joined by now, so every output is final, and a cancel stops here before the
    // document is changed.
    throwIfCancelled(cancel);

    try {
        for (ImageJob &job : jobs) {
            if (job.output.isEmpty())
                continue;
            QPDFObjectHandle dict = job.stream.getDict();
            // The data, its filter and the pixel size have to change together, since a reader
            // takes the dimensions from the dictionary. The colour space stays, as the component
            // count is unchanged.
            job.stream.replaceStreamData(job.output.toStdString(), QPDFObjectHandle::newName("/DCTDecode"),
                                         QPDFObjectHandle::newNull());
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(job.newWidth));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(job.newHeight));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            dict.removeKey("/DecodeParms");
            // Releases the JPEG after its copy has gone to qpdf, before the whole document is
            // serialised in memory.
            job.output = QByteArray();
        }
    } catch (const std::exception &) {
        throw PDFToolError::unwritable(path);
    }
    return QpdfSupport::toBytes(*document, path, cancel, true);
}

std::optional<QString> compress(const QString &path, PDFCompressionLevel level, const CancelToken &cancel)
{
    const QByteArray bytes = compressedData(path, level, cancel);
    const qint64 size = fileSize(path);
    // Compares whole files, since rewriting can outweigh what the images saved. No gain means
    // nullopt and nothing written. A source size of 0 or below gives no basis for comparison, so
    // the copy is written.
    if (size > 0 && qint64(bytes.size()) >= size)
        return std::nullopt;
    const QString destination = OutputNaming::destination(path, tr("Compressed"), QStringLiteral("pdf"));
    SaveError::checkWritable(destination);
    return OutputFile::writeNew(destination, QStringLiteral("pdf"), bytes, cancel);
}

// Works through the files one after another. An exception from one of them ends the batch; copies
// already written stay.
SaveOutcome compress(const QStringList &paths, PDFCompressionLevel level, const CancelToken &cancel,
                     const Progress &progress)
{
    SaveOutcome outcome;
    outcome.savedLabel = tr("compressed");
    outcome.unchangedLabel = tr("can’t get smaller");
    for (qsizetype i = 0; i < paths.size(); ++i) {
        throwIfCancelled(cancel);
        if (const std::optional<QString> written = compress(paths[i], level, cancel))
            outcome.saved.append(*written);
        else
            ++outcome.unchanged;
        // Reported after each file, whether written or unchanged: four files give 0.25, 0.5, 0.75
        // and 1. An empty list reports nothing.
        if (progress)
            progress(double(i + 1) / double(paths.size()));
    }
    return outcome;
}

} // namespace PDFTools
} // namespace tovi
