/*
 * Encodes a picture as a 24-bit BMP, to a file descriptor or into memory. write and encode differ
 * in the place function they give their Sink; run does the rest: it converts the pixels, checks
 * the size, places the header and has libvips stream strips of rows to writeRows. Because each row
 * is placed at its own offset, rows can arrive top-down while the file stores them bottom-up.
 */
#include "Image/BmpWriting.h"

#include "Foundation/EditableImageError.h"
#include "Foundation/SaveError.h"

#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <unistd.h>

namespace tovi::BmpWriting {

namespace {

constexpr int headerBytes = 14 + 40;

qint64 rowBytes(int width)
{
    // Rounds up to a multiple of four: 5 pixels are 15 bytes, stored as 16.
    return (qint64(width) * 3 + 3) / 4 * 4;
}

QByteArray header(int width, int height, double dpiX, double dpiY)
{
    QByteArray bytes(headerBytes, '\0');
    auto *h = reinterpret_cast<uchar *>(bytes.data());
    const qint64 imageBytes = rowBytes(width) * height;
    const auto pixelsPerMetre = [](double dpi) {
        const double value = std::round(dpi / 0.0254);
        // 72 dpi gives 2834.6, rounded to 2835, which also stands in for a zero, negative,
        // non-finite or huge resolution.
        return std::isfinite(value) && value > 0 && value < 1e9 ? quint32(value) : quint32(2835);
    };
    h[0] = 'B';
    h[1] = 'M';
    // The narrowing casts of the sizes lose nothing, since run has already refused larger ones
    // through fileSize.
    qToLittleEndian<quint32>(quint32(headerBytes + imageBytes), h + 2);
    qToLittleEndian<quint32>(headerBytes, h + 10);
    qToLittleEndian<quint32>(40, h + 14);
    qToLittleEndian<qint32>(width, h + 18);
    qToLittleEndian<qint32>(height, h + 22); // positive: rows bottom-up
    qToLittleEndian<quint16>(1, h + 26);     // planes
    qToLittleEndian<quint16>(24, h + 28);    // bits per pixel
    qToLittleEndian<quint32>(0, h + 30);     // BI_RGB
    qToLittleEndian<quint32>(quint32(imageBytes), h + 34);
    qToLittleEndian<quint32>(pixelsPerMetre(dpiX), h + 38);
    qToLittleEndian<quint32>(pixelsPerMetre(dpiY), h + 42);
    return bytes;
}

struct Sink
{
    int width = 0;
    int height = 0;
    // One reused output row, whose padding bytes stay at the zeros run assigns. Sharing it works
    // because vips_sink_disc makes its write calls one at a time.
    std::vector<uchar> row;
    // Places `size` bytes at `offset` of the output; false with errno set.
    std::function<bool(qint64 offset, const uchar *data, qint64 size)> place;
    int failedErrno = 0;
};

int writeRows(VipsRegion *region, VipsRect *area, void *a)
{
    auto *sink = static_cast<Sink *>(a);
    const qint64 stride = rowBytes(sink->width);
    for (int y = 0; y < area->height; ++y) {
        const int line = area->top + y;
        const auto *from = reinterpret_cast<const uchar *>(VIPS_REGION_ADDR(region, 0, line));
        uchar *to = sink->row.data();
        for (int x = 0; x < sink->width; ++x, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
        const qint64 offset = headerBytes + qint64(sink->height - 1 - line) * stride;
        if (!sink->place(offset, sink->row.data(), stride)) {
            // Kept at once, before later library calls can overwrite errno.
            sink->failedErrno = errno;
            return -1;
        }
    }
    return 0;
}

// The picture as 8-bit sRGB without alpha (flattened on white).
vips::VImage prepared(const vips::VImage &in)
{
    vips::VImage image = VipsSupport::toSRGB8(in);
    // writeRows steps three bytes per pixel, so neither an alpha band nor wider samples may reach
    // it.
    if (image.has_alpha())
        image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    return image;
}

void run(const vips::VImage &in, Sink &sink, const QString &reportedAs, const CancelToken &cancel,
         const Progress &progress)
{
    vips::VImage image;
    try {
        image = prepared(in);
    } catch (const vips::VError &) {
        vips_error_clear();
        throw EditableImageError::unwritable(reportedAs);
    }
    // Checked before anything is placed, so a picture too large for the format leaves the output
    // untouched.
    if (!fileSize(image.width(), image.height()))
        throw EditableImageError::unwritable(reportedAs);
    sink.width = image.width();
    sink.height = image.height();
    sink.row.assign(size_t(rowBytes(sink.width)), 0);
    const QByteArray head = header(sink.width, sink.height, in.xres() * 25.4, in.yres() * 25.4);
    if (!sink.place(0, reinterpret_cast<const uchar *>(head.constData()), head.size()))
        throw SaveError::fromErrno(errno, reportedAs);

    VipsSupport::Evaluation evaluation(image, cancel, progress);
    if (vips_sink_disc(evaluation.image().get_image(), writeRows, &sink) != 0) {
        vips_error_clear();
        // A cancelled evaluation can also surface as a failed sink, so the cancel is checked
        // before an error is reported.
        evaluation.throwIfCancelled();
        if (sink.failedErrno != 0)
            throw SaveError::fromErrno(sink.failedErrno, reportedAs);
        throw EditableImageError::unwritable(reportedAs);
    }
    evaluation.throwIfCancelled();
}

} // namespace

std::optional<qint64> fileSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    // 30,000 × 30,000 pixels take about 2.7 billion bytes and fit; 40,000 × 40,000 take 4.8
    // billion, over 4,294,967,295, and give none.
    const qint64 size = headerBytes + rowBytes(width) * height;
    if (size > qint64(0xFFFFFFFFu))
        return std::nullopt;
    return size;
}

void write(const vips::VImage &image, int fd, const QString &reportedAs, const CancelToken &cancel,
           const Progress &progress)
{
    Sink sink;
    sink.place = [fd](qint64 offset, const uchar *data, qint64 size) {
        // pwrite may write less than asked, so the loop continues from where it stopped, and an
        // interrupted call is repeated. A return of 0 sets no errno, so EIO is supplied for run to
        // report.
        while (size > 0) {
            const ssize_t done = ::pwrite(fd, data, size_t(size), off_t(offset));
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (done == 0) {
                errno = EIO;
                return false;
            }
            data += done;
            offset += done;
            size -= done;
        }
        return true;
    };
    run(image, sink, reportedAs, cancel, progress);
}

QByteArray encode(const vips::VImage &image, const QString &reportedAs, const CancelToken &cancel)
{
    QByteArray out;
    Sink sink;
    sink.place = [&out](qint64 offset, const uchar *data, qint64 size) {
        // The first row placed is the last in the file, so the array reaches full size at once: 2
        // × 2 pixels have 8-byte rows, and the first is placed at 62 and ends at 70.
        if (out.size() < offset + size)
            out.resize(offset + size);
        std::memcpy(out.data() + offset, data, size_t(size));
        return true;
    };
    run(image, sink, reportedAs, cancel, {});
    return out;
}

} // namespace tovi::BmpWriting
