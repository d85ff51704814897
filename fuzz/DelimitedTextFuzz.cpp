// CSV and TSV on hostile bytes: the parser never fails, fed in pieces it
// parses as whole, a grid written out reads back the same and counts as many
// records as it has rows, and a file decoded in pieces gives the whole decoder's
// text.
#include "Convert/DelimitedText.h"
#include "Convert/TextDecoding.h"

#include <QString>

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The bytes as a file (one memfd, rewritten for each input).
const QString &fileOf(const QByteArray &bytes)
{
    static const int fd = ::memfd_create("csv", MFD_CLOEXEC);
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        __builtin_trap();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n <= 0)
            __builtin_trap();
        done += n;
    }
    return path;
}

qint64 countOf(const QByteArray &bytes, char delimiter)
{
    return tovi::DelimitedText::recordCount(fileOf(bytes), delimiter);
}

// The grid of the parser fed pieces of `piece` bytes.
tovi::SheetGrid parsedInPieces(const QByteArray &input, char delimiter, qsizetype piece)
{
    tovi::SheetGrid grid;
    tovi::DelimitedText::Parser parser(delimiter, [&](const tovi::SheetRow &row) {
        for (qsizetype column = 0; column < row.cellCount(); ++column)
            grid.addCell(row.cell(column));
        grid.endRow();
    });
    for (qsizetype at = 0; at < input.size(); at += piece)
        parser.feed(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at)));
    parser.finish();
    return grid;
}

bool same(const tovi::SheetGrid &a, const tovi::SheetGrid &b)
{
    if (a.rowCount() != b.rowCount())
        return false;
    for (qsizetype row = 0; row < a.rowCount(); ++row) {
        if (a.cellCount(row) != b.cellCount(row))
            return false;
        for (qsizetype column = 0; column < a.cellCount(row); ++column)
            if (a.cell(row, column) != b.cell(row, column))
                return false;
    }
    return true;
}

void decodesInPieces(const QByteArray &input)
{
    const QString &path = fileOf(input);
    const std::optional<QString> whole = tovi::TextDecoding::decode(input);
    const std::optional<tovi::TextDecoding::FileEncoding> encoding = tovi::TextDecoding::fileEncoding(path);
    if (whole.has_value() != encoding.has_value())
        __builtin_trap();
    if (!encoding)
        return;
    QByteArray text;
    tovi::TextDecoding::readFile(
        path, *encoding, [&](QByteArrayView piece) { text.append(piece); }, {}, 3);
    if (text != whole->toUtf8())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    decodesInPieces(input);
    const char detected = tovi::DelimitedText::detectDelimiter(input);
    if (detected != ',' && detected != ';' && detected != '\t')
        __builtin_trap();
    for (const char delimiter : {',', '\t', ';'}) {
        const tovi::SheetGrid grid = tovi::DelimitedText::parse(input, delimiter);
        if (!same(parsedInPieces(input, delimiter, 1), grid) || !same(parsedInPieces(input, delimiter, 7), grid))
            __builtin_trap();
        countOf(input, delimiter);
        if (grid.isEmpty())
            continue;
        const QByteArray written = tovi::DelimitedText::write(grid, delimiter);
        const tovi::SheetGrid again = tovi::DelimitedText::parse(written, delimiter);
        if (!same(again, grid))
            __builtin_trap();
        // Counting reads a UTF-16 mark as one (the parser is given decoded text).
        const bool utf16Mark = written.startsWith("\xFF\xFE") || written.startsWith("\xFE\xFF");
        if (!utf16Mark && countOf(written, delimiter) != grid.rowCount())
            __builtin_trap();
    }
    return 0;
}
