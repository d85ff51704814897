// The Compress Video window: the pickers, the expected size and saving, the
// advice when nothing would get smaller, and the progress of the save.

#include "ToolWindows/Media/VideoCompressEditor.h"
#include "Foundation/ByteCount.h"
#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/Media/VideoCompressModel.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// The warning orange, at 4.5:1 on the window in either appearance.
QColor orange(const QPalette &palette)
{
    return ToviTheme::isDark(palette) ? QColor(255, 159, 64) : QColor(166, 78, 0);
}

} // namespace

// Builds the rows from top to bottom, wraps them in the chrome and ends with the steps whose order
// matters: the model's signal is connected, refresh() fills the labels once, and load() starts
// last so that its result arrives at a window that already listens.
VideoCompressEditor::VideoCompressEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_model(new VideoCompressModel(paths, this))
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 8);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *symbol = new QLabel;
    symbol->setFixedSize(40, 40);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("film"), 20, ToviTheme::accent(), devicePixelRatioF()));
    QColor pale = ToviTheme::accent();
    pale.setAlphaF(0.12);
    // HexArgb keeps the alpha in the colour's text; the plain name() would drop it and paint a
    // solid tile.
    symbol->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(pale.name(QColor::HexArgb)));
    header->addWidget(symbol);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_title = new ToviLabel({}, M::textPrimary(), ToviTheme::systemFont(13, QFont::DemiBold));
    // The title can be a file name, so it is shown as plain text; a name holding markup would
    // otherwise be rendered as such.
    m_title->setTextFormat(Qt::PlainText);
    m_summary = new ToviLabel({}, M::textSecondary(), ToviTheme::systemFont(11));
    m_summary->setTextFormat(Qt::PlainText);
    names->addWidget(m_title);
    names->addWidget(m_summary);
    header->addLayout(names, 1);
    column->addLayout(header);

    QStringList resolutions{tovi::tr("Original"), QStringLiteral("1080p"), QStringLiteral("720p"),
                            QStringLiteral("480p")};
    m_resolutions = new SegmentedPicker(resolutions, 0);
    m_resolutions->setAccessibleName(tovi::tr("Resolution"));
    column->addWidget(new EditorRow(tovi::tr("Resolution"), m_resolutions));
    // The chosen index is looked up in VideoResolutions::all(), so the four labels above have to
    // match that list in order and number. The initial index 0 is a placeholder: refresh() selects
    // the model's own resolution before the constructor ends.
    connect(m_resolutions, &SegmentedPicker::chosen, this, [this](int i) {
        m_model->setResolution(VideoResolutions::all()[i]);
        // A notice left by an earlier save spoke of the old settings, so a new choice clears it.
        m_model->setNotice(std::nullopt);
    });
    QStringList qualities;
    // Labels and choices come from the same list, so the index used in the handler below stays in
    // step by itself.
    for (const VideoQuality q : VideoQualities::all())
        qualities.append(VideoQualities::title(q));
    m_qualities = new SegmentedPicker(qualities, 0);
    m_qualities->setAccessibleName(tovi::tr("Quality"));
    column->addWidget(new EditorRow(tovi::tr("Quality"), m_qualities));
    connect(m_qualities, &SegmentedPicker::chosen, this, [this](int i) {
        m_model->setQuality(VideoQualities::all()[i]);
        m_model->setNotice(std::nullopt);
    });

    auto *sizeBox = new QWidget;
    sizeBox->setObjectName(QStringLiteral("sizeLine"));
    QColor tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(0.06);
    // The selector by object name limits the tint to this box; a bare background rule would also
    // reach the labels inside it.
    sizeBox->setStyleSheet(
        QStringLiteral("#sizeLine { background: %1; border-radius: 10px; }").arg(tint.name(QColor::HexArgb)));
    auto *sizeRow = new QHBoxLayout(sizeBox);
    sizeRow->setContentsMargins(12, 12, 12, 12);
    sizeRow->setSpacing(8);
    auto *arrows = new QLabel;
    arrows->setPixmap(Icons::pixmap(QStringLiteral("arrow.down.right.and.arrow.up.left"), 14, ToviTheme::accent(),
                                    devicePixelRatioF()));
    sizeRow->addWidget(arrows);
    m_estimate = new QLabel;
    // refresh() sets this label as HTML with coloured spans, so texts put into it have to be
    // escaped first.
    m_estimate->setTextFormat(Qt::RichText);
    m_estimate->setFont(ToviTheme::systemFont(12));
    // A long estimate (several videos) wraps instead of running under the format.
    m_estimate->setWordWrap(true);
    // Ignored makes the layout disregard the width the text would like, so the label takes the
    // room left beside the format and wraps there.
    m_estimate->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sizeRow->addWidget(m_estimate, 1);
    m_output = new ToviLabel({}, M::textSecondary(), ToviTheme::systemFont(11, QFont::DemiBold));
    m_output->setTextFormat(Qt::PlainText);
    sizeRow->addWidget(m_output, 0, Qt::AlignVCenter);
    column->addWidget(sizeBox);

    m_notice = new QLabel;
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setFont(ToviTheme::systemFont(12));
    column->addWidget(m_notice);
    m_progress = new MediaExportProgress;
    column->addWidget(m_progress);
    column->addStretch(1);

    // Both callbacks go to the model: the first restores the default settings, the second saves
    // with the copy of the actions kept in m_actions.
    m_chrome = new EditorChrome(
        tovi::tr("Compress Video"), tovi::tr("Compress"), false, true, actions, [this] { m_model->reset(); },
        [this] { m_model->save(m_actions); }, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
    connect(m_model, &VideoCompressModel::changed, this, &VideoCompressEditor::refresh);
    refresh();
    m_model->load();
}

