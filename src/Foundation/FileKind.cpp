/*
 * Classifies a path or content type into a FileKind. FileTarget::of() first settles where the path
 * leads and what is there; of() then tries the extension table, the folder test, the content type
 * for the extension and, when the name says nothing, the leading bytes. A content type found this
 * way goes to kind(), which compares it and its ancestors in the MIME database with the lists here
 * and caches the answer by name. The order of these tests matters, because many types would fit
 * several kinds.
 */
#include "Foundation/FileKind.h"

#include "Foundation/ContentType.h"
#include "Foundation/FileSniffer.h"
#include "Foundation/MediaFormats.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace tovi::FileKinds {

namespace {

// Extensions whose kind is decided before any content type.
const QHash<QString, FileKind> &kindsByExtension()
{
    // Built once, on first use. Keys are lowercase without the dot, and a later insert replaces an
    // earlier one. Entries are needed where the database would lead elsewhere: "csv" is a kind of
    // plain text there and would come out as a document.
    static const QHash<QString, FileKind> table = [] {
        QHash<QString, FileKind> t;
        for (const char *e : {"srt", "vtt"})
            t.insert(QString::fromLatin1(e), FileKind::subtitle);
        for (const char *e : {"rtfd", "pages"})
            t.insert(QString::fromLatin1(e), FileKind::document);
        t.insert(QStringLiteral("epub"), FileKind::ebook);
        for (const char *e : {"csv", "tsv", "xlsx", "xls", "ods", "numbers"})
            t.insert(QString::fromLatin1(e), FileKind::spreadsheet);
        for (const char *e : {"ppt", "pptx", "odp", "key"})
            t.insert(QString::fromLatin1(e), FileKind::presentation);
        for (const QString &e : MediaFormats::unreadableVideoExtensions())
            t.insert(e, FileKind::video);
        for (const QString &e : MediaFormats::unreadableAudioExtensions())
            t.insert(e, FileKind::audio);
        return t;
    }();
    return table;
}

// The conformance table. Kinds are tested in this order; a type belongs to a
// kind when it or one of its ancestors in the database is listed (or, for
// media and images, has that top-level media type). Archives are matched by
// exact name only: many document formats are zip files underneath.
const QStringList spreadsheetTypes = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
    "application/vnd.ms-excel",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.spreadsheet-template",
    "application/vnd.oasis.opendocument.spreadsheet-flat-xml",
    "application/vnd.apple.numbers",
};

const QStringList presentationTypes = {
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
    "application/vnd.openxmlformats-officedocument.presentationml.template",
    "application/vnd.ms-powerpoint",
    "application/vnd.oasis.opendocument.presentation",
    "application/vnd.oasis.opendocument.presentation-template",
    "application/vnd.oasis.opendocument.presentation-flat-xml",
    "application/vnd.apple.keynote",
};

const QStringList videoTypes = {
    "application/vnd.rn-realmedia",
    "application/vnd.rn-realmedia-vbr",
    "application/vnd.ms-asf",
    "application/mxf",
};

const QStringList archiveTypes = {
    "application/zip",
    "application/x-tar",
    "application/gzip",
    "application/x-compressed-tar",
    "application/x-bzip",
    "application/x-bzip2",
    "application/x-bzip-compressed-tar",
    "application/x-bzip2-compressed-tar",
    "application/x-xz",
    "application/x-xz-compressed-tar",
    "application/zstd",
    "application/x-zstd-compressed-tar",
    "application/x-lzma",
    "application/x-lzma-compressed-tar",
    "application/x-lzip",
    "application/x-lzip-compressed-tar",
    "application/x-lz4",
    "application/x-lz4-compressed-tar",
    "application/x-compress",
    "application/x-tarz",
    "application/x-7z-compressed",
    "application/vnd.rar",
    "application/x-cpio",
};

// Text documents, in the order they are tested. Plain text counts through its
// sub-classes (source code, Markdown…), except structured data (XML, JSON),
// which is not a document to convert.
const QStringList documentTypes = {
    "text/plain",         "application/rtf",
    "text/html",          "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/msword", "application/vnd.oasis.opendocument.text",
    "text/markdown",
};

const QStringList notDocumentTypes = {"application/xml", "application/json"};

// The result depends only on the name and the MIME database, which is what lets kind() cache it.
FileKind kindOfName(const QString &name)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForName(name);
    // The name itself stays in the lineage even when the database does not know it, so a listed
    // type is still recognised on a system that lacks its definition.
    QStringList lineage{name};
    if (mime.isValid())
        lineage += mime.allAncestors();

    auto listed = [&](const QStringList &types) {
        for (const QString &t : lineage) {
            if (types.contains(t))
                return true;
        }
        return false;
    };
    auto topLevel = [&](QLatin1String prefix) {
        for (const QString &t : lineage) {
            if (t.startsWith(prefix))
                return true;
        }
        return false;
    };

    // Specific kinds come before documents because plain text is an ancestor of so much.
    // "image/svg+xml" descends from XML, yet its "image/" prefix settles it as an image before the
    // document lists are consulted.
    if (lineage.contains(QLatin1String("application/pdf")))
        return FileKind::pdf;
    if (listed(spreadsheetTypes))
        return FileKind::spreadsheet;
    if (listed(presentationTypes))
        return FileKind::presentation;
    if (topLevel(QLatin1String("image/")))
        return FileKind::image;
    if (topLevel(QLatin1String("video/")) || listed(videoTypes))
        return FileKind::video;
    if (topLevel(QLatin1String("audio/")))
        return FileKind::audio;
    if (archiveTypes.contains(name))
        return FileKind::archive;
    // One structured-data ancestor is enough to rule a type out, even if plain text is also among
    // its ancestors.
    if (listed(documentTypes) && !listed(notDocumentTypes))
        return FileKind::document;
    return FileKind::other;
}

} // namespace

