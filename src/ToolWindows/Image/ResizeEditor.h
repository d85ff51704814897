/*
 * Ties one ResizeModel, made in the constructor with the window as its parent, to the widgets that
 * show it; input changes the model and refresh() shows the outcome.
 */
#pragma once

#include "Foundation/SaveError.h"
#include "Image/EditableImage.h"

#include <QList>
#include <QWidget>

#include <optional>
#include <utility>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace tovi {

class EditorChrome;
class EditorRow;
class EditorSlider;
class ImageProgressBar;
class ResizeModel;
class SegmentedPicker;
class ToviBoolState;

// The resize tool's window: header, presets, mode, the mode's row, enlarging,
// the summary, on ResizeModel.
class ResizeEditor : public QWidget
{
    Q_OBJECT
public:
    ResizeEditor(const QList<EditableImage> &images, const EditorActions &actions, QWidget *parent = nullptr);
    ResizeModel &model() const { return *m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    QLabel *summaryLabel() const { return m_summary; }
    QLineEdit *widthField() const { return m_width; }
    QLineEdit *heightField() const { return m_height; }
    QLineEdit *longEdgeField() const { return m_longEdge; }
    SegmentedPicker *modePicker() const { return m_mode; }
    // The preset buttons, each with its long side (none: 50 %).
    const QList<std::pair<QAbstractButton *, std::optional<qint64>>> &presets() const { return m_presets; }

private:
    // Copies the model's state into the widgets; it may replace m_scale, so don't hold that
    // pointer across a call.
    void refresh();
    void rebuildScale();

    ResizeModel *m_model;
    // Like the other pointers without a default, holds no value until the constructor assigns it,
    // which happens before the first refresh().
    EditorChrome *m_chrome;
    SegmentedPicker *m_mode;
    QList<std::pair<QAbstractButton *, std::optional<qint64>>> m_presets;
    QWidget *m_scaleHolder;
    EditorSlider *m_scale = nullptr;
    // The upper end m_scale was built with; refresh() rebuilds the slider when the model's
    // percentMaximum() differs from it.
    double m_scaleMaximum = 0;
    EditorRow *m_longEdgeRow;
    QLineEdit *m_longEdge;
    EditorRow *m_exactRow;
    QLineEdit *m_width;
    QLineEdit *m_height;
    QAbstractButton *m_lock;
    ToviBoolState *m_enlarging;
    QLabel *m_summary;
    QWidget *m_working;
};

} // namespace tovi
