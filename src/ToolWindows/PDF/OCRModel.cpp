/*
 * Reads a batch of files one after another on a background job and turns its steps into progress
 * and detail for the GUI. save() copies the inputs and starts the job; the worker posts each step
 * back to the GUI thread, where m_progress doubles as the sign that a run is going. cancel(), the
 * destructor and the job's own token all lead to one stop source, which the worker checks around
 * each file.
 */
#include "ToolWindows/PDF/OCRModel.h"

#include "Foundation/FileTool.h"
#include "Foundation/GuiWork.h"
#include "Foundation/Localized.h"
#include "ToolWindows/PDF/Background.h"

#include <QFileInfo>
#include <QPointer>

namespace tovi {

// Shared by the model and the worker, so the stop source stays valid whichever of them ends first.
struct OCRModel::Run
{
    std::stop_source stop;
};

OCRModel::OCRModel(QStringList urls, QObject *parent)
    : QObject(parent)
    , m_urls(std::move(urls))
{}

OCRModel::~OCRModel()
{
    cancel();
}

void OCRModel::setOutput(OCR::Output output)
{
    if (m_output == output)
        return;
    m_output = output;
    Q_EMIT changed();
}

QString OCRModel::title() const
{
    if (m_urls.size() == 1)
        return QFileInfo(m_urls.front()).fileName();
    return tovi::tr("%1 files", qint64(m_urls.size()));
}

void OCRModel::save(const EditorActions &actions)
{
    if (m_progress || m_urls.isEmpty())
        return;
    m_progress = 0.0;
    m_detail.clear();
    Q_EMIT changed();
    auto run = std::make_shared<Run>();
    m_run = run;
    // The worker gets its own copies, because setOutput() may change m_output on the GUI thread
    // while it reads.
    const QStringList urls = m_urls;
    const OCR::Output output = m_output;
    QPointer<OCRModel> self(this);
    // Steps shown on the GUI thread: the detail line and the batch fraction.
    const auto show = [self](std::optional<double> progress, std::optional<QString> detail) {
        // Posted to the application object, not to the model, which may be gone by then; `self` is
        // looked at only once the call runs on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, progress, detail] {
                // A step still queued when a failure or cancel has cleared m_progress is dropped,
                // so it can't bring the bar back.
                if (!self || !self->m_progress)
                    return;
                if (progress)
                    self->m_progress = *progress;
                if (detail)
                    self->m_detail = *detail;
                Q_EMIT self->changed();
            },
            Qt::QueuedConnection);
    };
    GuiWork::run<QStringList>(
        this, FileTools::whenClosed(FileTool::ocr),
        [urls, output, run, show](const CancelToken &work) {
            // The window's closing and a quit stop the run as cancel() does.
            const std::stop_callback relay(work, [run] { run->stop.request_stop(); });
            QStringList written;
            const qsizetype n = urls.size();
            for (qsizetype i = 0; i < n; ++i) {
                throwIfCancelled(run->stop.get_token());
                show(std::nullopt, n == 1 ? QString() : tovi::tr("Reading %1 of %2…", qint64(i + 1), qint64(n)));
                // Each file takes an equal share of the bar: with 4 files, the third one half read
                // gives (2 + 0.5) / 4 = 0.625.
                written.append(OCR::run(
                    urls[i], output, [&](double f) { show((double(i) + f) / double(n), std::nullopt); },
                    run->stop.get_token()));
            }
            // Catches a stop asked for during the last file, which would otherwise be reported as
            // saved.
            throwIfCancelled(run->stop.get_token());
            return written;
        },
        [this, actions](GuiWork::Outcome<QStringList> &outcome) {
            if (outcome.error) {
                m_progress.reset();
                try {
                    // Rethrown only to learn its type: Cancelled returns quietly, and anything
                    // else falls through to the report below.
                    std::rethrow_exception(outcome.error);
                } catch (const Cancelled &) {
                    Q_EMIT changed();
                    return;
                } catch (...) {
                }
                m_detail.clear();
                Q_EMIT changed();
                PDFWindows::reportFailure(outcome.error, actions);
                return;
            }
            actions.saved(*outcome.value);
        });
}

void OCRModel::cancel()
{
    if (m_run)
        m_run->stop.request_stop();
}

} // namespace tovi
