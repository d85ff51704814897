#pragma once

#include "Foundation/SaveError.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace tovi {

class EditorChrome;
class EditorFilmstrip;
class PDFSplitModel;
class SegmentedPicker;
class ToviBoolState;
namespace PDFViews {
class PDFFileHeader;
class Spinner;
class Stepper;
class SymbolLine;
} // namespace PDFViews

// The Split window: the file's header (or the filmstrip of several with
// "Same for all"), the mode, its row (a sentence, the pages each, or the
// typed ranges) and the summary with the live count of PDFs.
class PDFSplitEditor : public QWidget
{
    Q_OBJECT
public:
    PDFSplitEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent = nullptr);

    PDFSplitModel &model() const { return *m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    SegmentedPicker *modePicker() const { return m_mode; }
    PDFViews::Stepper *stepper() const { return m_stepper; }
    QLineEdit *rangesField() const { return m_ranges; }
    PDFViews::SymbolLine *summaryLine() const { return m_summary; }
    QLabel *trailingLabel() const { return m_trailing; }
    // Null with one file.
    EditorFilmstrip *filmstrip() const { return m_filmstrip; }

private:
    void refresh();

    EditorActions m_actions;
    PDFSplitModel *m_model;
    EditorChrome *m_chrome;
    EditorFilmstrip *m_filmstrip = nullptr;
    ToviBoolState *m_sameForAll = nullptr;
    SegmentedPicker *m_mode;
    QStackedWidget *m_modeRows;
    PDFViews::Stepper *m_stepper;
    QLineEdit *m_ranges;
    PDFViews::SymbolLine *m_summary;
    QLabel *m_trailing;
    PDFViews::Spinner *m_spinner;
    bool m_refreshing = false;
};

} // namespace tovi
