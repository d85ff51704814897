/*
 * Exports files one after another, turns each file's progress into an overall fraction, and wraps
 * this in an object that runs it off the GUI thread. start() takes a new generation number, and
 * reports and the end of a batch carry the number they were started with. Those with an old number
 * leave the progress alone, so a cancelled or replaced batch cannot disturb a newer one. An
 * optional without a value in m_progress means that no batch is running.
 */
#include "ToolWindows/Media/MediaBatch.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "Media/MediaToolError.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tovi {

SaveOutcome MediaBatch::run(int count, SaveOutcome outcome, const Report &report, const Export &exporter,
                            const CancelToken &cancel)
{
    QStringList saved = outcome.saved;
    for (int i = 0; i < count; ++i) {
        throwIfCancelled(cancel);
        if (report)
            report(double(i) / count, i);
        const Progress progress = [&report, i, count](double f) {
            // For the second of 4 files (i = 1), half done, the overall fraction is (1 + 0.5) / 4
            // = 0.375.
            const double c = f > 0 ? std::min(f, 1.0) : 0.0; // NaN counts as 0
            if (report)
                report((i + c) / count, i);
        };
        // If the exporter throws, this list is lost with the call, which is why start() records
        // the written paths itself.
        saved += exporter(i, progress, cancel);
    }
    outcome.saved = saved;
    return outcome;
}

SaveOutcome MediaBatch::partlySaved(SaveOutcome outcome, const QStringList &written, int notSaved, const Error &error)
{
    outcome.saved += written;
    outcome.notSaved = std::max(1, notSaved);
    outcome.reason = error.description();
    return outcome;
}

MediaBatchExport::~MediaBatchExport()
{
    m_work.stop();
}

void MediaBatchExport::start(int count, const SaveOutcome &outcome, const EditorActions &actions,
                             MediaBatch::Export exporter)
{
    const int generation = ++m_generation;
    // An empty optional also differs from 0.0, so the first start emits changed() and the window
    // sees a batch running.
    if (m_progress != 0.0) {
        m_progress = 0.0;
        Q_EMIT changed();
    }
    QPointer<MediaBatchExport> self(this);
    const MediaBatch::Report report = [self, generation, count](double fraction, int index) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, count, fraction, index] {
                // The progress check drops reports still queued after end() has cleared it: the
                // generation is the same then, and they would bring the bar back.
                if (!self || self->m_generation != generation || !self->m_progress)
                    return;
                std::optional<QString> detail;
                if (count >= 2)
                    detail = tovi::tr("Exporting %1 of %2…", index + 1, count);
                if (self->m_progress != fraction || self->m_detail != detail) {
                    self->m_progress = fraction;
                    self->m_detail = detail;
                    Q_EMIT self->changed();
                }
            },
            Qt::QueuedConnection);
    };
    const auto end = [self, generation] {
        if (!self || self->m_generation != generation)
            return;
        self->m_work.finished();
        self->m_progress.reset();
        self->m_detail.reset();
        Q_EMIT self->changed();
    };
    m_work = MediaWork::run<SaveOutcome>(
        this, FileTools::whenClosed(FileTool::trim),
        [count, outcome, report, exporter](const CancelToken &cancel) {
            // What the files before a failure wrote is reported with it.
            QStringList written;
            int done = 0;
            // Captures locals by reference, which holds because run() calls it before this lambda
            // returns.
            const MediaBatch::Export recording = [&](int i, const Progress &progress, const CancelToken &token) {
                const QStringList paths = exporter(i, progress, token);
                written += paths;
                ++done;
                return paths;
            };
            try {
                return MediaBatch::run(count, outcome, report, recording, cancel);
            } catch (const Error &error) {
                if (written.isEmpty() || dynamic_cast<const Cancelled *>(&error))
                    throw;
                // The failed file counts as not saved: with 5 files and a failure in the third,
                // done is 2 and 3 are reported.
                return MediaBatch::partlySaved(outcome, written, count - done, error);
            }
        },
        [end, actions](SaveOutcome filled) {
            end();
            if (actions.finished)
                actions.finished(filled);
        },
        [end, actions](std::exception_ptr error) {
            end();
            try {
                // Rethrown to sort it by type: a cancel stays silent, an Error goes on as it is,
                // and anything else becomes a general message.
                std::rethrow_exception(error);
            } catch (const Cancelled &) {
            } catch (const Error &e) {
                if (actions.failed)
                    actions.failed(e);
            } catch (...) {
                if (actions.failed)
                    actions.failed(MediaToolError::failed(tovi::tr("Export failed.")));
            }
        });
}

void MediaBatchExport::cancel()
{
    m_work.stop();
    // Makes reports already queued on the GUI thread stale; stopping the work alone would not
    // remove them.
    ++m_generation;
    if (m_progress || m_detail) {
        m_progress.reset();
        m_detail.reset();
        Q_EMIT changed();
    }
}

} // namespace tovi
