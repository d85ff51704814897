#pragma once

// The conversion-options window: opened when Alt is held as files are dropped
// on a format, it shows the settings that matter for this one conversion,
// estimates a video result's size, and converts with its own settings.

#include "Foundation/OutputSettings.h"
#include "Settings/ConvertOptionsModel.h"
#include "ToolWindows/Framework/EditorWindow.h"

#include <QWidget>

class QFormLayout;
class QLabel;

namespace tovi {

class AudioBitRatePicker;
class ConversionRunner;
class GIFOutputControls;
class ImageQualityPicker;
class Preferences;
class ToviToggle;
class VideoOutputControls;

class ConvertOptionsView : public QWidget
{
    Q_OBJECT
public:
    // Opens the window for these files and format near the point, unless no
    // group of settings applies (or there are no files): then nothing opens
    // and the result is false.
    static bool present(const QStringList &paths, OutputFormat format, const QPoint &near);
    static EditorWindowController *present(const QStringList &paths, OutputFormat format, const QPoint &near,
                                           Preferences &preferences, ConversionRunner &runner,
                                           const VideoProber &prober);

    // 380 wide; 172 + 30 a row (+ 28 with the video group) high.
    static QSize windowSize(const OutputOptions &options);

    ConvertOptionsView(ConvertOptionsModel *model, EditorActions actions, const QPoint &location,
                       Preferences &preferences, ConversionRunner &runner, QWidget *parent = nullptr);

    ConvertOptionsModel *model() const { return m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    QLabel *subjectLabel() const { return m_subject; }
    // Null while hidden.
    QLabel *estimateLabel() const { return m_estimate; }
    bool showsEstimate() const;
    ToviToggle *useAsDefault() const { return m_useAsDefault; }
    VideoOutputControls *videoControls() const { return m_video; }
    AudioBitRatePicker *audioPicker() const { return m_audio; }
    QString audioTitle() const { return m_audioTitle; }
    ImageQualityPicker *imageQuality() const { return m_imageQuality; }
    ToviToggle *keepMetadata() const { return m_keepMetadata; }
    GIFOutputControls *gifControls() const { return m_gif; }

private:
    void refresh();
    ConvertOptionsModel *m_model;
    EditorChrome *m_chrome;
    QLabel *m_subject;
    QWidget *m_estimateRow;
    QFormLayout *m_form;
    QLabel *m_estimate;
    QLabel *m_estimateIcon;
    ToviToggle *m_useAsDefault;
    VideoOutputControls *m_video = nullptr;
    AudioBitRatePicker *m_audio = nullptr;
    QString m_audioTitle;
    ImageQualityPicker *m_imageQuality = nullptr;
    ToviToggle *m_keepMetadata = nullptr;
    GIFOutputControls *m_gif = nullptr;
};

} // namespace tovi
