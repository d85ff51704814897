#include "Convert/PackageZip.h"

#include "Convert/OutputFile.h"
#include "Convert/ProcessRunner.h"
#include "Tools/EditableImageError.h"
#include "Tools/SaveError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <zip.h>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace tovi::PackageZip {

namespace {

const QString zipTool = QStringLiteral("/usr/bin/zip");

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

void runZip(const QStringList &arguments, const QString &workspace, const QString &destination,
            const CancelToken &cancel)
{
    ProcessOptions options;
    options.workingDirectory = workspace;
    try {
        ProcessRunner::run(zipTool, arguments, options, cancel);
    } catch (const ProcessFailure &) {
        throw EditableImageError::unwritable(destination);
    }
}

// "./name" keeps a name that starts with "-" from being read as an option.
QStringList asPaths(const QStringList &names)
{
    QStringList paths;
    paths.reserve(names.size());
    for (const QString &name : names)
        paths << u"./" + name;
    return paths;
}

} // namespace

QString makeWorkspace(const QString &name)
{
    const QString path = QDir::tempPath() + u'/' + name + u'-'
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw SaveError::fromErrno(errno, path);
    return path;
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
    // Names with a line feed would reach zip's name list.
    ProcessRunner::ensureNoLineFeeds(storedFirst);
    if (!QFileInfo(workspace).isDir())
        throw SaveError::folderMissing(QFileInfo(workspace).fileName());
    const QStringList entries = QDir(workspace).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList rest;
    for (const QString &entry : entries) {
        if (!storedFirst.contains(entry))
            rest << entry;
    }
    std::sort(rest.begin(), rest.end());
    ProcessRunner::ensureNoLineFeeds(rest);

    const QString extension = QFileInfo(destination).suffix();
    SaveError::checkWritable(destination);
    // zip builds the archive in a private folder beside the destination; the
    // finished file is then claimed under the destination's name.
    OutputFile::StagingFolder staging(QFileInfo(destination).absolutePath(), QStringLiteral(".toviconvert-"));
    const QString archive = staging.path() + QStringLiteral("/package.zip");

    if (!storedFirst.isEmpty())
        runZip(QStringList{u"-X0q"_qs, u"-nw"_qs, archive} + asPaths(storedFirst), workspace, destination, cancel);
    if (!rest.isEmpty() || storedFirst.isEmpty())
        runZip(QStringList{u"-Xr9Dq"_qs, u"-nw"_qs, archive} + asPaths(rest), workspace, destination, cancel);
    throwIfCancelled(cancel);
    return OutputFile::publish(archive, destination, extension);
}

std::optional<QByteArray> readEntry(const QString &entry, const QString &archive, qint64 maxBytes)
{
    // Only regular files: a FIFO or a device would block or never end.
    struct stat st0;
    if (::stat(QFile::encodeName(archive).constData(), &st0) != 0 || !S_ISREG(st0.st_mode))
        return std::nullopt;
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
