#pragma once

#include "Foundation/SaveError.h"
#include "PDF/OCR.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

namespace tovi {

// The OCR window's state: the files, the kind of output, and the run that
// reads them one after another under one progress bar. GUI thread only.
class OCRModel : public QObject
{
    Q_OBJECT
public:
    explicit OCRModel(QStringList urls, QObject *parent = nullptr);
    ~OCRModel() override;

    const QStringList &urls() const { return m_urls; }
    OCR::Output output() const { return m_output; }
    void setOutput(OCR::Output output);
    // Absent while idle; 0 to 1 over the whole batch while a run goes.
    std::optional<double> progress() const { return m_progress; }
    // The line under the progress bar; empty: none.
    QString detail() const { return m_detail; }
    bool isRunning() const { return m_progress.has_value(); }

    // The file's name for one file, "3 files" for more.
    QString title() const;

    // Starts reading every file with the output chosen now; reports the
    // written files through actions.saved, a failure through actions.failed,
    // and nothing for a cancel. Ignored while a run goes.
    void save(const EditorActions &actions);
    // Stops the run at its next check; nothing is reported.
    void cancel();

Q_SIGNALS:
    void changed();

private:
    struct Run;
    QStringList m_urls;
    OCR::Output m_output = OCR::Output::searchablePDF;
    std::optional<double> m_progress;
    QString m_detail;
    std::shared_ptr<Run> m_run;
};

} // namespace tovi