// Cancels the save while the child widgets still exist: cancelSave() can emit changed, which runs
// refresh() on them. The model itself is a child and goes later, with the QWidget base.
VideoCompressEditor::~VideoCompressEditor()
{
    m_model->cancelSave();
}

// Redraws the whole window from the model on any change, so no handler updates a label by itself.
// Setting the pickers here too is what makes them follow a reset.
void VideoCompressEditor::refresh()
{
    const VideoCompressModel &m = *m_model;
    m_title->setText(m.title());
    m_summary->setText(m.originalSummary());
    m_resolutions->setSelection(int(VideoResolutions::all().indexOf(m.resolution())));
    m_qualities->setSelection(int(VideoQualities::all().indexOf(m.quality())));
    const std::optional<qint64> estimate = m.estimate();
    const QString secondary = M::textSecondary().resolve(palette()).name();
    // Without an estimate the probes are either still running or have failed. A failure leaves the
    // sources unset, so the error text takes the estimate's place, in orange.
    if (!estimate) {
        const QString text = m.loadError() ? *m.loadError() : tovi::tr("Estimating…");
        // Both values go into one arg() call, which fills the places in a single pass; a file name
        // in the error that contains something like %1 is then left alone.
        m_estimate->setText(QStringLiteral("<span style=\"color:%1\">%2</span>")
                                .arg(m.loadError() ? orange(palette()).name() : secondary, text.toHtmlEscaped()));
    } else {
        const QString size = formattedByteCount(*estimate);
        const QString amount =
            m.urls().size() == 1 ? QStringLiteral("≈ ") + size : tovi::tr("≈ %1 for %2 videos", size, m.urls().size());
        // The comparison is strict: an estimate equal to the original size counts as no smaller,
        // turns the text orange and keeps the button off.
        const bool smaller = *estimate < m.originalSize();
        const QString saving =
            smaller ? tovi::tr("  (%1% smaller)", m.savingPercent(*estimate)) : tovi::tr("  (no smaller)");
        // HTML folds repeated spaces into one, so the two that set the saving apart become
        // non-breaking ones. That replacement comes after the escaping, which would otherwise turn
        // the entities into visible text.
        m_estimate->setText(
            QStringLiteral("<span style=\"font-weight:600\">%1</span>"
                           "<span style=\"color:%2\">%3</span>")
                .arg(amount.toHtmlEscaped(), smaller ? secondary : orange(palette()).name(),
                     saving.toHtmlEscaped().replace(QStringLiteral("  "), QStringLiteral("&nbsp;&nbsp;"))));
    }
    m_output->setText(m.outputSummary());
    QString notice;
    // The model's own notice wins, such as the one after a save that made nothing smaller.
    // Otherwise advice is sought once the probes are in and no saving is expected; during probing
    // or after a load error there is none.
    if (m.notice())
        notice = *m.notice();
    else if (m.sources() && !(estimate && *estimate < m.originalSize()))
        notice = VideoCompression::advice(*m.sources(), m.originalSize());
    m_notice->setStyleSheet(QStringLiteral("color: %1").arg(orange(palette()).name()));
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
    // A present progress value is what marks a save as running; it shows the bar, changes the
    // button's title and disables it.
    m_progress->setVisible(m.exportProgress().has_value());
    if (m.exportProgress())
        m_progress->set(*m.exportProgress(), m.progressDetail());
    m_chrome->setPrimaryTitle(m.exportProgress() ? tovi::tr("Compressing…") : tovi::tr("Compress"));
    // This keeps a second save from being started by the button during the first, and a save from
    // starting before the probes are done or when no gain is expected.
    m_chrome->setPrimaryEnabled(!m.exportProgress() && estimate && *estimate < m.originalSize());
}

namespace Editors {
// A const object at namespace scope is local to its source file by default; extern gives it the
// linkage other files need to refer to it.
extern const ToolEditor compressVideoEditor{FileTool::compressVideo,
                                            [](const ToolInput &input, const EditorActions &actions) -> QWidget * {
                                                return new VideoCompressEditor(input.paths, actions);
                                            }};
} // namespace Editors

} // namespace tovi
