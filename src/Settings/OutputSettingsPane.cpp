/*
 * Provides the lists of choices for the output settings, the form controls built on them, and the
 * settings pane that edits the stored defaults. The form controls reach their values through
 * bindings and so do not know who owns them, while the pane reads and writes Preferences directly.
 * Both change a value by reading the current one, altering one field and writing the whole back.
 * Pickers carry enum values as integers and an unset optional as an invalid QVariant, and the
 * writers turn these back into settings. In the pane, outputChanged leads to refresh(), so the
 * rows follow the store whoever changed it.
 */
#include "Settings/OutputSettingsPane.h"

#include "Foundation/Localized.h"
#include "Foundation/Preferences.h"
#include "ToviKit/ToviSettingsMetrics.h"

#include <QDoubleValidator>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// An unset value becomes an invalid QVariant, the same one the "Automatic" entries carry, so the
// picker can match it. The test is for presence, not for zero: a stored 0 would stay a real
// number.
QVariant optionalValue(const std::optional<int> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// As for integers, but the variant holds a double, the type the image quality choices are listed
// with.
QVariant optionalValue(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// Leaves a picker alone that already shows the value, as happens in the refresh after its own
// choice.
void showValue(ToviPicker *picker, const QVariant &value)
{
    if (picker->selection() != value)
        picker->setSelection(value);
}

} // namespace

// --- Titles -------------------------------------------------------------------

QList<ToviPickerOption> OutputOptionTitles::codecs()
{
    QList<ToviPickerOption> list;
    for (OutputSettings::Codec c : OutputSettings::codecs()) {
        // Any codec other than automatic and H.264 gets the HEVC title, so a codec added to the
        // enum needs its own case here.
        const QString title = c == OutputSettings::Codec::automatic ? tovi::tr("Automatic")
                              : c == OutputSettings::Codec::h264    ? QStringLiteral("H.264")
                                                                    : QStringLiteral("HEVC (H.265)");
        // The integer is the enum's own value; the code that handles a choice casts it back, so it
        // does not depend on the position in the list.
        list.append({int(c), title});
    }
    return list;
}

QList<ToviPickerOption> OutputOptionTitles::qualities()
{
    QList<ToviPickerOption> list;
    for (OutputSettings::Quality q : OutputSettings::qualities())
        list.append({int(q), OutputSettings::title(q)});
    return list;
}

QList<ToviPickerOption> OutputOptionTitles::maxSizes()
{
    QList<ToviPickerOption> list;
    for (OutputSettings::MaxSize s : OutputSettings::maxSizes())
        list.append({int(s), OutputSettings::title(s)});
    return list;
}

QList<ToviPickerOption> OutputOptionTitles::audioBitRates()
{
    // The invalid variant stands for "no fixed rate" and is turned back into an empty optional
    // when chosen.
    QList<ToviPickerOption> list{{QVariant(), tovi::tr("Automatic")}};
    for (int k : OutputSettings::Audio::choices())
        list.append({k, tovi::tr("%1 kb/s", k)});
    return list;
}

QList<ToviPickerOption> OutputOptionTitles::imageQualities()
{
    QList<ToviPickerOption> list{{QVariant(), tovi::tr("Automatic")}};
    // The choice keeps the fraction and only its title is a percentage: 0.8 is stored as 0.8 and
    // reads as 80 percent.
    for (double q : OutputSettings::Image::qualityChoices())
        list.append({q, ImageQualityPicker::percent(q)});
    return list;
}

QList<ToviPickerOption> OutputOptionTitles::gifWidths()
{
    QList<ToviPickerOption> list;
    for (OutputSettings::GIF::Width w : OutputSettings::GIF::widths())
        list.append({int(w), OutputSettings::title(w)});
    return list;
}

QList<ToviPickerOption> OutputOptionTitles::gifFrameRates()
{
    QList<ToviPickerOption> list;
    for (int f : OutputSettings::GIF::frameRates())
        list.append({f, tovi::tr("%1 fps", f)});
    return list;
}

// --- Mb/s field -----------------------------------------------------------------

MbpsField::MbpsField(Binding<double> mbps, QWidget *parent)
    : QWidget(parent)
    , m_mbps(std::move(mbps))
    , m_field(new QLineEdit(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_field->setFixedWidth(56);
    m_field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_field->setAccessibleName(tovi::tr("Bitrate in megabits per second"));
    // The upper limit is far above what clamp() allows, so typing 500 is accepted and then brought
    // down to 200 on commit instead of being refused while typing.
    auto *validator = new QDoubleValidator(0, 1e9, 1, m_field);
    validator->setNotation(QDoubleValidator::StandardNotation);
    // The same locale that refresh() writes with. With another one the field could reject its own
    // text, for example over a decimal comma.
    validator->setLocale(QLocale());
    m_field->setValidator(validator);
    row->addWidget(m_field);
    auto *unit = new ToviLabel(tovi::tr("Mb/s"), M::textSecondary(), ToviTheme::systemFont(13), this);
    row->addWidget(unit);
    // Fires on Enter or when the focus leaves, so half-typed numbers do not reach the settings.
    connect(m_field, &QLineEdit::editingFinished, this, [this] { commit(m_field->text()); });
    refresh();
}

double MbpsField::clamp(double mbps)
{
    // Must come before the clamp, because std::clamp passes NaN through unchanged. Finite values
    // are limited to 0.1 to 200: 0 becomes 0.1 and 500 becomes 200.
    if (!std::isfinite(mbps))
        return 8;
    return std::clamp(mbps, 0.1, 200.0);
}

void MbpsField::refresh()
{
    // Without a getter the field shows 8, the same fallback that clamp() uses.
    const double value = m_mbps.get ? m_mbps.get() : 8;
    // Zero or one fraction digit, as the user's locale writes numbers.
    const double rounded = std::round(value * 10) / 10;
    // The digit is dropped when the rounded value is whole: 12.34 rounds to 12.3 and shows one
    // digit, while 8.04 rounds to 8 and shows none.
    const QString text = QLocale().toString(rounded, 'f', std::fmod(rounded, 1.0) == 0 ? 0 : 1);
    // Setting equal text again would still move the cursor to the end and clear the undo history.
    if (m_field->text() != text)
        m_field->setText(text);
}

void MbpsField::commit(const QString &text)
{
    bool ok = false;
    double value = QLocale().toDouble(text.trimmed(), &ok);
    // Text the user's locale cannot read gets a second try with the C locale, which takes a
    // decimal point.
    if (!ok)
        value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok) {
        // Nothing readable was typed: show the stored value again.
        refresh();
        return;
    }
    if (m_mbps.set)
        m_mbps.set(clamp(value));
    // Reads the value back, so the field shows what was stored and not what was typed: after 500
    // it shows 200.
    refresh();
}

// --- Form controls --------------------------------------------------------------

VideoOutputControls::VideoOutputControls(QFormLayout *form, Binding<OutputSettings::Video> video, bool showsCodec,
                                         QObject *parent)
    : QObject(parent)
    , m_form(form)
    , m_video(std::move(video))
{
    // Shared by the pickers below. It reads the video settings at the time of the choice, so it
    // keeps changes made through the other rows, and refreshes afterwards because a new quality
    // can show or hide the bitrate row. Each connection holds its own copy, as this local ends
    // with the constructor.
    auto edit = [this](auto change) {
        OutputSettings::Video v = m_video.get();
        change(v);
        m_video.set(v);
        refresh();
    };
    // Without the codec row m_codec stays null, and refresh() has to check for it.
    if (showsCodec) {
        m_codec = new ToviPicker(OutputOptionTitles::codecs());
        form->addRow(tovi::tr("Codec"), m_codec);
        connect(m_codec, &ToviPicker::chosen, this, [edit](const QVariant &value) {
            edit([&](OutputSettings::Video &v) { v.codec = OutputSettings::Codec(value.toInt()); });
        });
    }
    m_quality = new ToviPicker(OutputOptionTitles::qualities());
    form->addRow(tovi::tr("Quality"), m_quality);
    connect(m_quality, &ToviPicker::chosen, this, [edit](const QVariant &value) {
        edit([&](OutputSettings::Video &v) { v.quality = OutputSettings::Quality(value.toInt()); });
    });
    // Bound to customMbps alone. It does not go through edit, because a new rate changes no other
    // row and MbpsField refreshes itself after a commit.
    m_bitrate = new MbpsField({[this] { return m_video.get().customMbps; },
                               [this](const double &mbps) {
                                   OutputSettings::Video v = m_video.get();
                                   v.customMbps = mbps;
                                   m_video.set(v);
                               }});
    form->addRow(tovi::tr("Bitrate"), m_bitrate);
    m_maxSize = new ToviPicker(OutputOptionTitles::maxSizes());
    form->addRow(tovi::tr("Largest size"), m_maxSize);
    connect(m_maxSize, &ToviPicker::chosen, this, [edit](const QVariant &value) {
        edit([&](OutputSettings::Video &v) { v.maxSize = OutputSettings::MaxSize(value.toInt()); });
    });
    refresh();
}

bool VideoOutputControls::showsBitrate() const
{
    // Answers from the settings, by the same condition refresh() uses for the row.
    return m_video.get().quality == OutputSettings::Quality::custom;
}

void VideoOutputControls::refresh()
{
    const OutputSettings::Video v = m_video.get();
    if (m_codec)
        showValue(m_codec, int(v.codec));
    showValue(m_quality, int(v.quality));
    showValue(m_maxSize, int(v.maxSize));
    // Updated even while hidden, so the field is right at the moment the row appears.
    m_bitrate->refresh();
    // Hiding the row leaves customMbps as it is, so choosing custom again brings the earlier rate
    // back.
    m_form->setRowVisible(m_bitrate, v.quality == OutputSettings::Quality::custom);
}

AudioBitRatePicker::AudioBitRatePicker(QFormLayout *form, Binding<std::optional<int>> kbps, const QString &title,
                                       QObject *parent)
    : QObject(parent)
    , m_kbps(std::move(kbps))
    , m_picker(new ToviPicker(OutputOptionTitles::audioBitRates()))
{
    form->addRow(title, m_picker);
    // The validity test matters: toInt() on the invalid "Automatic" variant gives 0, which would
    // be stored as a rate of 0 instead of no rate.
    connect(m_picker, &ToviPicker::chosen, this,
            [this](const QVariant &v) { m_kbps.set(v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt); });
    refresh();
}

void AudioBitRatePicker::refresh()
{
    showValue(m_picker, optionalValue(m_kbps.get()));
}

ImageQualityPicker::ImageQualityPicker(QFormLayout *form, Binding<std::optional<double>> quality, QObject *parent)
    : QObject(parent)
    , m_quality(std::move(quality))
    , m_picker(new ToviPicker(OutputOptionTitles::imageQualities()))
{
    form->addRow(tovi::tr("Quality"), m_picker);
    connect(m_picker, &ToviPicker::chosen, this, [this](const QVariant &v) {
        // Here too, an invalid variant would otherwise turn into a quality of 0.
        m_quality.set(v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt);
    });
    refresh();
}

void ImageQualityPicker::refresh()
{
    showValue(m_picker, optionalValue(m_quality.get()));
}

QString ImageQualityPicker::percent(double fraction)
{
    const QLocale locale;
    // Rounding absorbs floating-point error: 0.29 * 100 comes out just below 29 and still gives
    // 29. The percent sign is the locale's own.
    return locale.toString(std::round(fraction * 100), 'f', 0) + locale.percent();
}

GIFOutputControls::GIFOutputControls(QFormLayout *form, Binding<OutputSettings::GIF> gif, QObject *parent)
    : QObject(parent)
    , m_gif(std::move(gif))
    , m_width(new ToviPicker(OutputOptionTitles::gifWidths()))
    , m_frameRate(new ToviPicker(OutputOptionTitles::gifFrameRates()))
{
    form->addRow(tovi::tr("Width"), m_width);
    form->addRow(tovi::tr("Frame rate"), m_frameRate);
    connect(m_width, &ToviPicker::chosen, this, [this](const QVariant &value) {
        // The whole group is read and written back, so that changing the width keeps the frame
        // rate, and the other way round below.
        OutputSettings::GIF g = m_gif.get();
        g.width = OutputSettings::GIF::Width(value.toInt());
        m_gif.set(g);
    });
    connect(m_frameRate, &ToviPicker::chosen, this, [this](const QVariant &value) {
        OutputSettings::GIF g = m_gif.get();
        g.frameRate = value.toInt();
        m_gif.set(g);
    });
    refresh();
}

void GIFOutputControls::refresh()
{
    const OutputSettings::GIF g = m_gif.get();
    showValue(m_width, int(g.width));
    showValue(m_frameRate, g.frameRate);
}

// --- Pane -------------------------------------------------------------------------

OutputSettingsPane::OutputSettingsPane(Preferences &preferences, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Every row writes the whole settings value back through the store.
    auto row = [this](ToviSection *section, const QString &sectionTitle, const QString &title,
                      const QList<ToviPickerOption> &options,
                      std::function<void(OutputSettings &, const QVariant &)> write) {
        // The picker starts without a stored value; the refresh() at the end of the constructor
        // sets it, so each row added here also needs a line there.
        auto *picker = new ToviPicker(options);
        connect(picker, &ToviPicker::chosen, this, [this, write](const QVariant &value) {
            // Read when the choice is made, not when the row is built, so changes made meanwhile
            // in other rows or windows are kept.
            OutputSettings s = m_preferences.output();
            write(s, value);
            m_preferences.setOutput(s);
        });
        section->addRow(new ToviRowWithControl(title, {}, picker));
        // The section is part of the key because row titles repeat: "Quality" is found under both
        // Video and Images.
        m_pickers.append({sectionTitle + u'/' + title, picker});
        return picker;
    };

    const QString video = tovi::tr("Video");
    m_video =
        new ToviSection(video,
                        tovi::tr("Automatic keeps the original’s quality. The codec is for MP4 and MOV; HDR videos "
                                 "stay HEVC to keep their colours."),
                        this);
    row(m_video, video, tovi::tr("Codec"), OutputOptionTitles::codecs(),
        [](OutputSettings &s, const QVariant &v) { s.video.codec = OutputSettings::Codec(v.toInt()); });
    row(m_video, video, tovi::tr("Quality"), OutputOptionTitles::qualities(),
        [](OutputSettings &s, const QVariant &v) { s.video.quality = OutputSettings::Quality(v.toInt()); });
    // A text field and not a picker, so it is built by hand and has no entry in m_pickers. Its row
    // is kept in a member so that refresh() can show and hide it.
    m_bitrate = new MbpsField({[this] { return m_preferences.output().video.customMbps; },
                               [this](const double &mbps) {
                                   OutputSettings s = m_preferences.output();
                                   s.video.customMbps = mbps;
                                   m_preferences.setOutput(s);
                               }});
    m_bitrateRow = new ToviRowWithControl(tovi::tr("Bitrate"), {}, m_bitrate);
    m_video->addRow(m_bitrateRow);
    row(m_video, video, tovi::tr("Largest size"), OutputOptionTitles::maxSizes(),
        [](OutputSettings &s, const QVariant &v) { s.video.maxSize = OutputSettings::MaxSize(v.toInt()); });
    column->addWidget(m_video);

    const QString audio = tovi::tr("Audio");
    auto *audioSection = new ToviSection(audio, tovi::tr("Applies to M4A and the sound in videos."), this);
    row(audioSection, audio, tovi::tr("Bitrate"), OutputOptionTitles::audioBitRates(),
        [](OutputSettings &s, const QVariant &v) {
            // "Automatic" arrives as an invalid variant and is stored as an empty optional, not as
            // 0.
            s.audio.kbps = v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt;
        });
    column->addWidget(audioSection);

    const QString images = tovi::tr("Images");
    auto *imageSection = new ToviSection(images, tovi::tr("Quality applies to JPEG, HEIC, AVIF and WebP."), this);
    row(imageSection, images, tovi::tr("Quality"), OutputOptionTitles::imageQualities(),
        [](OutputSettings &s, const QVariant &v) {
            s.image.quality = v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
        });
    auto *keep = new ToviBoolState(preferences.output().image.keepsMetadata, this);
    connect(keep, &ToviBoolBinding::valueChanged, this, [this](bool on) {
        OutputSettings s = m_preferences.output();
        // When the store changes elsewhere, the handler below sets this state, and its signal
        // leads back here. The values are then equal, and stopping avoids writing to the store
        // again.
        if (s.image.keepsMetadata == on)
            return;
        s.image.keepsMetadata = on;
        m_preferences.setOutput(s);
    });
    auto *keepRow = new ToviToggleRow(tovi::tr("Keep metadata"), {}, keep);
    m_keepMetadata = keepRow->toggle();
    imageSection->addRow(keepRow);
    column->addWidget(imageSection);

    const QString gifs = tovi::tr("GIFs from videos");
    auto *gifSection = new ToviSection(gifs, {}, this);
    row(gifSection, gifs, tovi::tr("Width"), OutputOptionTitles::gifWidths(),
        [](OutputSettings &s, const QVariant &v) { s.gif.width = OutputSettings::GIF::Width(v.toInt()); });
    row(gifSection, gifs, tovi::tr("Frame rate"), OutputOptionTitles::gifFrameRates(),
        [](OutputSettings &s, const QVariant &v) { s.gif.frameRate = v.toInt(); });
    column->addWidget(gifSection);

    auto *resetSection = new ToviSection(this);
    m_reset = new ToviButton(tovi::tr("Reset"), ToviControlSize::small);
    // Replaces every group at once, including a custom bit rate.
    connect(m_reset, &QAbstractButton::clicked, this, [this] { m_preferences.setOutput(OutputSettings::automatic()); });
    resetSection->addRow(new ToviRowWithControl(
        tovi::tr("Back to Automatic"), tovi::tr("To choose for one conversion only, hold Alt as you drop on a format."),
        m_reset));
    column->addWidget(resetSection);
    column->addStretch(1);

    connect(&preferences, &Preferences::outputChanged, this, [this, keep] {
        // The metadata switch is not among the pickers refresh() updates, so its state is set
        // here.
        keep->setValue(m_preferences.output().image.keepsMetadata);
        refresh();
    });
    // Brings the rows in line with the store before the first change signal.
    refresh();
}

ToviPicker *OutputSettingsPane::picker(const QString &section, const QString &row) const
{
    for (const auto &[key, picker] : m_pickers) {
        // Matches on the titles as displayed, so callers must pass the translated texts. An
        // unknown pair gives null.
        if (key == section + u'/' + row)
            return picker;
    }
    return nullptr;
}

bool OutputSettingsPane::showsBitrate() const
{
    // Asks the section what is shown, so the answer reflects the last refresh().
    return m_video->isRowVisible(m_bitrateRow);
}

void OutputSettingsPane::refresh()
{
    const OutputSettings s = m_preferences.output();
    auto show = [this](const QString &section, const QString &row, const QVariant &value) {
        // A key that matches no row is passed over silently. The titles below must therefore be
        // the same texts the constructor used, or that picker stops following the store.
        if (ToviPicker *p = picker(section, row))
            p->setSelection(value);
    };
    show(tovi::tr("Video"), tovi::tr("Codec"), int(s.video.codec));
    show(tovi::tr("Video"), tovi::tr("Quality"), int(s.video.quality));
    show(tovi::tr("Video"), tovi::tr("Largest size"), int(s.video.maxSize));
    // Unset optionals become the invalid variant and so select "Automatic".
    show(tovi::tr("Audio"), tovi::tr("Bitrate"), optionalValue(s.audio.kbps));
    show(tovi::tr("Images"), tovi::tr("Quality"), optionalValue(s.image.quality));
    show(tovi::tr("GIFs from videos"), tovi::tr("Width"), int(s.gif.width));
    show(tovi::tr("GIFs from videos"), tovi::tr("Frame rate"), s.gif.frameRate);
    m_bitrate->refresh();
    // The rate's row shows while the quality is custom.
    m_video->setRowVisible(m_bitrateRow, s.video.quality == OutputSettings::Quality::custom);
    // Compares the whole value, so the button is enabled as soon as one field differs, even if
    // that is only the GIF frame rate, and is disabled again after a reset.
    m_reset->setEnabled(s != OutputSettings::automatic());
}

} // namespace tovi
