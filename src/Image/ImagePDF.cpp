/*
 * Builds a one-page PDF in memory and writes it out. make() first tries passedThrough(), which
 * takes over the source JPEG's bytes; failing that, deflated() converts the pixels to sRGB and
 * feeds them row by row through deflateRows() into one or two deflate streams. Both give an
 * ImageStreams, from which make() lays out numbered objects, notes their byte offsets and ends
 * with the cross-reference table. The references contain fixed object numbers, so the order in
 * which make() adds objects is fixed too.
 */
#include "Image/ImagePDF.h"

#include "Foundation/EditableImageError.h"
#include "Foundation/ZipWriter.h"
#include "Image/EncodedFile.h"
#include "Image/JpegFrame.h"
#include "Image/VipsSupport.h"

#include <QFile>

#include <zlib.h>

#include <cmath>
#include <vector>

namespace tovi::ImagePDF {

namespace {

// Largest JPEG passed through as it is; larger files are re-encoded.
constexpr qint64 passThroughBytes = 512LL << 20;

// PDF numbers have no exponent form, hence fixed notation. Zeros go only while a point is left:
// 100.2500 becomes 100.25, and 100.0000 stops at 100.
QByteArray real(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 4);
    while (text.contains('.') && (text.endsWith('0') || text.endsWith('.')))
        text.chop(1);
    return text.isEmpty() ? QByteArray("0") : text;
}

// A zlib stream (RFC 1950) around a raw deflate stream.
QByteArray zlibStream(const ZipWriter::Deflated &deflated, uLong adler)
{
    QByteArray out;
    out.reserve(deflated.data.size() + 6);
    out.append(char(0x78));
    out.append(char(0xDA)); // best compression, no dictionary
    out.append(deflated.data);
    // The Adler-32 of the uncompressed bytes, highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((adler >> shift) & 0xFF));
    return out;
}

// What make() needs from either route. The dictionary names the colour space and filter of data,
// so the two must be set together.
struct ImageStreams
{
    QByteArray dictionary; // entries of the image XObject, without Length
    QByteArray data;
    QByteArray maskData; // empty: no soft mask
    int width = 0;
    int height = 0;
};

// The source file as it is, when it is a whole baseline or progressive JPEG
// of the loaded pixels that needs no turning (1 or 3 components, 8 bits).
// Anything else, a file cut short among it, is decoded instead, where its
// damage shows.
std::optional<ImageStreams> passedThrough(const EditableImage &image)
{
    // JPEG bytes carry the pixels as stored and the page does not turn them, so only an upright
    // picture can go in.
    if (image.type != ImageType::jpeg || image.properties.orientation != 1)
        return std::nullopt;
    QFile file(image.path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > passThroughBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const std::optional<JpegFrame::Layout> layout = JpegFrame::walk(bytes);
    if (!layout)
        return std::nullopt;
    const JpegFrame::Frame &frame = layout->frame;
    const bool sequentialOrProgressive = frame.process == 0xC0 || frame.process == 0xC1 || frame.process == 0xC2;
    // The size must equal that of the loaded pixels, or the page would show something else than
    // the picture in memory.
    if (!sequentialOrProgressive || frame.precision != 8 || (frame.components != 1 && frame.components != 3)
        || frame.width != image.pixels.width() || frame.height != image.pixels.height())
        return std::nullopt;
    ImageStreams s;
    s.width = frame.width;
    s.height = frame.height;
    // Bytes after the end of the JPEG are left out.
    s.data = bytes.left(layout->end);
    s.dictionary = "/ColorSpace " + QByteArray(frame.components == 1 ? "/DeviceGray" : "/DeviceRGB")
                   + " /BitsPerComponent 8 /Filter /DCTDecode";
    // libjpeg reads components named R, G, B without JFIF or Adobe segments
    // as RGB; a PDF reader takes them for YCbCr unless told.
    if (frame.components == 3 && !layout->jfif && !layout->adobeTransform && layout->namedRgb)
        s.dictionary += " /DecodeParms << /ColorTransform 0 >>";
    return s;
}

// State of one run of deflateRows(). The streams belong to deflated(); the checksums run along
// over the raw bytes, and the two buffers are sized only when there is alpha.
struct Sink
{
    ZipWriter::DeflateStream *colour = nullptr;
    ZipWriter::DeflateStream *alpha = nullptr;
    uLong colourAdler = adler32(0, nullptr, 0);
    uLong alphaAdler = adler32(0, nullptr, 0);
    int width = 0;
    int bands = 3;
    std::vector<uchar> rgb;
    std::vector<uchar> mask;
};

// libvips calls this for one strip at a time, top to bottom, so the streams get the rows in order
// and the sink needs no lock.
int deflateRows(VipsRegion *region, VipsRect *area, void *a)
{
    auto *sink = static_cast<Sink *>(a);
    for (int y = 0; y < area->height; ++y) {
        // Fetched row by row, as lines of a region may lie further apart than their pixels need.
        const auto *row = reinterpret_cast<const uchar *>(VIPS_REGION_ADDR(region, 0, area->top + y));
        if (!sink->alpha) {
            const uInt length = uInt(sink->width * 3);
            sink->colour->append(QByteArrayView(row, length));
            sink->colourAdler = adler32(sink->colourAdler, row, length);
            continue;
        }
        // PDF keeps alpha in an image of its own, so each RGBA row is split: 2 pixels, 8 bytes in
        // all, become 6 bytes of colour and 2 of mask.
        for (int x = 0; x < sink->width; ++x) {
            sink->rgb[size_t(x) * 3] = row[x * 4];
            sink->rgb[size_t(x) * 3 + 1] = row[x * 4 + 1];
            sink->rgb[size_t(x) * 3 + 2] = row[x * 4 + 2];
            sink->mask[size_t(x)] = row[x * 4 + 3];
        }
        sink->colour->append(QByteArrayView(sink->rgb.data(), qsizetype(sink->rgb.size())));
        sink->alpha->append(QByteArrayView(sink->mask.data(), qsizetype(sink->mask.size())));
        sink->colourAdler = adler32(sink->colourAdler, sink->rgb.data(), uInt(sink->rgb.size()));
        sink->alphaAdler = adler32(sink->alphaAdler, sink->mask.data(), uInt(sink->mask.size()));
    }
    return 0;
}

ImageStreams deflated(const EditableImage &image, const QString &reportedAs, const CancelToken &cancel,
                      const Progress &progress)
{
    vips::VImage pixels;
    try {
        pixels = VipsSupport::toSRGB8(VipsSupport::image(image.pixels));
    } catch (const vips::VError &) {
        vips_error_clear();
        throw EditableImageError::unwritable(reportedAs);
    }
    const bool alpha = pixels.bands() == 4;
    ZipWriter::Options options;
    // With alpha two streams share the work, so each gets half the threads: 4 of 8, but still 1 of
    // 1.
    options.threads = alpha ? std::max(1, ThreadBudget::size() / 2) : ThreadBudget::size();
    ZipWriter::DeflateStream colour(cancel, options);
    std::optional<ZipWriter::DeflateStream> mask;
    if (alpha)
        mask.emplace(cancel, options);
    Sink sink;
    sink.colour = &colour;
    sink.alpha = mask ? &*mask : nullptr;
    sink.width = pixels.width();
    if (alpha) {
        sink.rgb.resize(size_t(sink.width) * 3);
        sink.mask.resize(size_t(sink.width));
    }
    {
        VipsSupport::Evaluation evaluation(pixels, cancel, [&](double f) {
            if (progress)
                progress(0.95 * f);
        });
        if (vips_sink_disc(evaluation.image().get_image(), deflateRows, &sink) != 0) {
            vips_error_clear();
            // Cancelling can also end the sink with an error, so it is asked about first;
            // otherwise it would be reported as an unwritable picture.
            evaluation.throwIfCancelled();
            throw EditableImageError::unwritable(reportedAs);
        }
        evaluation.throwIfCancelled();
    }
    EditableImage::confirmRead(image.pixels);
    ImageStreams s;
    s.width = pixels.width();
    s.height = pixels.height();
    try {
        // finish() comes after the sink has delivered its last row, when the checksums are
        // complete too.
        s.data = zlibStream(colour.finish(), sink.colourAdler);
        if (mask)
            s.maskData = zlibStream(mask->finish(), sink.alphaAdler);
    } catch (const ZipWriter::Refused &) {
        throw EditableImageError::unwritable(reportedAs);
    }
    s.dictionary = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
    return s;
}

} // namespace

// At 300 dpi a pixel is 0.24 points, so 3000 pixels make 720. Infinity is replaced before the
// division, since it would give a page of size 0.
QSizeF pageSize(int pixelWidth, int pixelHeight, std::optional<double> dpi, std::optional<double> verticalDpi)
{
    const auto scale = [](std::optional<double> dpi) {
        double resolution = dpi.value_or(72);
        if (!std::isfinite(resolution))
            resolution = 72;
        return 72.0 / std::max(resolution, 1.0);
    };
    return QSizeF(pixelWidth * scale(dpi), pixelHeight * scale(verticalDpi ? verticalDpi : dpi));
}

QByteArray make(const EditableImage &image, const QString &reportedAs, const CancelToken &cancel,
                const Progress &progress)
{
    if (image.pixels.isNull())
        throw EditableImageError::unwritable(reportedAs);
    throwIfCancelled(cancel);
    std::optional<ImageStreams> streams = passedThrough(image);
    if (!streams)
        streams = deflated(image, reportedAs, cancel, progress);
    // passedThrough() does not look at the token, so a cancel during its file read is caught here.
    throwIfCancelled(cancel);

    const QSizeF page =
        pageSize(streams->width, streams->height, image.properties.dpiWidth, image.properties.dpiHeight);
    const QByteArray w = real(page.width());
    const QByteArray h = real(page.height());
    // An image XObject fills the unit square; the matrix stretches it to the page.
    const QByteArray content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
    const bool masked = !streams->maskData.isEmpty();

    QByteArray out;
    try {
        out.reserve(streams->data.size() + streams->maskData.size() + 2048);
    } catch (const std::bad_alloc &) {
        throw EditableImageError::unwritable(reportedAs);
    }
    std::vector<qsizetype> offsets;
    // An object's number is the count of offsets once its own is added, so the first is 1.
    auto object = [&](const QByteArray &body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto stream = [&](const QByteArray &dictionary, const QByteArray &data) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n<< " + dictionary + " /Length "
               + QByteArray::number(data.size()) + " >>\nstream\n";
        out += data;
        out += "\nendstream\nendobj\n";
    };

    // Soft masks need PDF 1.4. The four high bytes mark the file as binary for programs that pass
    // it on.
    out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    // The numbers follow the order of the calls: 1 catalog, 2 pages, 3 page, 4 content, 5 image, 6
    // mask if there is one. An object put in between would break the references.
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + ' ' + h
           + "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    stream(QByteArray(), content);
    const QByteArray size =
        " /Width " + QByteArray::number(streams->width) + " /Height " + QByteArray::number(streams->height) + ' ';
    stream("/Type /XObject /Subtype /Image" + size + streams->dictionary + (masked ? " /SMask 6 0 R" : ""),
           streams->data);
    if (masked) {
        stream("/Type /XObject /Subtype /Image" + size
                   + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
                     "/FlateDecode",
               streams->maskData);
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size()) + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, its offset padded to 10 digits, as readers seek by
    // entry number. Six objects give a Size of 7, because the free entry 0 counts.
    for (qsizetype at : offsets)
        out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size()) + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QString write(const EditableImage &image, const QString &destination, const CancelToken &cancel,
              const Progress &progress)
{
    return EncodedFile::write(
        destination, [&] { return make(image, destination, cancel, progress); }, cancel, progress);
}

} // namespace tovi::ImagePDF
