#include "Convert/ArchiveExtraction.h"

#include "Convert/ArchiveLibraries.h"
#include "Convert/ZipDirectory.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/HeaderFile.h"
#include "Foundation/Localized.h"
#include "Foundation/SaveError.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <memory>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tovi::ArchiveExtraction {

namespace {

// Every this many bytes written, the free space and the stop are looked at.
constexpr qint64 checkEvery = 1 << 20;
constexpr size_t readBlock = 64 * 1024;

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// ---------------------------------------------------------------- libarchive objects

struct ReaderFree
{
    void operator()(struct archive *a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;

struct WriterFree
{
    void operator()(struct archive *a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<struct archive, WriterFree>;

// The calling thread's locale for as long as it lives. libarchive turns the
// names it reads into the locale's character set and learns that set when
// a reader first needs it.
class ThreadLocale
{
public:
    explicit ThreadLocale(const char *name)
        : m_locale(::newlocale(LC_ALL_MASK, name, locale_t(nullptr)))
    {
        if (m_locale)
            m_previous = ::uselocale(m_locale);
    }
    ~ThreadLocale()
    {
        if (m_locale) {
            ::uselocale(m_previous);
            ::freelocale(m_locale);
        }
    }
    ThreadLocale(const ThreadLocale &) = delete;
    ThreadLocale &operator=(const ThreadLocale &) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = LC_GLOBAL_LOCALE;
};

// The formats extraction reads. Not mtree, whose entries name files on this
// computer to copy, nor raw, which takes any file for an archive.
void supportFormats(struct archive *a)
{
    archive_read_support_format_7zip(a);
    archive_read_support_format_ar(a);
    archive_read_support_format_cab(a);
    archive_read_support_format_cpio(a);
    archive_read_support_format_empty(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_xar(a);
    archive_read_support_format_zip(a);
}

// Only the filters libarchive runs itself: the others start a program.
void supportFilters(struct archive *a)
{
    archive_read_support_filter_compress(a);
    if (archive_zlib_version())
        archive_read_support_filter_gzip(a);
    if (archive_bzlib_version())
        archive_read_support_filter_bzip2(a);
    if (archive_liblzma_version()) {
        archive_read_support_filter_xz(a);
        archive_read_support_filter_lzma(a);
        archive_read_support_filter_lzip(a);
    }
    if (archive_libzstd_version())
        archive_read_support_filter_zstd(a);
    if (archive_liblz4_version())
        archive_read_support_filter_lz4(a);
}

enum class Kind { Archive, Gzip };

// Every use of libarchive starts with a reader made here.
Reader openReader(const Source &source, Kind kind)
{
    ArchiveLibraries::openLibarchive();
    if (::lseek(source.fd(), 0, SEEK_SET) != 0)
        throw damaged(source.path());
    Reader reader(archive_read_new());
    if (!reader)
        throw std::bad_alloc();
    if (kind == Kind::Gzip) {
        if (archive_zlib_version())
            archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_raw(reader.get());
    } else {
        supportFilters(reader.get());
        supportFormats(reader.get());
    }
    if (archive_read_open_fd(reader.get(), source.fd(), readBlock) != ARCHIVE_OK)
        throw damaged(source.path());
    return reader;
}

// The archive's format, from its first header (0 when it has none).
int probeFormat(const Source &source)
{
    const ThreadLocale locale("C");
    Reader reader = openReader(source, Kind::Archive);
    struct archive_entry *entry = nullptr;
    const int result = archive_read_next_header(reader.get(), &entry);
    return result == ARCHIVE_FATAL ? 0 : archive_format(reader.get());
}

// Formats whose names are bytes: read in the C locale, where libarchive keeps
// a UTF-8 name it cannot convert as the bytes it found (in a UTF-8 locale it
// would compose decomposed accents, and two files could become one).
bool namesAreBytes(int format)
{
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_TAR:
    case ARCHIVE_FORMAT_CPIO:
    case ARCHIVE_FORMAT_AR:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- names

// Zip names as stored, where libarchive composes them (names marked UTF-8):
// the stored names lie in the order libarchive reads the entries, each
// checked against what libarchive made of it.
class ZipNames
{
public:
    ZipNames() = default;
    explicit ZipNames(QList<QByteArray> stored)
        : m_stored(std::move(stored))
    {}

    QByteArray stored(const QByteArray &read)
    {
        if (m_next >= m_stored.size())
            return read;
        const QString wanted = composed(read);
        // A damaged directory may have skipped a record or two.
        const qsizetype last = std::min(m_stored.size(), m_next + 16);
        for (qsizetype i = m_next; i < last; ++i) {
            if (m_stored[i] == read || composed(m_stored[i]) == wanted) {
                m_next = i + 1;
                return m_stored[i];
            }
        }
        return read;
    }

private:
    static QString composed(const QByteArray &name)
    {
        return QString::fromUtf8(name).normalized(QString::NormalizationForm_C);
    }

    QList<QByteArray> m_stored;
    qsizetype m_next = 0;
};

// The member's path inside the folder: leading slashes dropped, "." steps
// left out; nullopt when a ".." step would leave the folder. Empty for the
// folder itself.
std::optional<QByteArray> insidePath(const QByteArray &name)
{
    QByteArray path;
    for (const QByteArray &step : name.split('/')) {
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..")
            return std::nullopt;
        if (!path.isEmpty())
            path += '/';
        path += step;
    }
    return path;
}

qint64 freeBytes(const QByteArray &folder)
{
    struct statvfs fs;
    if (::statvfs(folder.constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

bool isSpaceError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// ---------------------------------------------------------------- unpacking

class Unpacker
{
public:
    Unpacker(const Source &source, const QString &folder, const Watch &watch)
        : m_source(source)
        , m_root(QFile::encodeName(folder))
        , m_watch(watch)
        , m_umask(currentUmask())
    {}

    std::vector<Skipped> run()
    {
        const int format = probeFormat(m_source);
        const ThreadLocale locale(namesAreBytes(format) ? "C" : "C.UTF-8");
        m_reader = openReader(m_source, Kind::Archive);
        if ((format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
            const HeaderFile file = HeaderFile::adopt(::dup(m_source.fd()));
            if (const auto stored = ZipDirectory::storedNames(file))
                m_zipNames = ZipNames(*stored);
        }

        m_writer.reset(archive_write_disk_new());
        if (!m_writer)
            throw std::bad_alloc();
        // Times are kept; owners, set-id bits, ACLs, attributes and flags are
        // not. Paths are absolute (the folder's), checked here first.
        archive_write_disk_set_options(m_writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                           | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

        int retries = 0;
        for (;;) {
            throwIfCancelled(m_watch.cancel);
            struct archive_entry *entry = nullptr;
            const int result = archive_read_next_header(m_reader.get(), &entry);
            if (result == ARCHIVE_EOF)
                break;
            if (result == ARCHIVE_RETRY && ++retries < 100)
                continue;
            retries = 0;
            if (result == ARCHIVE_FATAL || result == ARCHIVE_RETRY) {
                // Archives whose directory is encrypted end here ("The archive
                // header is encrypted", "Passphrase required").
                const QString error = QString::fromUtf8(archive_error_string(m_reader.get()));
                if (error.contains(QLatin1String("ncrypt")) || error.contains(QLatin1String("assphrase")))
                    throw passwordProtected(m_source.path());
                throw damaged(m_source.path());
            }
            report();
            const char *name = archive_entry_pathname(entry);
            if (result == ARCHIVE_FAILED || !name) {
                skip(name ? QByteArray(name) : QByteArray(), Refusal::Damaged);
                continue;
            }
            if (archive_entry_is_encrypted(entry))
                throw passwordProtected(m_source.path());
            member(entry, m_zipNames.stored(QByteArray(name)));
        }
        report();
        // Folder times and modes are set now.
        if (archive_write_close(m_writer.get()) < ARCHIVE_WARN && isSpaceError(archive_errno(m_writer.get())))
            throw notEnoughSpace();
        return std::move(m_skipped);
    }

private:
    void skip(const QByteArray &member, Refusal reason) { m_skipped.push_back({member, reason}); }

    void report()
    {
        if (m_watch.progress)
            m_watch.progress(archive_filter_bytes(m_reader.get(), -1), m_source.size());
    }

    // The member's path as written: the folder's path and its inside path.
    std::optional<QByteArray> target(const QByteArray &name, const QByteArray &member)
    {
        const std::optional<QByteArray> inside = insidePath(name);
        if (!inside) {
            skip(member, Refusal::Unsafe);
            return std::nullopt;
        }
        QByteArray path = m_root;
        if (!inside->isEmpty())
            path += '/' + *inside;
        // libarchive would change the working folder of the whole process to
        // reach a longer path.
        if (path.size() >= PATH_MAX) {
            skip(member, Refusal::NameTooLong);
            return std::nullopt;
        }
        return path;
    }

    void member(struct archive_entry *entry, const QByteArray &name)
    {
        const char *hardlink = archive_entry_hardlink(entry);
        const mode_t type = archive_entry_filetype(entry);
        if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            skip(name, Refusal::Special);
            return;
        }
        const std::optional<QByteArray> path = target(name, name);
        if (!path)
            return;
        if (*path == m_root)
            return; // the folder itself ("./"): it keeps its own mode
        archive_entry_copy_pathname(entry, path->constData());
        if (hardlink) {
            const std::optional<QByteArray> linked = target(QByteArray(hardlink), name);
            if (!linked)
                return;
            archive_entry_copy_hardlink(entry, linked->constData());
        }
        // Permissions of the archive without set-id and sticky bits, masked by
        // the umask; folders stay open to their owner so they can be emptied.
        mode_t permissions = archive_entry_perm(entry) & 0777 & ~m_umask;
        if (type == AE_IFDIR)
            permissions |= 0700;
        archive_entry_set_perm(entry, permissions);

        if (archive_write_header(m_writer.get(), entry) < ARCHIVE_WARN) {
            refused(name);
            return;
        }
        bool complete = true;
        if (archive_entry_size(entry) > 0 && (type == AE_IFREG || hardlink))
            complete = copyData(name);
        if (archive_write_finish_entry(m_writer.get()) < ARCHIVE_WARN && complete) {
            refused(name);
            complete = false;
        }
        if (!complete && type == AE_IFREG && !hardlink)
            ::unlink(path->constData());
    }

    // The writer refused the member: a full disk ends everything.
    void refused(const QByteArray &name)
    {
        const int error = archive_errno(m_writer.get());
        if (isSpaceError(error))
            throw notEnoughSpace();
        // libarchive's own refusals (a path through a symbolic link) carry no
        // system error.
        if (error <= 0 || error == EXDEV)
            skip(name, Refusal::Unsafe);
        else if (error == ENAMETOOLONG)
            skip(name, Refusal::NameTooLong);
        else
            skip(name, Refusal::Unwritable);
    }

    bool copyData(const QByteArray &name)
    {
        for (;;) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(m_reader.get(), &block, &size, &offset);
            if (result == ARCHIVE_EOF)
                return true;
            if (result == ARCHIVE_FATAL)
                throw damaged(m_source.path());
            if (result < ARCHIVE_OK) {
                // A bad checksum or a block that cannot be decoded: this member only.
                skip(name, Refusal::Damaged);
                return false;
            }
            if (archive_write_data_block(m_writer.get(), block, size, offset) < ARCHIVE_OK) {
                refused(name);
                return false;
            }
            written(qint64(size));
        }
    }

    void written(qint64 bytes)
    {
        m_sinceCheck += bytes;
        if (m_sinceCheck < checkEvery)
            return;
        m_sinceCheck = 0;
        throwIfCancelled(m_watch.cancel);
        report();
        if (m_watch.spaceLimit >= 0) {
            const qint64 free = freeBytes(m_root);
            if (free >= 0 && free < m_watch.spaceLimit)
                throw notEnoughSpace();
        }
    }

    const Source &m_source;
    const QByteArray m_root;
    const Watch &m_watch;
    const mode_t m_umask;
    Reader m_reader;
    Writer m_writer;
    ZipNames m_zipNames;
    std::vector<Skipped> m_skipped;
    qint64 m_sinceCheck = 0;
};

QString reasonText(Refusal reason)
{
    switch (reason) {
    case Refusal::Unsafe:
        return tr("its path leads outside the extracted folder.");
    case Refusal::Special:
        return tr("it is a device, a pipe or a socket.");
    case Refusal::NameTooLong:
        return tr("its name is too long.");
    case Refusal::Damaged:
        return tr("it is damaged.");
    case Refusal::Unwritable:
        break;
    }
    return tr("it couldn’t be written.");
}

QString memberName(const QByteArray &member)
{
    return member.isEmpty() ? tr("an item without a name") : FailureMessage::shownName(QFile::decodeName(member));
}

} // namespace

Source::Source(const QString &path)
    : m_path(path)
{
    m_fd = openWithoutWaiting(QFile::encodeName(path));
    if (m_fd < 0)
        throw errno == ENXIO ? damaged(path) : ConversionError::unreadable(path);
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        ::close(m_fd);
        throw ConversionError::unreadable(path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(m_fd);
        throw damaged(path);
    }
    m_size = st.st_size;
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
}

Source::~Source()
{
    ::close(m_fd);
}

std::vector<Skipped> unpack(const Source &source, const QString &folder, const Watch &watch)
{
    return Unpacker(source, folder, watch).run();
}

void gunzip(const Source &source, int output, const QString &outputFolder, const Watch &watch)
{
    Reader reader = openReader(source, Kind::Gzip);
    struct archive_entry *entry = nullptr;
    if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK
        || archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        throw damaged(source.path());
    const QByteArray folder = QFile::encodeName(outputFolder);
    qint64 sinceCheck = 0;
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK)
            throw damaged(source.path());
        const char *data = static_cast<const char *>(block);
        size_t left = size;
        while (left > 0) {
            const ssize_t n = ::write(output, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                if (isSpaceError(errno))
                    throw notEnoughSpace();
                throw SaveError::fromErrno(errno, outputFolder);
            }
            data += n;
            left -= size_t(n);
        }
        sinceCheck += qint64(size);
        if (sinceCheck >= checkEvery) {
            sinceCheck = 0;
            throwIfCancelled(watch.cancel);
            if (watch.progress)
                watch.progress(archive_filter_bytes(reader.get(), -1), source.size());
            if (watch.spaceLimit >= 0) {
                const qint64 free = freeBytes(folder);
                if (free >= 0 && free < watch.spaceLimit)
                    throw notEnoughSpace();
            }
        }
    }
    throwIfCancelled(watch.cancel);
}

ConversionError damaged(const QString &archive)
{
    return ConversionError::failed(
        tr("“%1” is damaged or isn’t an archive Tovi Convert can open.", FailureMessage::shownName(fileName(archive))));
}

ConversionError passwordProtected(const QString &archive)
{
    return ConversionError::failed(tr("“%1” is password-protected; Tovi Convert can’t open encrypted archives.",
                                      FailureMessage::shownName(fileName(archive))));
}

ConversionError notEnoughSpace()
{
    return ConversionError::failed(tr("There isn’t enough free space to save the result."));
}

QString skippedText(const QString &archive, const std::vector<Skipped> &skipped)
{
    const QString name = FailureMessage::shownName(fileName(archive));
    if (skipped.size() == 1)
        return tr("“%1” wasn’t extracted from “%2”: %3", memberName(skipped.front().member), name,
                  reasonText(skipped.front().reason));
    constexpr size_t named = 3;
    QStringList names;
    for (size_t i = 0; i < std::min(named, skipped.size()); ++i)
        names.append(QStringLiteral("“") + memberName(skipped[i].member) + QStringLiteral("”"));
    QString list = names.join(QStringLiteral(", "));
    if (skipped.size() > named)
        list = tr("%1 and %2 more", list, qlonglong(skipped.size() - named));
    return tr("%1 items weren’t extracted from “%2”: %3.", qlonglong(skipped.size()), name, list);
}

mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

} // namespace tovi::ArchiveExtraction
