/*
 * Draws one page at a time by running pdftoppm as a child process and reading back the binary PGM
 * or PPM file it writes. Both grey() and thumbnail() go through draw(), which picks the page, runs
 * the child and loads its output. The header parser then checks the announced size against the
 * bytes held, so no pixel is read before its presence is known. A page that can't be drawn comes
 * back as an empty value, while cancellation and a missing tool are thrown.
 */
#include "PDF/PageRaster.h"

#include "Foundation/OutputFile.h"
#include "Foundation/ProcessRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <cstring>

namespace tovi::PageRaster {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads white space and comments, then a decimal number of at most 9 digits.
std::optional<int> number(QByteArrayView bytes, qsizetype &at)
{
    while (at < bytes.size()) {
        if (isSpace(bytes[at])) {
            ++at;
        } else if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r')
                ++at;
        } else {
            break;
        }
    }
    int value = 0;
    int digits = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        // Nine digits reach at most 999,999,999, which fits an int, so the multiplication below
        // can't overflow.
        if (++digits > 9)
            return std::nullopt;
        value = value * 10 + (bytes[at] - '0');
        ++at;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

} // namespace

namespace {

std::optional<PgmHeader> pnmHeader(QByteArrayView bytes, char kind, int channels)
{
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != kind)
        return std::nullopt;
    qsizetype at = 2;
    const std::optional<int> width = number(bytes, at);
    const std::optional<int> height = width ? number(bytes, at) : std::nullopt;
    const std::optional<int> maximum = height ? number(bytes, at) : std::nullopt;
    // number() stops on the first byte after the digits, which has to be the white space that ends
    // the header.
    if (!maximum || *maximum != 255 || *width <= 0 || *height <= 0 || at >= bytes.size() || !isSpace(bytes[at]))
        return std::nullopt;
    // Just one byte is skipped, since a pixel may itself have the value of a space or line feed.
    // For "P5\n2 3\n255\n" the pixels start at offset 11 and six bytes must follow.
    ++at;
    // With nine-digit sides and three channels the product stays near 3 × 10^18, within qint64.
    if (qint64(*width) * qint64(*height) * channels > qint64(bytes.size() - at))
        return std::nullopt;
    return PgmHeader{*width, *height, at};
}

} // namespace

std::optional<PgmHeader> pgmHeader(QByteArrayView bytes)
{
    return pnmHeader(bytes, '5', 1);
}

std::optional<PgmHeader> ppmHeader(QByteArrayView bytes)
{
    return pnmHeader(bytes, '6', 3);
}

namespace {

// Runs pdftoppm on one page with `options` into a file named with `suffix`
// and reads what it wrote, at most `maximumBytes` of it; empty when the page
// could not be drawn.
QByteArray draw(const QString &path, int index, const QStringList &options, const QString &suffix, qint64 maximumBytes,
                const QString &folder, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    if (index < 0)
        return {};
    const QString tool = ProcessRunner::locate(QStringLiteral("pdftoppm"));
    if (tool.isEmpty())
        throw MissingToolError(QStringLiteral("pdftoppm"));
    const QString output =
        folder + QStringLiteral("/page-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix;
    // Removes the output on every way out, exceptions included. The QFile opened further down is
    // destroyed first, so the file is closed by then.
    struct Removal
    {
        QString path;
        ~Removal() { QFile::remove(path); }
    } removal{output};
    ProcessOptions processOptions;
    processOptions.standardOutputFile = output;
    // pdftoppm counts pages from 1, so index 0 becomes "-f 1 -l 1".
    const QString page = QString::number(index + 1);
    QStringList arguments{QStringLiteral("-q"),         QStringLiteral("-cropbox"),
                          QStringLiteral("-aa"),        QStringLiteral("yes"),
                          QStringLiteral("-aaVector"),  QStringLiteral("yes"),
                          QStringLiteral("-f"),         page,
                          QStringLiteral("-l"),         page,
                          QStringLiteral("-singlefile")};
    arguments += options;
    // An absolute path never reads as an option.
    arguments.append(QFileInfo(path).absoluteFilePath());
    // A failed run means only that this page has no picture; other exceptions, such as Cancelled,
    // pass through to the caller.
    try {
        ProcessRunner::run(tool, arguments, processOptions, cancel);
    } catch (const ProcessFailure &) {
        return {};
    }
    throwIfCancelled(cancel);
    // The extra 4096 bytes leave room for the header. The size is tested before the buffer is
    // allocated, so an oversized file is never loaded.
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumBytes + 4096)
        return {};
    QByteArray bytes(qsizetype(file.size()), Qt::Uninitialized);
    if (file.read(bytes.data(), bytes.size()) != bytes.size())
        return {};
    return bytes;
}

} // namespace

Grey grey(const QString &path, int index, double dpi, qint64 maximumPixels, const QString &folder,
          const CancelToken &cancel)
{
    // Written as a negation so that NaN is refused too.
    if (!(dpi > 0) || !std::isfinite(dpi))
        return {};
    Grey grey;
    grey.bytes = draw(path, index, {QStringLiteral("-gray"), QStringLiteral("-r"), QString::number(dpi, 'f', 4)},
                      QStringLiteral(".pgm"), maximumPixels, folder, cancel);
    const std::optional<PgmHeader> header = pgmHeader(grey.bytes);
    // draw() limits bytes with some slack for the header, so the exact pixel limit is enforced
    // here.
    if (!header || qint64(header->width) * header->height > maximumPixels)
        return {};
    grey.offset = header->offset;
    grey.width = header->width;
    grey.height = header->height;
    return grey;
}

QImage thumbnail(const QString &path, int index, int longSide, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    // At the upper limit of 4096 the pixel data is at most 3 × 4096 × 4096 = 50,331,648 bytes.
    if (longSide <= 0 || longSide > 4096)
        return {};
    const OutputFile::StagingFolder folder(OutputFile::temporaryFolder(), QStringLiteral(".toviconvert-page-"));
    const qint64 pixels = qint64(longSide) * longSide;
    const QByteArray bytes = draw(path, index, {QStringLiteral("-scale-to"), QString::number(longSide)},
                                  QStringLiteral(".ppm"), 3 * pixels, folder.path(), cancel);
    const std::optional<PgmHeader> header = ppmHeader(bytes);
    if (!header || header->width > longSide || header->height > longSide)
        return {};
    QImage image(header->width, header->height, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    const uchar *rows = reinterpret_cast<const uchar *>(bytes.constData()) + header->offset;
    const qsizetype row = qsizetype(header->width) * 3;
    // Rows are copied singly because QImage aligns each scan line to four bytes while PPM rows are
    // packed: a width of 5 takes 15 bytes in the file and 16 in the image.
    for (int y = 0; y < header->height; ++y)
        std::memcpy(image.scanLine(y), rows + y * row, std::size_t(row));
    return image;
}

} // namespace tovi::PageRaster
