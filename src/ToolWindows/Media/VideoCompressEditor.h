/*
 * Declares a widget that shows one model and sends the user's choices back to it. Picker choices
 * and the buttons change the model, whose changed signal leads to refresh(), which redraws
 * everything from it. The accessors hand out pointers that stay the window's own.
 */
#pragma once

#include "Foundation/SaveError.h"

#include <QWidget>

class QLabel;

namespace tovi {

class EditorChrome;
class MediaExportProgress;
class SegmentedPicker;
class VideoCompressModel;

// The content of the Compress Video window.
class VideoCompressEditor : public QWidget
{
    Q_OBJECT
public:
    VideoCompressEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent = nullptr);
    ~VideoCompressEditor() override;

    VideoCompressModel *model() const { return m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    SegmentedPicker *resolutionPicker() const { return m_resolutions; }
    SegmentedPicker *qualityPicker() const { return m_qualities; }
    QLabel *estimateLabel() const { return m_estimate; }

private:
    void refresh();

    // A copy, because the save button uses it long after the constructor's argument is gone.
    EditorActions m_actions;
    VideoCompressModel *m_model;
    EditorChrome *m_chrome = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_summary = nullptr;
    SegmentedPicker *m_resolutions = nullptr;
    SegmentedPicker *m_qualities = nullptr;
    QLabel *m_estimate = nullptr;
    QLabel *m_output = nullptr;
    QLabel *m_notice = nullptr;
    MediaExportProgress *m_progress = nullptr;
};

} // namespace tovi
