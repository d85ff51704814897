/*
 * Declares a widget that holds a compress model and the controls that show it, and gives callers
 * access to the model and some of the controls.
 */
#pragma once

#include "Foundation/SaveError.h"
#include "Image/EditableImage.h"

#include <QWidget>

class QLabel;

namespace tovi {

class CompressModel;
class EditorChrome;
class EditorSlider;
class EditorStatusLine;
class SegmentedPicker;
class ToviPicker;

// The compress tool's window: header, mode, slider, format, size limit, the
// live estimate and the status line, on CompressModel.
class CompressEditor : public QWidget
{
    Q_OBJECT
public:
    CompressEditor(const QList<EditableImage> &images, const EditorActions &actions, QWidget *parent = nullptr);
    CompressModel &model() const { return *m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    QLabel *summaryLabel() const { return m_summary; }
    EditorSlider *slider() const { return m_slider; }
    SegmentedPicker *modePicker() const { return m_mode; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void rebuildSlider();

    CompressModel *m_model;
    EditorChrome *m_chrome;
    SegmentedPicker *m_mode;
    QWidget *m_sliderHolder;
    // Replaced when the mode changes, so a pointer taken from slider() must not be kept across
    // such a change.
    EditorSlider *m_slider = nullptr;
    SegmentedPicker *m_format;
    ToviPicker *m_maxSize;
    QLabel *m_summary;
    EditorStatusLine *m_status;
    // Set by the first showEvent(), which starts the model; later shows skip that step.
    bool m_started = false;
};

} // namespace tovi
