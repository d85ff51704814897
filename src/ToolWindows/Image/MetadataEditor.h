#pragma once

#include "Foundation/SaveError.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tovi {

class EditorChrome;
class MetadataEditorModel;
class ToviBoolState;
class ToviButton;
class ToviToggle;
namespace ImageToolViews {
class ProgressBar;
}

// The Metadata window: one picture's metadata in sections with "Copy All",
// or several pictures' summary, and the switch and Remove action that save
// clean copies.
class MetadataEditor : public QWidget
{
    Q_OBJECT
public:
    MetadataEditor(MetadataEditorModel *model, const EditorActions &actions, QWidget *parent = nullptr);

    MetadataEditorModel *model() const { return m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    ToviButton *copyButton() const { return m_copy; }
    ToviToggle *keepToggle() const { return m_toggle; }
    QLabel *explanationLabel() const { return m_explanation; }
    // Several pictures: the count line; null for one.
    QLabel *countLabel() const { return m_count; }
    // One picture without metadata: "No metadata found."; null otherwise.
    QLabel *emptyLabel() const { return m_empty; }

private:
    void build();
    void refresh();
    QWidget *singleView();
    QWidget *batchView();

    MetadataEditorModel *m_model;
    EditorActions m_actions;
    EditorChrome *m_chrome = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_viewer = nullptr;
    ToviButton *m_copy = nullptr;
    ToviBoolState *m_keeps = nullptr;
    ToviToggle *m_toggle = nullptr;
    QLabel *m_explanation = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_empty = nullptr;
    ImageToolViews::ProgressBar *m_progress = nullptr;
    bool m_built = false;
};

} // namespace tovi
