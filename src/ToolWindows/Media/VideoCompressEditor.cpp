// The Compress Video window: the pickers, the expected size and saving, the
// advice when nothing would get smaller, and the progress of the save.

#include "ToolWindows/Media/VideoCompressEditor.h"
#include "Foundation/ByteCount.h"
#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/Media/VideoCompressModel.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviTheme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovi {

namespace {

const QColor orange(194, 94, 0);

// One row of checkable segments; `pick` gets the index chosen.
QWidget *segments(const QStringList &titles, const QString &name, std::function<void(int)> pick, QButtonGroup **group)
{
    auto *box = new QWidget;
    box->setAccessibleName(name);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    *group = new QButtonGroup(box);
    for (int i = 0; i < titles.size(); ++i) {
        auto *b = new QToolButton;
        b->setText(titles[i]);
        b->setCheckable(true);
        b->setMinimumWidth(64);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        (*group)->addButton(b, i);
        row->addWidget(b);
    }
    QObject::connect(*group, &QButtonGroup::idClicked, box, [pick](int id) { pick(id); });
    return box;
}

} // namespace

VideoCompressEditor::VideoCompressEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_model(new VideoCompressModel(paths, this))
{
    auto *content = new QWidget;
    // The chrome centres its content at the content's own width: the window's.
    content->setMinimumWidth(408);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 4, 16, 8);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *symbol = new QLabel;
    symbol->setFixedSize(40, 40);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("film"), 20, ToviTheme::accent(), devicePixelRatioF()));
    QColor pale = ToviTheme::accent();
    pale.setAlphaF(0.12);
    symbol->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(pale.name(QColor::HexArgb)));
    header->addWidget(symbol);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ToviTheme::systemFont(13, QFont::DemiBold));
    m_summary = new QLabel;
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setFont(ToviTheme::systemFont(11));
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(m_title);
    names->addWidget(m_summary);
    header->addLayout(names, 1);
    column->addLayout(header);

    QStringList resolutions{tovi::tr("Original"), QStringLiteral("1080p"), QStringLiteral("720p"),
                            QStringLiteral("480p")};
    column->addWidget(new EditorRow(tovi::tr("Resolution"), segments(
                                                                resolutions, tovi::tr("Resolution"),
                                                                [this](int i) {
                                                                    m_model->setResolution(VideoResolutions::all()[i]);
                                                                    m_model->setNotice(std::nullopt);
                                                                },
                                                                &m_resolutions)));
    QStringList qualities;
    for (const VideoQuality q : VideoQualities::all())
        qualities.append(VideoQualities::title(q));
    column->addWidget(new EditorRow(tovi::tr("Quality"), segments(
                                                             qualities, tovi::tr("Quality"),
                                                             [this](int i) {
                                                                 m_model->setQuality(VideoQualities::all()[i]);
                                                                 m_model->setNotice(std::nullopt);
                                                             },
                                                             &m_qualities)));

    auto *sizeBox = new QWidget;
    sizeBox->setObjectName(QStringLiteral("sizeLine"));
    QColor tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(0.06);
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
    m_estimate->setTextFormat(Qt::RichText);
    sizeRow->addWidget(m_estimate, 1);
    m_output = new QLabel;
    m_output->setFont(ToviTheme::systemFont(11, QFont::DemiBold));
    m_output->setForegroundRole(QPalette::PlaceholderText);
    sizeRow->addWidget(m_output);
    column->addWidget(sizeBox);

    m_notice = new QLabel;
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setFont(ToviTheme::systemFont(12));
    m_notice->setStyleSheet(QStringLiteral("color: %1").arg(orange.name()));
    column->addWidget(m_notice);
    m_progress = new MediaExportProgress;
    column->addWidget(m_progress);
    column->addStretch(1);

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

VideoCompressEditor::~VideoCompressEditor()
{
    m_model->cancelSave();
}

void VideoCompressEditor::refresh()
{
    const VideoCompressModel &m = *m_model;
    m_title->setText(m.title());
    m_summary->setText(m.originalSummary());
    m_resolutions->button(int(VideoResolutions::all().indexOf(m.resolution())))->setChecked(true);
    m_qualities->button(int(VideoQualities::all().indexOf(m.quality())))->setChecked(true);
    const std::optional<qint64> estimate = m.estimate();
    const QString secondary = palette().color(QPalette::PlaceholderText).name();
    if (!estimate) {
        const QString text = m.loadError() ? *m.loadError() : tovi::tr("Estimating…");
        m_estimate->setText(QStringLiteral("<span style=\"font-size:12pt; color:%1\">%2</span>")
                                .arg(m.loadError() ? orange.name() : secondary, text.toHtmlEscaped()));
    } else {
        const QString size = formattedByteCount(*estimate);
        const QString amount =
            m.urls().size() == 1 ? QStringLiteral("≈ ") + size : tovi::tr("≈ %1 for %2 videos", size, m.urls().size());
        const bool smaller = *estimate < m.originalSize();
        const QString saving =
            smaller ? tovi::tr("  (%1% smaller)", m.savingPercent(*estimate)) : tovi::tr("  (no smaller)");
        m_estimate->setText(
            QStringLiteral("<span style=\"font-size:13pt; font-weight:600\">%1</span>"
                           "<span style=\"font-size:12pt; color:%2\">%3</span>")
                .arg(amount.toHtmlEscaped(), smaller ? secondary : orange.name(),
                     saving.toHtmlEscaped().replace(QStringLiteral("  "), QStringLiteral("&nbsp;&nbsp;"))));
    }
    m_output->setText(m.outputSummary());
    QString notice;
    if (m.notice())
        notice = *m.notice();
    else if (m.sources() && !(estimate && *estimate < m.originalSize()))
        notice = VideoCompression::advice(*m.sources(), m.originalSize());
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
    m_progress->setVisible(m.exportProgress().has_value());
    if (m.exportProgress())
        m_progress->set(*m.exportProgress(), m.progressDetail());
    m_chrome->setPrimaryTitle(m.exportProgress() ? tovi::tr("Compressing…") : tovi::tr("Compress"));
    m_chrome->setPrimaryEnabled(!m.exportProgress() && estimate && *estimate < m.originalSize());
}

namespace Editors {
extern const ToolEditor compressVideoEditor{FileTool::compressVideo,
                                            [](const ToolInput &input, const EditorActions &actions) -> QWidget * {
                                                return new VideoCompressEditor(input.paths, actions);
                                            }};
} // namespace Editors

} // namespace tovi
