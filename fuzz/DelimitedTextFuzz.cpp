// CSV and TSV on hostile bytes: the parser never fails, and a grid written out
// reads back the same and counts as many records as it has rows.
#include "Convert/DelimitedText.h"

#include <QString>

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace {

qint64 countOf(const QByteArray &bytes, char delimiter)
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
    return tovi::DelimitedText::recordCount(path, delimiter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char delimiter : {',', '\t'}) {
        const tovi::SheetGrid grid = tovi::DelimitedText::parse(input, delimiter);
        countOf(input, delimiter);
        if (grid.isEmpty())
            continue;
        const QByteArray written = tovi::DelimitedText::write(grid, delimiter);
        const tovi::SheetGrid again = tovi::DelimitedText::parse(written, delimiter);
        if (again.rowCount() != grid.rowCount() || countOf(written, delimiter) != grid.rowCount())
            __builtin_trap();
        for (qsizetype row = 0; row < grid.rowCount(); ++row) {
            if (again.cellCount(row) != grid.cellCount(row))
                __builtin_trap();
            for (qsizetype column = 0; column < grid.cellCount(row); ++column)
                if (again.cell(row, column) != grid.cell(row, column))
                    __builtin_trap();
        }
    }
    return 0;
}
