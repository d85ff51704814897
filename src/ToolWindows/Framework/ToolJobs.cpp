/*
 * Turns a file tool that needs no window into jobs for the conversion runner. The return value of
 * queue() tells the caller whether anything was handed over, so it can report a tool that is not
 * handled here.
 */
#include "ToolWindows/Framework/ToolJobs.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/Localized.h"
#include "Media/MediaTools.h"
#include "PDF/PDFTools.h"

namespace tovi::ToolJobs {

bool isQueued(FileTool tool)
{
    return FileTools::row(tool).opening == ToolOpening::queued;
}

bool queue(ConversionRunner &runner, FileTool tool, const QStringList &paths, const QPoint &near)
{
    if (paths.isEmpty())
        return false;
    switch (tool) {
    case FileTool::combinePDF:
        // One job of every file, in drop order; a cancelled combine leaves no file.
        runner.run(tr("Combining into PDF"), {paths}, std::nullopt, near,
                   [](const QStringList &job, const Progress &progress, const CancelToken &cancel) {
                       return QStringList{PDFTools::combine(job, progress, cancel)};
                   });
        return true;
    case FileTool::mute: {
        // Each path becomes a job of its own, so three videos give three one-item lists, and
        // job.first() below has an element to read.
        QList<QStringList> jobs;
        for (const QString &path : paths)
            jobs.append({path});
        runner.run(tr("Removing audio"), jobs, std::nullopt, near,
                   [](const QStringList &job, const Progress &progress, const CancelToken &cancel) {
                       return QStringList{MediaTools::mute(job.first(), progress, cancel)};
                   });
        return true;
    }
    // Reached by tools without a job here; nothing has been given to the runner.
    default:
        return false;
    }
}

} // namespace tovi::ToolJobs
