#pragma once

#include "Convert/Work.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

// Assembles ZIP packages (DOCX, XLSX…) in a private workspace and reads
// single entries out of ZIP files.
namespace PackageZip {

// A new empty folder "<tmp>/<name>-<UUID>" (mode 0700). The caller removes it.
// Throws SaveError when it cannot be made.
QString makeWorkspace(const QString &name);

// Writes text as UTF-8 (or bytes) at relativePath inside the workspace,
// creating folders on the way and replacing a file there. Throws SaveError.
void write(const QString &text, const QString &relativePath, const QString &workspace);
void writeBytes(const QByteArray &bytes, const QString &relativePath, const QString &workspace);

// Zips the workspace into a partial file and publishes it at `destination`
// (numbered when taken, never replacing anything). The storedFirst top-level
// names come first, uncompressed, in the order given; the rest of the
// workspace follows sorted, deflated at level 9, without folder entries.
// Returns the published path. Throws EditableImageError::unwritable when zip
// fails, MissingToolError, Cancelled.
QString zip(const QString &workspace, const QString &destination, const QStringList &storedFirst,
            const CancelToken &cancel = {});

// The bytes of the entry named exactly `entry`, read through libzip; nullopt
// when the archive or entry is missing, unreadable, or larger than maxBytes.
std::optional<QByteArray> readEntry(const QString &entry, const QString &archive, qint64 maxBytes = 512 << 20);

} // namespace PackageZip
} // namespace tovi
