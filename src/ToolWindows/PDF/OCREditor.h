#pragma once

#include "Foundation/SaveError.h"

#include <QWidget>

class QLabel;

namespace tovi {

class EditorChrome;
class MediaExportProgress;
class OCRModel;
class SegmentedPicker;

// The OCR window: the files' title, "Save as" (searchable PDF or text), the
// caption, and while it reads, one progress bar over the whole batch.
// Closing the window cancels the run.
class OCREditor : public QWidget
{
    Q_OBJECT
public:
    OCREditor(const QStringList &paths, const EditorActions &actions, QWidget *parent = nullptr);
    ~OCREditor() override;

    OCRModel &model() const { return *m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    SegmentedPicker *outputPicker() const { return m_output; }
    MediaExportProgress *progress() const { return m_progress; }
    QLabel *titleLabel() const { return m_title; }

private:
    void refresh();

    EditorActions m_actions;
    OCRModel *m_model;
    EditorChrome *m_chrome;
    QLabel *m_title;
    SegmentedPicker *m_output;
    MediaExportProgress *m_progress;
};

} // namespace tovi
