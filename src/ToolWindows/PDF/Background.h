#pragma once

#include "Foundation/SaveError.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace tovi::PDFWindows {

// What background work gave: its value, or the exception it threw.
template <typename T> struct Outcome
{
    T value{};
    std::exception_ptr error;
};

// Runs `body` on a new thread that the process joins before it ends (so that
// no library is torn down under a thread still in it).
void startThread(std::function<void()> body);

// Runs `work` on a thread of its own and hands its outcome to `done` on the
// GUI thread, only while `owner` lives (a closed window's late result is
// dropped).

template <typename T, typename Work, typename Done> void inBackground(QObject *owner, Work work, Done done)
{
    QPointer<QObject> guard(owner);
    startThread([guard, work = std::move(work), done = std::move(done)]() mutable {
        Outcome<T> outcome;
        try {
            outcome.value = work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), outcome = std::move(outcome)]() mutable {
                if (guard)
                    done(std::move(outcome));
            },
            Qt::QueuedConnection);
    });
}

// Hands a failure to actions.failed; a cancellation is reported to nobody.
// Returns false for a cancellation.
bool reportFailure(const std::exception_ptr &failure, const EditorActions &actions);

// A save's outcome to its window: the failure to actions.failed (as above),
// else the outcome to actions.finished.
void deliver(const Outcome<SaveOutcome> &outcome, const EditorActions &actions);

// A save off the GUI thread: `several` runs `batch` (a SaveOutcome), else
// `one` (the paths of the one file's save) makes the outcome. Then, on the GUI
// thread while `owner` lives, `settle` (the model leaves its working state)
// and the outcome or failure to the window (deliver).
template <typename Batch, typename One, typename Settle>
void saveInBackground(QObject *owner, bool several, Batch batch, One one, Settle settle, const EditorActions &actions)
{
    inBackground<SaveOutcome>(
        owner,
        [several, batch = std::move(batch), one = std::move(one)] {
            if (several)
                return batch();
            SaveOutcome outcome;
            outcome.saved = QStringList(one());
            return outcome;
        },
        [settle = std::move(settle), actions](Outcome<SaveOutcome> outcome) {
            settle();
            deliver(outcome, actions);
        });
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
