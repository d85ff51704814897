/*
 * Lays out the compress window and keeps its controls in step with a CompressModel. A choice in a
 * control copies the model's options, changes one field and hands the copy back. The model answers
 * with its changed signal, and refresh() then writes the whole state into the controls, so the
 * options live in the model alone. The first show calls the model's start(). The slider is the one
 * control that is replaced, when the mode switches between quality and target size.
 */
#include "ToolWindows/Image/CompressEditor.h"

#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/CompressModel.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// Orange text that keeps 4.5:1 on the window in both appearances.
QColor orange(bool dark)
{
    return dark ? QColor(0xFF, 0xA2, 0x3A) : QColor(0xB8, 0x52, 0x00);
}

} // namespace

CompressEditor::CompressEditor(const QList<EditableImage> &images, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_model(new CompressModel(images, actions, TaskScheduler::system(), this))
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(14);

    // Header: the first picture and what the batch is.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    // 104 is twice the 52 given to RoundedPicture, which leaves enough pixels for a device pixel
    // ratio of 2. An empty list gets a null QImage, as first() must not be called on it.
    const QImage preview = images.isEmpty() ? QImage() : images.first().thumbnail(104).toQImage();
    header->addWidget(new RoundedPicture(preview, 52, 10, int(images.size())), 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *name = new ToviLabel(m_model->headerName(), M::textPrimary(), ToviTheme::systemFont(13, QFont::DemiBold));
    name->setTextFormat(Qt::PlainText);
    // Shortened in the middle, so that the start of a long name and its extension both stay
    // readable.
    name->setText(QFontMetrics(name->font()).elidedText(m_model->headerName(), Qt::ElideMiddle, 300));
    auto *detail = new ToviLabel(m_model->headerDetail(), M::textSecondary(), ToviTheme::systemFont(11));
    detail->setTextFormat(Qt::PlainText);
    names->addWidget(name);
    names->addWidget(detail);
    header->addLayout(names, 1);
    column->addLayout(header);

    m_mode = new SegmentedPicker({tovi::tr("Quality"), tovi::tr("Target size")}, 0);
    m_mode->setAccessibleName(tovi::tr("Mode"));
    column->addWidget(m_mode);

    m_sliderHolder = new QWidget;
    auto *holder = new QVBoxLayout(m_sliderHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_sliderHolder);
    rebuildSlider();

    // The segments stand in the order of CompressOptions::Format: the chosen index is cast to that
    // enum below, and refresh() casts the enum back to an index.
    m_format = new SegmentedPicker({tovi::tr("Keep"), tovi::tr("JPEG"), tovi::tr("HEIC")}, 0);
    m_format->setAccessibleName(tovi::tr("Format"));
    column->addWidget(new EditorRow(tovi::tr("Format"), m_format));

    // 0 stands for no limit: it becomes an empty maxDimension on the way to the model, and
    // value_or(0) turns it back in refresh().
    QList<ToviPickerOption> sizes{{QVariant(0), tovi::tr("Original")}};
    for (int side : CompressModel::maxDimensions)
        sizes.append({QVariant(side), tovi::tr("%1 px", side)});
    m_maxSize = new ToviPicker(sizes, QVariant(0));
    m_maxSize->setMaximumWidth(160);
    m_maxSize->setAccessibleName(tovi::tr("Max size"));
    column->addWidget(new EditorRow(tovi::tr("Max size"), m_maxSize));

    auto *box = new TintedBox;
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 10, 10, 10);
    boxRow->setSpacing(8);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("arrow.down.right.and.arrow.up.left"), 14, ToviTheme::controlAccent(),
                                  devicePixelRatioF()));
    boxRow->addWidget(icon);
    m_summary = new QLabel;
    m_summary->setTextFormat(Qt::RichText);
    boxRow->addWidget(m_summary, 1);
    column->addWidget(box);

    m_status = new EditorStatusLine({}, {}, QColor(), 2);
    column->addWidget(m_status);
    column->addStretch(1);

    m_chrome = new EditorChrome(
        m_model->title(), m_model->primaryTitle(), m_model->primaryEnabled(), true, actions,
        [this] { m_model->reset(); }, [this] { m_model->compress(); }, content, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_chrome);

    connect(m_mode, &SegmentedPicker::chosen, this, [this](int index) {
        CompressOptions options = m_model->options();
        options.mode = index == 1 ? CompressOptions::Mode::targetSize : CompressOptions::Mode::quality;
        m_model->setOptions(options);
    });
    connect(m_format, &SegmentedPicker::chosen, this, [this](int index) {
        CompressOptions options = m_model->options();
        options.format = CompressOptions::Format(index);
        m_model->setOptions(options);
    });
    connect(m_maxSize, &ToviPicker::chosen, this, [this](const QVariant &value) {
        CompressOptions options = m_model->options();
        const int side = value.toInt();
        options.maxDimension = side > 0 ? std::optional<int>(side) : std::nullopt;
        m_model->setOptions(options);
    });
    // Connected once every control exists, because refresh() touches them; the direct call then
    // fills them for the first time.
    connect(m_model, &CompressModel::changed, this, &CompressEditor::refresh);
    refresh();
}

void CompressEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be hidden and shown again; the flag keeps later shows from throwing away the
    // estimate and starting over.
    if (!m_started) {
        m_started = true;
        m_model->start();
    }
}

void CompressEditor::rebuildSlider()
{
    const bool quality = m_model->options().mode == CompressOptions::Mode::quality;
    if (m_slider) {
        // Deletion waits for the event loop, so that an old slider still handling a signal is not
        // destroyed under it. Hiding takes it out of view at once.
        m_slider->deleteLater();
        m_slider->hide();
    }
    const CompressOptions &o = m_model->options();
    m_slider = quality ? new EditorSlider(tovi::tr("Quality"), o.quality, 10, 100, QStringLiteral("%"))
                       : new EditorSlider(tovi::tr("Target size"), o.targetPercent, 10, 90, QStringLiteral("%"));
    m_sliderHolder->layout()->addWidget(m_slider);
    // The captured flag ties a slider to the option it was made for, even if the mode has changed
    // by the time it reports.
    connect(m_slider, &EditorSlider::valueChanged, this, [this, quality](double value) {
        CompressOptions options = m_model->options();
        (quality ? options.quality : options.targetPercent) = value;
        m_model->setOptions(options);
    });
}

void CompressEditor::refresh()
{
    const CompressOptions &o = m_model->options();
    const int mode = o.mode == CompressOptions::Mode::quality ? 0 : 1;
    if (mode != m_mode->selection()) {
        m_mode->setSelection(mode);
    }
    // The label tells which mode the slider was built for. After a switch of mode it must be
    // rebuilt before the value is set, because the ranges differ: quality goes up to 100, target
    // size ends at 90.
    const bool sliderIsQuality = m_slider && m_slider->label()->text() == tovi::tr("Quality");
    if (sliderIsQuality != (mode == 0))
        rebuildSlider();
    m_slider->setValue(mode == 0 ? o.quality : o.targetPercent);
    m_format->setSelection(int(o.format));
    m_maxSize->setSelection(QVariant(o.maxDimension.value_or(0)));

    const CompressModel::Summary summary = m_model->summary();
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QString secondary = M::textSecondary().resolve(dark).name();
    if (summary.estimating) {
        m_summary->setText(QStringLiteral("<span style=\"font-size:12px; color:%1\">%2</span>")
                               .arg(secondary, tovi::tr("Estimating…").toHtmlEscaped()));
    } else {
        const QString tint = summary.noSaving ? orange(dark).name() : secondary;
        // One arg() call fills all four places in a single pass, so the percent sign in a text
        // such as "75% smaller" is not taken for a place marker. Escaping keeps the texts from
        // being read as markup, and white-space:pre keeps the two leading spaces of the saving.
        m_summary->setText(QStringLiteral("<span style=\"font-size:12px; font-weight:600; color:%1\">%2</span>"
                                          "<span style=\"font-size:12px; color:%3; white-space:pre\">%4</span>")
                               .arg(M::textPrimary().resolve(dark).name(), summary.amount.toHtmlEscaped(), tint,
                                    summary.saving.toHtmlEscaped()));
    }
    // Both messages share one line, and the result of a batch goes before the note on the format.
    if (const auto notice = m_model->notice())
        m_status->setMessage(*notice, QStringLiteral("checkmark.circle"), orange(dark));
    else if (const auto note = m_model->formatNote())
        m_status->setMessage(*note, QStringLiteral("info.circle"), M::textSecondary().resolve(dark));
    else
        m_status->setMessage({}, {}, QColor());

    m_chrome->setPrimaryTitle(m_model->primaryTitle());
    m_chrome->setPrimaryEnabled(m_model->primaryEnabled());
}

namespace Editors {
// A const object at namespace scope is local to its file by default; extern lets the list of
// editors refer to it.
extern const ToolEditor compressEditor{FileTool::compress, makeImageEditor<CompressEditor>};
} // namespace Editors

} // namespace tovi
