#pragma once

// The "output" tab, and the controls the conversion-options window places in
// its form. Every choice in the tab is stored at once.

#include "Foundation/OutputSettings.h"
#include "ToviKit/ToviForm.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QFormLayout;
class QLineEdit;

namespace tovi {

class Preferences;
class ToviButton;
class ToviPicker;

// Reads and writes one value that lives elsewhere.
template <typename T> struct Binding
{
    std::function<T()> get;
    std::function<void(const T &)> set;
};

// The options of each setting, in order, with their titles. "Automatic" is
// an invalid QVariant where the setting may have no value.
namespace OutputOptionTitles {
QList<ToviPickerOption> codecs();
QList<ToviPickerOption> qualities();
QList<ToviPickerOption> maxSizes();
QList<ToviPickerOption> audioBitRates();
QList<ToviPickerOption> imageQualities();
QList<ToviPickerOption> gifWidths();
QList<ToviPickerOption> gifFrameRates();
} // namespace OutputOptionTitles

// Megabits per second, typed as a decimal with at most one fraction digit in
// the user's locale; what is committed is clamped.
class MbpsField : public QWidget
{
    Q_OBJECT
public:
    explicit MbpsField(Binding<double> mbps, QWidget *parent = nullptr);
    // Not a finite number: 8; else within 0.1 … 200.
    static double clamp(double mbps);
    QLineEdit *field() const { return m_field; }
    // Shows the bound value again.
    void refresh();
    // Commits a typed text as the field does on Return or leaving it.
    void commit(const QString &text);

private:
    Binding<double> m_mbps;
    QLineEdit *m_field;
};

// The kit's pickers over a setting, added as rows of a form.
class VideoOutputControls : public QObject
{
    Q_OBJECT
public:
    VideoOutputControls(QFormLayout *form, Binding<OutputSettings::Video> video, bool showsCodec,
                        QObject *parent = nullptr);
    void refresh();
    ToviPicker *codec() const { return m_codec; } // null without the codec
    ToviPicker *quality() const { return m_quality; }
    ToviPicker *maxSize() const { return m_maxSize; }
    MbpsField *bitrate() const { return m_bitrate; }
    bool showsBitrate() const;

private:
    QFormLayout *m_form;
    Binding<OutputSettings::Video> m_video;
    ToviPicker *m_codec = nullptr;
    ToviPicker *m_quality;
    ToviPicker *m_maxSize;
    MbpsField *m_bitrate;
};

class AudioBitRatePicker : public QObject
{
    Q_OBJECT
public:
    AudioBitRatePicker(QFormLayout *form, Binding<std::optional<int>> kbps, const QString &title,
                       QObject *parent = nullptr);
    void refresh();
    ToviPicker *picker() const { return m_picker; }

private:
    Binding<std::optional<int>> m_kbps;
    ToviPicker *m_picker;
};

class ImageQualityPicker : public QObject
{
    Q_OBJECT
public:
    ImageQualityPicker(QFormLayout *form, Binding<std::optional<double>> quality, QObject *parent = nullptr);
    void refresh();
    ToviPicker *picker() const { return m_picker; }
    // The fraction as a whole percentage in the user's locale now.
    static QString percent(double fraction);

private:
    Binding<std::optional<double>> m_quality;
    ToviPicker *m_picker;
};

class GIFOutputControls : public QObject
{
    Q_OBJECT
public:
    GIFOutputControls(QFormLayout *form, Binding<OutputSettings::GIF> gif, QObject *parent = nullptr);
    void refresh();
    ToviPicker *width() const { return m_width; }
    ToviPicker *frameRate() const { return m_frameRate; }

private:
    Binding<OutputSettings::GIF> m_gif;
    ToviPicker *m_width;
    ToviPicker *m_frameRate;
};

// The pane's content: video, audio, images, GIFs, and Back to Automatic.
class OutputSettingsPane : public QWidget
{
    Q_OBJECT
public:
    explicit OutputSettingsPane(Preferences &preferences, QWidget *parent = nullptr);

    // The picker of a row by its title ("Codec", "Quality" …) in a section
    // ("Video", "Audio", "Images", "GIFs from videos").
    ToviPicker *picker(const QString &section, const QString &row) const;
    ToviToggle *keepMetadata() const { return m_keepMetadata; }
    MbpsField *bitrateField() const { return m_bitrate; }
    bool showsBitrate() const;
    ToviButton *resetButton() const { return m_reset; }

private:
    void refresh();
    Preferences &m_preferences;
    QList<std::pair<QString, ToviPicker *>> m_pickers;
    ToviSection *m_video;
    QWidget *m_bitrateRow;
    MbpsField *m_bitrate;
    ToviToggle *m_keepMetadata;
    ToviButton *m_reset;
};

} // namespace tovi