// May be called from several threads at once; the mutex guards each access to the cache.
FileKind kind(const ContentType &type)
{
    static QMutex mutex;
    static QHash<QString, FileKind> cache;
    {
        QMutexLocker lock(&mutex);
        const auto found = cache.constFind(type.name());
        if (found != cache.constEnd())
            return *found;
    }
    // The lookup runs without the lock, so a slow database query does not hold up other threads.
    // Two threads may work out the same type at once; both then store the same answer.
    const FileKind result = kindOfName(type.name());
    QMutexLocker lock(&mutex);
    cache.insert(type.name(), result);
    return result;
}

QString name(FileKind kind)
{
    switch (kind) {
    case FileKind::image:
        return QStringLiteral("image");
    case FileKind::pdf:
        return QStringLiteral("pdf");
    case FileKind::document:
        return QStringLiteral("document");
    case FileKind::spreadsheet:
        return QStringLiteral("spreadsheet");
    case FileKind::presentation:
        return QStringLiteral("presentation");
    case FileKind::audio:
        return QStringLiteral("audio");
    case FileKind::video:
        return QStringLiteral("video");
    case FileKind::subtitle:
        return QStringLiteral("subtitle");
    case FileKind::ebook:
        return QStringLiteral("ebook");
    case FileKind::archive:
        return QStringLiteral("archive");
    case FileKind::folder:
        return QStringLiteral("folder");
    case FileKind::other:
        return QStringLiteral("other");
    }
    // Reached only for a value outside the enum. With no default case, compilers can warn when a
    // new kind is not handled.
    return {};
}

QString resolvedPath(const QString &path)
{
    // An empty path would otherwise turn into the current folder.
    if (path.isEmpty())
        return path;
    // realpath() requires a buffer of at least PATH_MAX bytes when the caller supplies one.
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buffer))
        return QFile::decodeName(buffer);
    // This fallback works on the text alone and follows no links: "a/../b" in "/home/u" becomes
    // "/home/u/b".
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString pathExtension(const QString &path)
{
    QStringView name(path);
    // Trailing slashes go first, so a bundle folder given as "Notes.rtfd/" still has the extension
    // "rtfd". The size test keeps "/" from becoming empty.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a leading dot (0): ".profile" has no extension, while "a.tar.gz"
    // gives "gz".
    if (dot <= 0)
        return {};
    return name.mid(dot + 1).toString();
}

FileKind of(const QString &path)
{
    return of(FileTarget::of(path));
}

// The table is consulted before the folder test, so a directory named "x.rtfd" is a document, not
// a folder.
FileKind of(const FileTarget &target)
{
    const QString &resolved = target.path;
    const QString ext = pathExtension(resolved).toLower();

    // A ".ts" file is trusted to be a transport stream unless its bytes say otherwise.
    bool trusted = true;
    // Only a regular ".ts" file is opened here. When the check gives no verdict, the extension is
    // believed.
    if (ext == QLatin1String("ts") && target.isRegular)
        trusted = MediaFormats::isTransportStream(resolved).value_or(true);

    if (trusted) {
        const auto known = kindsByExtension().constFind(ext);
        if (known != kindsByExtension().constEnd())
            return *known;
    }

    std::optional<ContentType> candidate;
    // A missing path is classified by its extension alone. An existing file without an extension
    // starts as generic data, which leads to sniffing below.
    if (target.exists) {
        if (target.isDirectory)
            return FileKind::folder;
        candidate = ext.isEmpty() ? ContentType::data() : ContentType::forExtension(ext);
    } else {
        candidate = ContentType::forExtension(ext);
    }

    // The bytes are read only when the name gave no useful type. Being regular is required because
    // opening a pipe, for instance, could block. If sniffing finds nothing, the earlier candidate
    // stands.
    if ((!candidate || ext.isEmpty() || *candidate == ContentType::data()) && target.isRegular) {
        if (std::optional<ContentType> sniffed = FileSniffer::type(resolved))
            candidate = std::move(sniffed);
    }
    if (!candidate)
        return FileKind::other;

    const FileKind result = kind(*candidate);
    // The database may still call a ".ts" file video by its extension. If its bytes showed
    // otherwise, that answer is turned into other; non-video answers are kept.
    return result == FileKind::video && !trusted ? FileKind::other : result;
}

} // namespace tovi::FileKinds

namespace tovi {

FileTarget FileTarget::of(const QString &path)
{
    FileTarget target;
    struct stat st;
    // Links in parent folders do not change the name or what is read through it,
    // so a clean absolute path whose last component is not a link is its own target.
    if (QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path) {
        // lstat() does not follow a link in the last component, so one call tells a link from a
        // real file. On failure the flags keep their false defaults.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            target.path = path;
            return target;
        }
        if (!S_ISLNK(st.st_mode)) {
            target.path = path;
            target.exists = true;
            target.isDirectory = S_ISDIR(st.st_mode);
            target.isRegular = S_ISREG(st.st_mode);
            return target;
        }
    }
    // Reached for links and for relative or uncleaned paths. A link to nothing cannot be resolved,
    // so it keeps its own cleaned path, stat() fails and `exists` stays false.
    target.path = FileKinds::resolvedPath(path);
    if (::stat(QFile::encodeName(target.path).constData(), &st) == 0) {
        target.exists = true;
        target.isDirectory = S_ISDIR(st.st_mode);
        target.isRegular = S_ISREG(st.st_mode);
    }
    return target;
}

} // namespace tovi
