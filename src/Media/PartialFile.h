#pragma once

#include "Foundation/OutputFile.h"
#include "Foundation/Work.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tovi::MediaTools {

// How long after a discard the folder is swept a second time.
inline constexpr std::chrono::milliseconds secondSweepDelay{2000};

// Removes every entry of the partial file's folder whose name begins with the
// partial file's name, now and once more after `delay` (on a helper thread that
// outlives the caller). Never fails.
void discardPartial(const QString &partialPath, std::chrono::milliseconds delay = secondSweepDelay);

// The hidden file a media writer writes before the result gets its name:
// ".toviconvert-<uuid>-<name>" beside the destination, created at once.
// Publishing claims the destination (or the next numbered name) without ever
// replacing a file; destroying an unpublished partial discards it and its
// companions (library side files that begin with its name).
class PartialFile
{
public:
    // `extension` is the destination's extension without its dot. Throws SaveError.
    PartialFile(const QString &destination, const QString &extension);
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    const QString &path() const { return m_partial->path(); }
    const QString &destination() const { return m_partial->destination(); }
    // See OutputFile::Partial::reopen.
    int reopen(int flags) const { return m_partial->reopen(flags); }
    // Flushes the content to disk on a helper thread, so that a cancel ends the
    // wait at once (the helper finishes alone; a gigabyte takes seconds). Throws
    // Cancelled; a failure to flush is left for publish() to report.
    void flush(const CancelToken &cancel);
    // Moves the partial into place and sweeps its companions; returns the path
    // published. On failure the partial is discarded and SaveError thrown.
    QString publish();
    // Discards now (and again after the sweep delay).
    void discard();

private:
    std::optional<OutputFile::Partial> m_partial;
    QString m_path;
    bool m_done = false;
};

} // namespace tovi::MediaTools
