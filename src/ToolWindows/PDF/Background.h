#pragma once

#include "Foundation/FileTool.h"
#include "Foundation/GuiWork.h"
#include "Foundation/SaveError.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <utility>

namespace tovi::PDFWindows {

// What background work gave: its value, or the exception it threw.
template <typename T> struct Outcome
{
    T value{};
    std::exception_ptr error;
};

namespace detail {
template <typename T> Outcome<T> taken(GuiWork::Outcome<T> &outcome)
{
    Outcome<T> out;
    if (outcome.value)
        out.value = std::move(*outcome.value);
    out.error = outcome.error;
    return out;
}
} // namespace detail

// Runs `work` (given the work's token, or nothing) as a GUI work and hands
// its outcome to `done` on the GUI thread, only while `owner` lives; closing
// the window stops it.
template <typename T, typename Work, typename Done> GuiWork::Handle inBackground(QObject *owner, Work work, Done done)
{
    return GuiWork::run<T>(
        owner, WhenClosed::cancels, std::move(work),
        [done = std::move(done)](GuiWork::Outcome<T> &outcome) mutable { done(detail::taken(outcome)); });
}

// Hands a failure to actions.failed; a cancellation is reported to nobody.
// Returns false for a cancellation.
bool reportFailure(const std::exception_ptr &failure, const EditorActions &actions);

// A save's outcome to its window: the failure to actions.failed (as above),
// else the outcome to actions.finished.
void deliver(const Outcome<SaveOutcome> &outcome, const EditorActions &actions);

// A save of `tool` as a GUI work: `several` runs `batch` (a SaveOutcome), else
// `one` (the paths of the one file's save) makes the outcome; both are given
// the work's token. Then, on the GUI thread, `settle` while `owner` lives (the
// model leaves its working state), and the outcome or failure to the window
// (deliver), also after the window went when the tool lets its saves finish.
template <typename Batch, typename One, typename Settle>
void saveInBackground(QObject *owner, FileTool tool, bool several, Batch batch, One one, Settle settle,
                      const EditorActions &actions)
{
    GuiWork::run<SaveOutcome>(
        owner, FileTools::whenClosed(tool),
        [several, batch = std::move(batch), one = std::move(one)](const CancelToken &cancel) {
            if (several)
                return batch(cancel);
            SaveOutcome outcome;
            outcome.saved = QStringList(one(cancel));
            return outcome;
        },
        [settle = std::move(settle)](GuiWork::Outcome<SaveOutcome> &) { settle(); },
        [actions](GuiWork::Outcome<SaveOutcome> &outcome) { deliver(detail::taken(outcome), actions); });
}

// The texts of a primary button that saves one file or counts the files it
// will change (translation keys).
struct PrimaryTitles
{
    const char *working; // "Saving…"
    const char *single;  // "Save"
    const char *oneFile; // "Save 1 PDF"
    const char *files;   // "Save %1 PDFs"
    const char *noFile;  // "Save PDFs"
};
QString primaryTitle(const PrimaryTitles &titles, bool working, bool severalFiles, int changedFiles);

} // namespace tovi::PDFWindows
