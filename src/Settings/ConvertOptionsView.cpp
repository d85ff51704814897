/*
 * Builds a form whose rows depend on what the files and the target format allow, and ties each row
 * to one ConvertOptionsModel. The setting controls treat the model as the source of truth: an edit
 * copies its settings, changes one part and writes the whole back. The model's signals then run
 * refresh(), which brings the existing controls and the estimate row up to date. present() decides
 * whether a window opens at all, creates model and view, and starts the probing once the view is
 * listening. The window's buttons lead back to the model's reset and convert.
 */
#include "Settings/ConvertOptionsView.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/Localized.h"
#include "Foundation/Preferences.h"
#include "Settings/OutputSettingsPane.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovi {

namespace M = ToviSettingsMetrics;

QSize ConvertOptionsView::windowSize(const OutputOptions &options)
{
    // Must agree with the rows the constructor and its control groups add. With codec, video and
    // audio bit rate the count is 1 + 3 + 1 = 5, so the height is 172 + 150 + 28 = 350.
    int rows = 0;
    rows += options.videoCodec ? 1 : 0;
    // Quality, bitrate and largest size. The bitrate row counts even while it is hidden, so the
    // height does not depend on the chosen quality.
    rows += options.video ? 3 : 0;
    rows += options.audioBitRate ? 1 : 0;
    rows += options.imageQuality ? 1 : 0;
    rows += options.imageMetadata ? 1 : 0;
    rows += options.gif ? 2 : 0;
    return {380, 172 + 30 * rows + (options.video ? 28 : 0)};
}

bool ConvertOptionsView::present(const QStringList &paths, OutputFormat format, const QPoint &near)
{
    return present(paths, format, near, Preferences::shared(), ConversionRunner::shared(),
                   ConvertOptionsModel::mediaProber())
           != nullptr;
}

EditorWindowController *ConvertOptionsView::present(const QStringList &paths, OutputFormat format, const QPoint &near,
                                                    Preferences &preferences, ConversionRunner &runner,
                                                    const VideoProber &prober)
{
    const OutputOptions options(format, paths);
    // Checked before anything is created, so a null result leaves no model or view behind.
    if (paths.isEmpty() || options.isEmpty())
        return nullptr;
    // The settings are read now, when the window opens.
    const OutputSettings stored = preferences.output();
    // Paths, format, point, settings and prober are captured by copy; preferences and runner stay
    // references to the caller's objects.
    return EditorWindowController::present(
        windowSize(options), near, [&, paths, format, near, stored, prober](const EditorActions &actions) {
            // The view's constructor needs the model, so the model starts without a parent and is
            // handed to the view afterwards. From then on it is destroyed with the view, which
            // also cancels its probing.
            auto *model = new ConvertOptionsModel(paths, format, stored, prober);
            auto *view = new ConvertOptionsView(model, actions, near, preferences, runner);
            model->setParent(view);
            // Comes after the view's constructor, which connects the signals that report the
            // outcome.
            model->load();
            return view->chrome();
        });
}

