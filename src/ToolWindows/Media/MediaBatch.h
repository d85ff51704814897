#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/Work.h"
#include "ToolWindows/Media/MediaWork.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace tovi {

namespace MediaBatch {

// Writes the files of one file of a batch: (index, progress of that file,
// cancel) → the paths written. Blocking; runs off the GUI thread.
using Export = std::function<QStringList(int index, const Progress &progress, const CancelToken &cancel)>;
// (overall fraction, index of the file), from any thread.
using Report = std::function<void(double fraction, int index)>;

// Exports `count` files one after another, reporting (i + f) ÷ count with f
// held to 0…1, and returns `outcome` with every written path appended to its
// saved list, in order. Throws the first failure (no later file is tried) or
// Cancelled.
SaveOutcome run(int count, SaveOutcome outcome, const Report &report, const Export &exporter,
                const CancelToken &cancel);

// The outcome of a batch that wrote `written` before `error` stopped it, with
// `notSaved` files left unwritten: "Saved k of n" over the error's text.
SaveOutcome partlySaved(SaveOutcome outcome, const QStringList &written, int notSaved, const Error &error);

} // namespace MediaBatch

// The save of several files in a media window: one progress block and one
// outcome. GUI thread only.
class MediaBatchExport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MediaBatchExport() override;

    // The overall fraction while a batch runs.
    const std::optional<double> &progress() const { return m_progress; }
    // "Exporting k of n…" for two files or more; none for one.
    const std::optional<QString> &detail() const { return m_detail; }

    // Runs the batch off the GUI thread; reports `finished` with the filled
    // outcome, `failed` with the first error when nothing was written before
    // it, else `finished` with the partly saved outcome; nothing when cancelled
    // (files written before a cancel stay).
    void start(int count, const SaveOutcome &outcome, const EditorActions &actions, MediaBatch::Export exporter);
    // Stops the running batch (its running file stops within 200 ms).
    void cancel();

Q_SIGNALS:
    void changed();

private:
    std::optional<double> m_progress;
    std::optional<QString> m_detail;
    MediaWork::Handle m_work;
    int m_generation = 0;
};

} // namespace tovi
