#include "Convert/PackageZip.h"

#include "Convert/ArchiveLibraries.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/HeaderFile.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"
#include "Foundation/ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi::PackageZip {

namespace {

// Makes every missing folder of `path`.
void makeFolders(const QString &path, const QString &destinationForErrors)
{
    if (QFileInfo(path).isDir())
        return;
    if (!QDir().mkpath(path))
        throw SaveError::diagnose(destinationForErrors);
}

// The file for relativePath, which must stay inside the workspace.
QString partPath(const QString &relativePath, const QString &workspace)
{
    const QString cleaned = QDir::cleanPath(relativePath);
    if (cleaned.isEmpty() || cleaned == u"." || cleaned.startsWith(u'/') || cleaned == u".."
        || cleaned.startsWith(u"../"))
        throw SaveError::failed(relativePath);
    return workspace + u'/' + cleaned;
}

// The regular file at path, read whole; nullopt when it cannot be read or
// is not a regular file (a symlink, a FIFO, a device).
std::optional<QByteArray> readRegularFile(const QByteArray &path)
{
    const int fd = openWithoutWaiting(path, O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // One byte more, so that the read meeting the end needs no growing.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size())
            bytes.resize(got + 64 * 1024); // the file grew
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

// Every regular file under the workspace, named by its relative path. A
// symlink, special file or unreadable folder or file fails the package.
std::vector<Entry> workspaceFiles(const QString &workspace, const QString &destination, const CancelToken &cancel)
{
    namespace fs = std::filesystem;
    const QByteArray root = QFile::encodeName(workspace);
    std::vector<Entry> files;
    std::error_code error;
    fs::recursive_directory_iterator it(fs::path(root.toStdString()), fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        throwIfCancelled(cancel);
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_directory(status))
            continue;
        const QByteArray path = QByteArray::fromStdString(it->path().native());
        std::optional<QByteArray> bytes = readRegularFile(path);
        if (!bytes)
            throw EditableImageError::unwritable(destination);
        files.push_back({QFile::decodeName(path.mid(root.size() + 1)), *std::move(bytes)});
    }
    if (error)
        throw EditableImageError::unwritable(destination);
    return files;
}

QStringView topLevelName(const QString &name)
{
    const qsizetype slash = name.indexOf(u'/');
    return slash < 0 ? QStringView(name) : QStringView(name).left(slash);
}

// Sorted by top-level item, then by the whole name: a folder's files stay
// together even where another top-level name sorts between them ("a.txt"
// comes after "a/b", since "a" < "a.txt").
bool inPackageOrder(const Entry &a, const Entry &b)
{
    const int top = topLevelName(a.name).compare(topLevelName(b.name));
    return top != 0 ? top < 0 : a.name < b.name;
}

QString writePackage(const std::vector<Entry> &entries, const QString &destination, const QStringList &storedFirst,
                     const CancelToken &cancel)
{
    std::vector<ZipWriter::Entry> ordered;
    ordered.reserve(entries.size());
    std::vector<bool> placed(entries.size());
    const auto place = [&](std::vector<size_t> indices, ZipWriter::Method method) {
        std::sort(indices.begin(), indices.end(),
                  [&](size_t a, size_t b) { return inPackageOrder(entries[a], entries[b]); });
        for (const size_t i : indices) {
            placed[i] = true;
            // ZipWriter refuses a pre-deflated entry asked to be stored.
            ordered.push_back({entries[i].name, entries[i].bytes, method, entries[i].deflated});
        }
    };
    for (const QString &name : storedFirst) {
        std::vector<size_t> matching;
        bool found = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            const QString &entry = entries[i].name;
            if (entry.startsWith(name) && (entry.size() == name.size() || entry.at(name.size()) == u'/')) {
                found = true;
                if (!placed[i])
                    matching.push_back(i);
            }
        }
        // A package without the part it must start with is no package.
        if (!found)
            throw EditableImageError::unwritable(destination);
        place(std::move(matching), ZipWriter::Method::Stored);
    }
    std::vector<size_t> rest;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!placed[i])
            rest.push_back(i);
    }
    place(std::move(rest), ZipWriter::Method::Deflated);
    if (ordered.empty())
        throw EditableImageError::unwritable(destination); // zip too refuses to make an empty archive

    QByteArray archive;
    try {
        archive = ZipWriter::archive(ordered, cancel);
    } catch (const ZipWriter::Refused &) {
        throw EditableImageError::unwritable(destination);
    }
    OutputFile::Partial partial(destination, QFileInfo(destination).suffix());
    try {
        partial.write(archive);
    } catch (const SaveError &) {
        throw EditableImageError::unwritable(destination);
    }
    throwIfCancelled(cancel);
    return partial.publish(cancel);
}

} // namespace

QString makeWorkspace(const QString &name)
{
    const QString path = OutputFile::temporaryFolder() + u'/' + name + u'-'
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A process that ends without unwinding (a second interrupt) removes it
    // too, and the next start what a crash left.
    OutputFile::createScratch(path);
    return path;
}

Workspace::~Workspace()
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
    OutputFile::forgetScratch(path);
}

void write(const QString &text, const QString &relativePath, const QString &workspace)
{
    writeBytes(text.toUtf8(), relativePath, workspace);
}

void writeBytes(const QByteArray &bytes, const QString &relativePath, const QString &workspace)
{
    const QString path = partPath(relativePath, workspace);
    makeFolders(QFileInfo(path).absolutePath(), path);
    OutputFile::writeFile(path, bytes, path);
}

QString zip(const QString &workspace, const QString &destination, const QStringList &storedFirst,
            const CancelToken &cancel)
{
    if (!QFileInfo(workspace).isDir())
        throw SaveError::folderMissing(QFileInfo(workspace).fileName());
    SaveError::checkWritable(destination);
    return writePackage(workspaceFiles(workspace, destination, cancel), destination, storedFirst, cancel);
}

QString zip(const std::vector<Entry> &entries, const QString &destination, const QStringList &storedFirst,
            const CancelToken &cancel)
{
    SaveError::checkWritable(destination);
    return writePackage(entries, destination, storedFirst, cancel);
}

std::optional<QByteArray> readEntry(const QString &entry, const QString &archive, qint64 maxBytes)
{
    // Only regular files: a FIFO or a device would block or never end.
    struct stat st0;
    if (::stat(QFile::encodeName(archive).constData(), &st0) != 0 || !S_ISREG(st0.st_mode))
        return std::nullopt;
    ArchiveLibraries::openLibzip();
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!za)
        return std::nullopt;
    struct Closer
    {
        zip_t *za;
        ~Closer() { zip_discard(za); }
    } closer{za};

    const QByteArray name = entry.toUtf8();
    const zip_int64_t index = zip_name_locate(za, name.constData(), 0);
    if (index < 0)
        return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, zip_uint64_t(index), 0, &st) != 0)
        return std::nullopt;
    if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(std::max<qint64>(maxBytes, 0)))
        return std::nullopt;

    zip_file_t *file = zip_fopen_index(za, zip_uint64_t(index), 0);
    if (!file)
        return std::nullopt;
    struct FileCloser
    {
        zip_file_t *file;
        ~FileCloser() { zip_fclose(file); }
    } fileCloser{file};

    QByteArray bytes;
    if (st.valid & ZIP_STAT_SIZE)
        bytes.reserve(qsizetype(st.size));
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt; // damaged data or checksum mismatch
        if (got == 0)
            break;
        if (bytes.size() + got > maxBytes)
            return std::nullopt; // the header understated the size
        bytes.append(buffer, qsizetype(got));
    }
    return bytes;
}

} // namespace tovi::PackageZip