// The convert action keeps references to preferences and runner, so both must outlive the view.
// The model is used throughout and must not be null.
ConvertOptionsView::ConvertOptionsView(ConvertOptionsModel *model, EditorActions actions, const QPoint &location,
                                       Preferences &preferences, ConversionRunner &runner, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    const OutputOptions &options = model->options();
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    m_subject = new ToviLabel({}, M::textSecondary(), ToviTheme::systemFont(12), this);
    // The ignored width hint keeps a long file name from widening the window. The text is
    // shortened in the middle to 348 pixels, which leaves the start and the extension readable,
    // and the tooltip has it whole.
    m_subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subject->setText(m_subject->fontMetrics().elidedText(model->subject(), Qt::ElideMiddle, 348));
    m_subject->setToolTip(model->subject());
    stack->addWidget(m_subject);

    auto *formHost = new QWidget(this);
    auto *form = new QFormLayout(formHost);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(6);

    // Makes a binding for one part of the settings. Its type follows from what the reader returns,
    // for example std::optional<int> for the audio bit rate. The writer works on a fresh copy of
    // the model's settings, so edits made through other controls are kept.
    auto settingsBinding = [model](auto read, auto write) {
        using T = std::decay_t<decltype(read(model->settings()))>;
        return Binding<T>{[model, read] { return read(model->settings()); },
                          [model, write](const T &value) {
                              OutputSettings s = model->settings();
                              write(s, value);
                              model->setSettings(s);
                          }};
    };
    if (options.video) {
        // The control group adds its own rows to the form, so the order of these blocks is the
        // order of the rows. Groups that do not apply stay null, and refresh() skips them.
        m_video = new VideoOutputControls(
            form,
            settingsBinding([](const OutputSettings &s) { return s.video; },
                            [](OutputSettings &s, const OutputSettings::Video &v) { s.video = v; }),
            options.videoCodec, this);
    }
    if (options.audioBitRate) {
        // The video controls already have a "Bitrate" row, so next to them this one is called
        // "Audio"; alone it can be "Bitrate".
        m_audioTitle = options.video ? tovi::tr("Audio") : tovi::tr("Bitrate");
        m_audio = new AudioBitRatePicker(
            form,
            settingsBinding([](const OutputSettings &s) { return s.audio.kbps; },
                            [](OutputSettings &s, const std::optional<int> &k) { s.audio.kbps = k; }),
            m_audioTitle, this);
    }
    if (options.imageQuality) {
        m_imageQuality = new ImageQualityPicker(
            form,
            settingsBinding([](const OutputSettings &s) { return s.image.quality; },
                            [](OutputSettings &s, const std::optional<double> &q) { s.image.quality = q; }),
            this);
    }
    if (options.imageMetadata) {
        m_keepMetadata = new ToviToggle;
        m_keepMetadata->setAccessibleName(tovi::tr("Keep metadata"));
        form->addRow(tovi::tr("Keep metadata"), m_keepMetadata);
        // The toggle is created without the stored value; the refresh() at the end of the
        // constructor sets it.
        connect(m_keepMetadata, &QAbstractButton::toggled, this, [model](bool on) {
            OutputSettings s = model->settings();
            s.image.keepsMetadata = on;
            model->setSettings(s);
        });
    }
    if (options.gif) {
        m_gif =
            new GIFOutputControls(form,
                                  settingsBinding([](const OutputSettings &s) { return s.gif; },
                                                  [](OutputSettings &s, const OutputSettings::GIF &g) { s.gif = g; }),
                                  this);
    }
    // Created for every format; refresh() hides the row whenever the model has no text for it.
    m_estimateRow = new QWidget(formHost);
    auto *estimateLayout = new QHBoxLayout(m_estimateRow);
    estimateLayout->setContentsMargins(0, 4, 0, 4);
    estimateLayout->setSpacing(6);
    m_estimateIcon = new QLabel(m_estimateRow);
    m_estimateIcon->setPixmap(
        Icons::pixmap(QStringLiteral("internaldrive"), 14, M::textSecondary().resolve(palette()), devicePixelRatioF()));
    estimateLayout->addWidget(m_estimateIcon);
    QFont digits = ToviTheme::systemFont(12);
    m_estimate = new ToviLabel({}, M::textSecondary(), digits, m_estimateRow);
    estimateLayout->addWidget(m_estimate, 1);
    form->addRow(m_estimateRow);

    m_useAsDefault = new ToviToggle;
    const QString useAsDefault = tovi::tr("Use as default");
    m_useAsDefault->setAccessibleName(useAsDefault);
    m_useAsDefault->setToolTip(tovi::tr("Keep these choices in Settings → Output for later conversions"));
    form->addRow(useAsDefault, m_useAsDefault);
    // Goes straight to the model and changes no settings, so it needs no refresh.
    connect(m_useAsDefault, &QAbstractButton::toggled, model, &ConvertOptionsModel::setUsesAsDefault);

    // Each label centred on its control, as tall as the control.
    for (int i = 0; i < form->rowCount(); ++i) {
        // Runs after the last row is added, since rows added later would be missed. A row that
        // spans both columns, such as the estimate, has no label item and is skipped.
        QLayoutItem *labelItem = form->itemAt(i, QFormLayout::LabelRole);
        QLayoutItem *fieldItem = form->itemAt(i, QFormLayout::FieldRole);
        auto *label = labelItem ? qobject_cast<QLabel *>(labelItem->widget()) : nullptr;
        if (!label || !fieldItem || !fieldItem->widget())
            continue;
        label->setMinimumHeight(fieldItem->widget()->sizeHint().height());
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    m_form = form;
    stack->addWidget(formHost);
    stack->addStretch(1);

    const QString title = tovi::tr("Convert to %1", Formats::label(model->format()));
    // Both actions use the model through a plain pointer. The close action is copied into the
    // second one, so it does not depend on the constructor's argument.
    m_chrome = new EditorChrome(
        title, tovi::tr("Convert"), true, true, actions, [model] { model->reset(); },
        [model, actions, location, &preferences, &runner] {
            model->convert(actions.close, location, preferences, runner);
        },
        this);

    connect(model, &ConvertOptionsModel::settingsChanged, this, &ConvertOptionsView::refresh);
    connect(model, &ConvertOptionsModel::sourcesChanged, this, &ConvertOptionsView::refresh);
    connect(model, &ConvertOptionsModel::cannotEstimateChanged, this, &ConvertOptionsView::refresh);
    // The first call fills the controls and settles whether the estimate row shows, before any
    // signal arrives.
    refresh();
}

bool ConvertOptionsView::showsEstimate() const
{
    // Asks whether the row was hidden explicitly; isVisible() would also be false while the window
    // itself is not yet shown.
    return !m_estimateRow->isHidden();
}

void ConvertOptionsView::refresh()
{
    const OutputSettings &s = m_model->settings();
    if (m_video)
        m_video->refresh();
    if (m_audio)
        m_audio->refresh();
    if (m_imageQuality)
        m_imageQuality->refresh();
    if (m_keepMetadata && m_keepMetadata->isChecked() != s.image.keepsMetadata) {
        // Without the blocker, setChecked would emit toggled and send the value straight back to
        // the model.
        const QSignalBlocker block(m_keepMetadata);
        m_keepMetadata->setChecked(s.image.keepsMetadata);
    }
    if (m_gif)
        m_gif->refresh();
    const std::optional<QString> estimate = m_model->estimateText();
    // Hides the whole form row, so that no gap remains where the estimate would be.
    m_form->setRowVisible(m_estimateRow, estimate.has_value());
    m_estimate->setText(estimate.value_or(QString()));
}

} // namespace tovi
