#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "Image/VipsSupport.h"
#include "PDF/PDFTools.h"
#include "PDF/QpdfSupport.h"

#include <QFileInfo>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <atomic>
#include <cmath>
#include <cstring>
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
    std::map<std::string, std::pair<double, double>> sizes;

protected:
    void drawn(const std::string &name, const QpdfSupport::Matrix &ctm) override
    {
        auto &size = sizes[name];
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
    bool jpeg = false;          // the stream's data is a JPEG file
    double drawnWidth = 0;      // points, largest over its uses
    double drawnHeight = 0;     // points
    std::size_t sourceSize = 0; // bytes of the stream as stored
    QByteArray input;           // the JPEG, or the raw 8-bit samples
    QByteArray output;          // the new JPEG; empty: left as it is
    int newWidth = 0;
    int newHeight = 0;
};

// Filters qpdf decodes in full; a JPEG (DCT alone) is read by libvips, anything else is left alone.
bool isGeneralFilter(const std::string &name)
{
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
        return std::nullopt;
    }
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const bool last = i + 1 == filters.size();
        if (last && i == 0 && (filters[i] == "/DCTDecode" || filters[i] == "/DCT"))
            job.jpeg = true;
        else if (!isGeneralFilter(filters[i]))
            return std::nullopt;
    }
    return job;
}

// The samples as a libvips image (a private copy).
vips::VImage rawImage(const ImageJob &job)
{
    VipsImage *raw = vips_image_new_memory();
    vips_image_init_fields(raw, job.width, job.height, job.components, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           job.components == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, 1, 1);
    if (vips_image_write_prepare(raw) != 0) {
        g_object_unref(raw);
        throw vips::VError();
    }
    const std::size_t row = std::size_t(job.width) * std::size_t(job.components);
    for (int y = 0; y < job.height; ++y)
        std::memcpy(VIPS_IMAGE_ADDR(raw, 0, y), job.input.constData() + std::size_t(y) * row, row);
    return vips::VImage(raw);
}

// Decodes, scales and re-encodes one image; leaves `output` empty when the
// image cannot be read or would not get smaller.
void encode(ImageJob &job, PDFCompressionLevel level)
{
    const double resolution = PDFCompressionLevels::imageResolution(level);
    double scale = 1;
    if (job.drawnWidth > 0 && job.drawnHeight > 0)
        scale = std::max(resolution * job.drawnWidth / 72 / job.width, resolution * job.drawnHeight / 72 / job.height);
    scale = std::min({scale, 1.0, double(PDFCompressionLevels::imageSizeMax(level)) / std::max(job.width, job.height)});
    job.newWidth = std::max(1, int(std::lround(job.width * scale)));
    job.newHeight = std::max(1, int(std::lround(job.height * scale)));
    try {
        vips::VImage image;
        if (job.jpeg) {
            // libjpeg scales down by 2, 4 or 8 while it decodes.
            int shrink = 1;
            while (shrink < 8 && job.width / (shrink * 2) >= job.newWidth && job.height / (shrink * 2) >= job.newHeight)
                shrink *= 2;
            // Read as the encoder asks for it, a strip at a time, never whole.
            image = vips::VImage::new_from_buffer(job.input.constData(), size_t(job.input.size()), "",
                                                  vips::VImage::option()
                                                      ->set("shrink", shrink)
                                                      ->set("fail", true)
                                                      ->set("access", VIPS_ACCESS_SEQUENTIAL));
            if (image.bands() != job.components || image.format() != VIPS_FORMAT_UCHAR)
                return;
        } else {
            if (job.input.size() < qsizetype(job.width) * job.height * job.components)
                return;
            image = rawImage(job);
        }
        if (image.width() != job.newWidth || image.height() != job.newHeight)
            // A tent as wide as the reduction: antialiased, and far cheaper
            // than Lanczos on camera-sized pictures.
            image = image.resize(double(job.newWidth) / image.width(),
                                 vips::VImage::option()
                                     ->set("vscale", double(job.newHeight) / image.height())
                                     ->set("kernel", VIPS_KERNEL_LINEAR));
        const int quality = int(std::lround(PDFCompressionLevels::compressionQuality(level) * 100));
        VipsBlob *blob = image.jpegsave_buffer(
            vips::VImage::option()->set("Q", quality)->set("optimize_coding", true)->set("strip", true));
        size_t length = 0;
        const void *data = vips_area_get_data(VIPS_AREA(blob), &length, nullptr, nullptr, nullptr);
        if (data && length > 0 && length < job.sourceSize)
            job.output = QByteArray(static_cast<const char *>(data), qsizetype(length));
        vips_area_unref(VIPS_AREA(blob));
    } catch (const vips::VError &) {
        job.output.clear();
        VipsSupport::takeError();
    }
}

// Every image of the document the level may touch, with the largest size it
// is drawn at; images inside forms count as drawn at the size of their page.
std::vector<ImageJob> collectImages(QPDF &document, const CancelToken &cancel)
{
    std::map<QPDFObjGen, ImageJob> found;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(document).getAllPages()) {
        throwIfCancelled(cancel);
        DrawnSizes drawn;
        try {
            page.parseContents(&drawn);
        } catch (const std::exception &) {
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
            if (at != drawn.sizes.end())
                use(stream, at->second.first, at->second.second);
        }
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
    VipsSupport::start();
    std::vector<ImageJob> jobs;
    try {
        jobs = collectImages(*document, cancel);
        for (ImageJob &job : jobs) {
            throwIfCancelled(cancel);
            try {
                job.sourceSize = job.stream.getRawStreamData()->getSize();
                const std::shared_ptr<Buffer> data =
                    job.jpeg ? job.stream.getRawStreamData() : job.stream.getStreamData(qpdf_dl_generalized);
                job.input = QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()));
            } catch (const std::exception &) {
                job.input.clear();
            }
        }
    } catch (const Error &) {
        throw;
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(path);
    }

    // Pictures are decoded and encoded on the budget's threads, one image each.
    {
        ThreadBudget::Lease lease = ThreadBudget::acquire(int(std::min<std::size_t>(jobs.size(), 64)) - 1);
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                if (cancel.stop_requested())
                    return;
                if (!jobs[i].input.isEmpty())
                    encode(jobs[i], level);
                jobs[i].input = QByteArray();
            }
        };
        std::vector<std::jthread> helpers;
        for (int i = 0; i < lease.count(); ++i)
            helpers.emplace_back(work);
        work();
    }
    throwIfCancelled(cancel);

    try {
        for (ImageJob &job : jobs) {
            if (job.output.isEmpty())
                continue;
            QPDFObjectHandle dict = job.stream.getDict();
            job.stream.replaceStreamData(job.output.toStdString(), QPDFObjectHandle::newName("/DCTDecode"),
                                         QPDFObjectHandle::newNull());
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(job.newWidth));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(job.newHeight));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            dict.removeKey("/DecodeParms");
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
    if (size > 0 && qint64(bytes.size()) >= size)
        return std::nullopt;
    const QString destination = OutputNaming::destination(path, tr("Compressed"), QStringLiteral("pdf"));
    SaveError::checkWritable(destination);
    return OutputFile::writeNew(destination, QStringLiteral("pdf"), bytes, cancel);
}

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
        if (progress)
            progress(double(i + 1) / double(paths.size()));
    }
    return outcome;
}

} // namespace PDFTools
} // namespace tovi
