#pragma once

#include "Foundation/Work.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

namespace tovi {

// The one error of every file writer; each kind has a fixed readable text.
class SaveError : public Error
{
public:
    enum class Kind { NoPermission, FolderMissing, ReadOnlyVolume, NameTooLong, Failed, DiskFull };

    // Longest file name accepted by checkWritable, in UTF-8 bytes.
    static constexpr int maximumNameBytes = 240;
    // Less free space than this makes diagnose() answer diskFull.
    static constexpr qint64 lowSpaceBytes = 1'000'000;

    static SaveError noPermission(const QString &folderName);
    static SaveError folderMissing(const QString &folderName);
    static SaveError readOnlyVolume(const QString &folderName);
    static SaveError nameTooLong(const QString &fileName);
    static SaveError failed(const QString &fileName);
    static SaveError diskFull();

    Kind kind() const { return m_kind; }
    const QString &name() const { return m_name; }
    QString description() const override;
    bool operator==(const SaveError &other) const { return m_kind == other.m_kind && m_name == other.m_name; }

    // Refuses a doomed write before anything is created: folder gone or not a
    // folder, read-only volume, no write permission, name over 240 bytes.
    static void checkWritable(const QString &destination);
    // What best explains a write that just failed: checkWritable's refusals,
    // then less than 1,000,000 bytes free, then failed(file name).
    static SaveError diagnose(const QString &destination);
    // EACCES/EPERM, ENOSPC/EDQUOT, EROFS, ENAMETOOLONG map directly (ENOENT to
    // folderMissing when the folder is gone); anything else is diagnosed.
    static SaveError fromErrno(int errnoValue, const QString &destination);
    // A SaveError as is; std::system_error / filesystem_error by their errno;
    // anything else diagnosed.
    static SaveError from(const std::exception &error, const QString &destination);

private:
    SaveError(Kind kind, QString name)
        : m_kind(kind)
        , m_name(std::move(name))
    {}
    Kind m_kind;
    QString m_name;
};

// What a save or a batch produced, for the result toast.
struct SaveOutcome
{
    QStringList saved;                                // written files, in order
    int unchanged = 0;                                // inputs left without a new file; <= 0: none
    QString savedLabel = defaultSavedLabel();         // lower case, localized
    QString unchangedLabel = defaultUnchangedLabel(); // lower case, localized
    QString detail;                                   // extra line for several saved and none unchanged; empty: none
    // Inputs that were to be saved and were not (a later one failed, or it
    // would not have been smaller); with files saved the outcome reads
    // "Saved k of n" over `reason`.
    int notSaved = 0;
    QString reason = QString();

    // "Nothing saved", "Saved", "Saved 3 files", "2 saved · 1 unchanged", "Saved 2 of 3".
    QString title() const;
    // Empty means none.
    QString subtitle() const;

    // The localized "saved" and "unchanged".
    static QString defaultSavedLabel();
    static QString defaultUnchangedLabel();
    bool operator==(const SaveOutcome &other) const = default;
};

// The callbacks a tool editor reports through. Built by the window that hosts
// the editor; called on the GUI thread.
struct EditorActions
{
    std::function<void()> close;
    std::function<void(const SaveOutcome &)> finished;
    std::function<void(const Error &)> failed;
    std::function<void()> focus;

    // finished() with these paths, 0 unchanged, the labels "saved" and
    // "unchanged" and no detail.
    void saved(const QStringList &paths) const;
};

} // namespace tovi
