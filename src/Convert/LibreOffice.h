#pragma once

#include "Foundation/Work.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tovi {

// Runs LibreOffice headless (`soffice --convert-to`) on one document.
//
// A profile serves one run at a time, so runs never meet (two runs on one
// profile would hand their work to each other). The first profile LibreOffice
// builds is kept as a template in the cache folder; later runs take one of a
// few profiles prepared from it once, each locked while a run uses it (runs
// beyond them copy the template into their own workspace), which spares them
// LibreOffice's first-start set-up and the copy. Besides its profile the tool
// sees only its workspace: the source is reached through a symbolic link named
// "document.<ext>" and the result is copied out, so no lock or temporary file
// lands beside the user's files and no file name reaches its command line. Its
// TMPDIR is a folder of the workspace, so that the temporary files of a run
// that was stopped go with the workspace.
namespace LibreOffice {

// The limit of one run.
inline constexpr std::chrono::milliseconds stepLimit{60'000};

// The executable, or an empty text when LibreOffice is not installed.
QString executable();

// Converts `source` with `--convert-to <filter>` (e.g. "pdf", "html",
// "docx:MS Word 2007 XML") and publishes the file it writes, whose extension
// is `extension`, at `destination` (numbered when taken; nothing is replaced,
// nothing is left behind on failure). Returns the published path.
//
// Throws MissingToolError "LibreOffice" when it is not installed;
// ConversionError::unreadable(source) when the source is not a regular file or
// LibreOffice writes nothing (it could not load the source);
// ConversionError::failed "LibreOffice took too long to read “<name>”." after
// the limit (the tool is stopped); ProcessFailure when it fails or crashes;
// Cancelled when the job is cancelled (the tool and its children are
// stopped); SaveError when the result cannot be published.
QString convert(const QString &source, const QString &filter, const QString &extension, const QString &destination,
                const CancelToken &cancel);

// The same, writing into `folder` (an empty private folder of the caller)
// instead of publishing: returns the path of the written file there,
// "document.<ext>". Files the tool writes beside it (pictures of an HTML
// export) stay in the folder too.
QString convertInto(const QString &source, const QString &filter, const QString &folder, const CancelToken &cancel);

// Where the profile template is kept.
QString profileTemplate();

// Test and benchmark seam: another executable and limit for the runs started
// while it lives; the one before comes back when it ends (nest them, one
// thread at a time).
class Override
{
public:
    Override(QString executable, std::chrono::milliseconds limit = stepLimit);
    ~Override();
    Override(const Override &) = delete;
    Override &operator=(const Override &) = delete;

private:
    std::shared_ptr<void> m_previous;
};

} // namespace LibreOffice
} // namespace tovi
