#pragma once

#include "Foundation/SaveError.h"

#include <QWidget>

class QLabel;

namespace tovi {

class EditorChrome;
class EditorStatusLine;
class PDFCompressModel;
class SegmentedPicker;
namespace PDFViews {
class PDFFileHeader;
class Spinner;
} // namespace PDFViews

// The Compress PDF window: the files' header, the level, its summary, the
// size estimate made before anything is written, and the notice after a save
// that saved nothing.
class PDFCompressEditor : public QWidget
{
    Q_OBJECT
public:
    PDFCompressEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent = nullptr);

    PDFCompressModel &model() const { return *m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    SegmentedPicker *levelPicker() const { return m_level; }
    QLabel *sizeLabel() const { return m_size; }
    QLabel *levelSummary() const { return m_summary; }
    EditorStatusLine *statusLine() const { return m_status; }

private:
    void refresh();

    EditorActions m_actions;
    PDFCompressModel *m_model;
    EditorChrome *m_chrome;
    SegmentedPicker *m_level;
    QLabel *m_summaryIcon;
    QLabel *m_summary;
    QLabel *m_size;
    PDFViews::Spinner *m_spinner;
    EditorStatusLine *m_status;
};

} // namespace tovi
