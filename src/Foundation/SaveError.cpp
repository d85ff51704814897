/*
 * Turns a doomed or failed write into one error with a readable text, and words the result of a
 * save for display. An exception goes from from() to fromErrno() when it carries an errno, and
 * what neither can name ends in diagnose(). That function reruns checkWritable() and so judges the
 * disk as it is at that moment, not as it was when the write failed. SaveOutcome stands apart:
 * title() and subtitle() read the same counts and must agree on which case applies.
 */
#include "Foundation/SaveError.h"

#include "Foundation/Localized.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tovi {

namespace {

QString parentFolder(const QString &destination)
{
    return QFileInfo(destination).absolutePath();
}

// The root folder has no last component, so its path stands in: “/home/a” gives “a”, while “/”
// gives “/” and not an empty name in the message.
QString folderName(const QString &folder)
{
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? folder : name;
}

QString fileName(const QString &destination)
{
    return QFileInfo(destination).fileName();
}

} // namespace

SaveError SaveError::noPermission(const QString &folderName)
{
    return {Kind::NoPermission, folderName};
}
SaveError SaveError::folderMissing(const QString &folderName)
{
    return {Kind::FolderMissing, folderName};
}
SaveError SaveError::readOnlyVolume(const QString &folderName)
{
    return {Kind::ReadOnlyVolume, folderName};
}
SaveError SaveError::nameTooLong(const QString &fileName)
{
    return {Kind::NameTooLong, fileName};
}
SaveError SaveError::failed(const QString &fileName)
{
    return {Kind::Failed, fileName};
}
SaveError SaveError::diskFull()
{
    return {Kind::DiskFull, QString()};
}

QString SaveError::description() const
{
    switch (m_kind) {
    case Kind::NoPermission:
        return tr("You don’t have permission to save in “%1”.", m_name);
    case Kind::FolderMissing:
        return tr("The folder “%1” no longer exists.", m_name);
    case Kind::ReadOnlyVolume:
        return tr("“%1” is on a disk that can’t be written to.", m_name);
    case Kind::NameTooLong:
        return tr("The name “%1” is too long. Rename the original to something shorter.", m_name);
    case Kind::Failed:
        return tr("“%1” couldn’t be saved.", m_name);
    case Kind::DiskFull:
        return tr("There isn’t enough free space on the disk.");
    }
    return tr("“%1” couldn’t be saved.", m_name);
}

void SaveError::checkWritable(const QString &destination)
{
    const QString folder = parentFolder(destination);
    const QByteArray native = QFile::encodeName(folder);
    struct stat st;
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw folderMissing(folderName(folder));
    struct statvfs vfs;
    if (::statvfs(native.constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        throw readOnlyVolume(folderName(folder));
    // errno holds the reason only until another call overwrites it, so it is tested right after
    // access() and before any name is built.
    if (::access(native.constData(), W_OK) != 0) {
        if (errno == EROFS)
            throw readOnlyVolume(folderName(folder));
        throw noPermission(folderName(folder));
    }
    // The limit counts UTF-8 bytes, not characters: 80 three-byte characters make 240 and pass, 81
    // make 243 and are refused.
    const QString name = fileName(destination);
    if (name.toUtf8().size() > maximumNameBytes)
        throw nameTooLong(name);
}

SaveError SaveError::diagnose(const QString &destination)
{
    try {
        checkWritable(destination);
    } catch (const SaveError &error) {
        return error;
    }
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(parentFolder(destination)).constData(), &vfs) == 0) {
        // f_bavail counts blocks of f_frsize bytes open to unprivileged users. 200 blocks of 4096
        // are 819,200 bytes, under the limit, so the disk counts as full; 245 blocks are 1,003,520
        // and fall through to failed().
        const auto available = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
        if (available < static_cast<unsigned long long>(lowSpaceBytes))
            return diskFull();
    }
    return failed(fileName(destination));
}

SaveError SaveError::fromErrno(int errnoValue, const QString &destination)
{
    switch (errnoValue) {
    case EACCES:
    case EPERM:
        return noPermission(folderName(parentFolder(destination)));
    case ENOSPC:
    case EDQUOT:
        return diskFull();
    case EROFS:
        return readOnlyVolume(folderName(parentFolder(destination)));
    case ENAMETOOLONG:
        return nameTooLong(fileName(destination));
    default:
        // ENOENT and the rest: look at the folder again.
        return diagnose(destination);
    }
}

SaveError SaveError::from(const std::exception &error, const QString &destination)
{
    if (const auto *save = dynamic_cast<const SaveError *>(&error))
        return *save;
    if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
        // Numbers of other categories are not errno values: a stream failure carries
        // io_errc::stream, which is 1 and would read as EPERM.
        if (system->code().category() == std::generic_category() || system->code().category() == std::system_category())
            return fromErrno(system->code().value(), destination);
    }
    return diagnose(destination);
}

QString SaveOutcome::defaultSavedLabel()
{
    return tr("saved");
}

QString SaveOutcome::defaultUnchangedLabel()
{
    return tr("unchanged");
}

QString SaveOutcome::title() const
{
    const auto n = saved.size();
    if (n == 0)
        return tr("Nothing saved");
    // A partial failure outranks the unchanged count: 2 saved, 1 not saved and 4 unchanged read
    // “Saved 2 of 3”.
    if (notSaved > 0)
        return tr("Saved %1 of %2", n, n + notSaved);
    if (unchanged <= 0)
        return n == 1 ? tr("Saved") : tr("Saved %1 files", n);
    return tr("%1 %2 · %3 %4", n, savedLabel, unchanged, unchangedLabel);
}

QString SaveOutcome::subtitle() const
{
    const auto n = saved.size();
    if (n > 0 && notSaved > 0)
        return reason;
    if (n == 1)
        return QFileInfo(saved.first()).fileName();
    if (n == 0) {
        if (unchanged == 1) {
            // Upper-cases the first grapheme, so a letter and its combining marks stay together:
            // “unchanged” becomes “Unchanged”. An empty label has no next boundary and is returned
            // as it is.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, unchangedLabel);
            const qsizetype first = finder.toNextBoundary();
            if (first <= 0)
                return unchangedLabel;
            return unchangedLabel.left(first).toUpper() + unchangedLabel.mid(first);
        }
        if (unchanged >= 2)
            return tr("All %1 %2", unchanged, unchangedLabel);
        return {};
    }
    // Two or more files were saved here. With unchanged inputs the title already gives both
    // counts, so the detail is left out.
    return unchanged <= 0 ? detail : QString();
}

void EditorActions::saved(const QStringList &paths) const
{
    if (finished)
        finished(SaveOutcome{paths, 0, SaveOutcome::defaultSavedLabel(), SaveOutcome::defaultUnchangedLabel(), {}});
}

} // namespace tovi
