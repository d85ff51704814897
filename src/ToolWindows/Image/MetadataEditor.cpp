/*
 * Builds a window body that shows what metadata the model found, above a switch and the button
 * that starts the removal. The constructor lays out the switch row and the frame, then the model's
 * change signal leads to refresh, which copies the model's state into the widgets. The first
 * refresh that finds the model ready also builds the upper view, detailed for one picture and a
 * list otherwise. Input goes the other way: the switch, the copy button and the frame's primary
 * button call the model, and the window changes when the model signals back.
 */
#include "ToolWindows/Image/MetadataEditor.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/ImageToolViews.h"
#include "ToolWindows/Image/MetadataEditorModel.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tovi {

using namespace ImageToolViews;

namespace {

QLabel *text(const QString &value, double size, QFont::Weight weight, bool secondary, QWidget *parent = nullptr)
{
    auto *label = new QLabel(value, parent);
    // Plain text matters here because the strings include file names and metadata values, which
    // QLabel's automatic format detection could otherwise render as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ToviTheme::systemFont(size, weight));
    QPalette palette = label->palette();
    const auto &colour = secondary ? ToviSettingsMetrics::textSecondary() : ToviSettingsMetrics::textPrimary();
    palette.setColor(QPalette::WindowText, colour.resolve(label->palette()));
    label->setPalette(palette);
    return label;
}

// A label that shows its text elided in the middle when it does not fit.
class MiddleElided : public QLabel
{
public:
    MiddleElided(const QString &full, double size, QFont::Weight weight)
        : m_full(full)
    {
        setTextFormat(Qt::PlainText);
        setFont(ToviTheme::systemFont(size, weight));
        // An explicit minimum replaces QLabel's own, which is the width of the text shown; without
        // it the layout could not make the label narrower and the name would not be elided again.
        setMinimumWidth(60);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setToolTip(full);
        setAccessibleName(full);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The label has no text until its first resize. Each resize elides the full name afresh,
        // so widening the label brings characters back.
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString m_full;
};

QScrollArea *scroller(QWidget *inside)
{
    auto *area = new QScrollArea;
    area->setWidget(inside);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{background:transparent;width:8px;margin:0}"
        "QScrollBar::handle:vertical{background:rgba(128,128,128,0.45);border-radius:4px;min-height:24px}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
        "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}"));
    area->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns this flag on for its widget, so it has to be cleared after that
    // call for the window's background to show through.
    inside->setAutoFillBackground(false);
    return area;
}

QWidget *sectionView(const MetadataSection &section)
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    QLabel *title = text(section.title.toUpper(), 10, QFont::DemiBold, true);
    QFont font = title->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title->setFont(font);
    column->addWidget(title);
    auto *box = new Box;
    for (const MetadataField &field : section.fields) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 6, 10, 6);
        line->setSpacing(12);
        QLabel *label = text(field.label, 12, QFont::Normal, true);
        // A fixed width lines the values up across rows; a long value wraps and makes its row
        // taller instead.
        label->setFixedWidth(120);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QLabel *value = text(field.value, 12, QFont::Normal, false);
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        line->addWidget(label, 0, Qt::AlignTop);
        line->addWidget(value, 1);
        row->setAccessibleName(field.label + QStringLiteral(": ") + field.value);
        box->addRow(row);
    }
    column->addWidget(box);
    return view;
}

} // namespace

MetadataEditor::MetadataEditor(MetadataEditorModel *model, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(actions)
{
    // The editor takes ownership, as makeMetadata creates the model without a parent; deleting the
    // editor deletes the model with it.
    model->setParent(this);
    m_body = new QWidget;
    m_column = new QVBoxLayout(m_body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);

    // Seeded from the model before the connection is made, so the starting value is not sent back
    // as a change.
    m_keeps = new ToviBoolState(model->keepsOrientationAndProfile(), this);
    connect(m_keeps, &ToviBoolBinding::valueChanged, this,
            [this](bool on) { m_model->setKeepsOrientationAndProfile(on); });
    auto *switchRow = new QWidget;
    auto *switchColumn = new QVBoxLayout(switchRow);
    switchColumn->setContentsMargins(0, 0, 0, 0);
    switchColumn->setSpacing(3);
    auto *toggleLine = new QHBoxLayout;
    toggleLine->setSpacing(8);
    m_toggle = new ToviToggle(m_keeps);
    QLabel *toggleTitle = text(tovi::tr("Keep orientation and colour profile"), 12, QFont::Normal, false);
    m_toggle->setAccessibleName(toggleTitle->text());
    toggleLine->addWidget(m_toggle);
    toggleLine->addWidget(toggleTitle, 1);
    switchColumn->addLayout(toggleLine);
    // The space keeps a line's height reserved while there is no explanation; refresh uses the
    // same placeholder.
    m_explanation = text(QStringLiteral(" "), 11, QFont::Normal, true);
    m_explanation->setWordWrap(true);
    switchColumn->addWidget(m_explanation);
    m_progress = new ProgressBar;
    m_progress->setVisible(false);
    switchColumn->addWidget(m_progress);
    m_column->addWidget(switchRow);

    m_chrome = new EditorChrome(
        tovi::tr("Metadata"), model->primaryTitle(), model->isPrimaryEnabled(), true, actions, {},
        [this] { m_model->removeMetadata(m_actions); }, m_body);
    // The chrome centres its content at the content's own size: the body fills
    // what the window leaves between header and footer.
    const QSize window = FileTools::windowSize(FileTool::metadata, model->images().size());
    // Measured from the finished chrome, so this has to follow its construction. With a button
    // hint 28 high the footer comes to 28 + 24 + 1 = 53, and a window 480 wide leaves a body 448
    // wide.
    const int footer = m_chrome->primaryButton()->sizeHint().height() + 24 + 1;
    m_body->setFixedSize(window.width() - 32, window.height() - EditorChrome::headerHeight - 14 - footer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
    connect(model, &MetadataEditorModel::changed, this, &MetadataEditor::refresh);
    // Sets the first state by hand, since a signal sent before the connection is not repeated. It
    // uses m_chrome, so it has to come after the chrome is made.
    refresh();
}

// Called by refresh for exactly one picture and only when the model is ready, which is what makes
// at(0) valid and the section list final. Sets m_copy, and m_empty when there is nothing to list;
// the pointers stay null until then.
QWidget *MetadataEditor::singleView()
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *thumbnail = new Thumbnail(m_model->images().at(0).thumbnail(160).toQImage(), 52, 10);
    header->addWidget(thumbnail);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(new MiddleElided(m_model->fileName(0), 13, QFont::DemiBold));
    auto *facts = new QHBoxLayout;
    facts->setSpacing(6);
    facts->addWidget(text(m_model->dimensions(0), 11, QFont::Normal, true));
    if (m_model->hasLocation(0))
        facts->addWidget(Chip::location());
    facts->addStretch(1);
    titles->addLayout(facts);
    header->addLayout(titles, 1);
    m_copy = new ToviButton(m_model->didCopy() ? tovi::tr("Copied") : tovi::tr("Copy All"), ToviControlSize::small);
    connect(m_copy, &QAbstractButton::clicked, this, [this] { m_model->copyAll(); });
    header->addWidget(m_copy);
    column->addLayout(header);

    const QList<MetadataSection> sections = m_model->sections(0);
    // Matches copyAll, which does nothing without sections.
    m_copy->setEnabled(!sections.isEmpty());
    if (sections.isEmpty()) {
        m_empty = text(tovi::tr("No metadata found."), 12, QFont::Normal, true);
        m_empty->setAlignment(Qt::AlignCenter);
        column->addWidget(m_empty, 1);
        return view;
    }
    auto *list = new QWidget;
    auto *stack = new QVBoxLayout(list);
    stack->setContentsMargins(0, 2, 0, 2);
    stack->setSpacing(14);
    for (const MetadataSection &section : sections)
        stack->addWidget(sectionView(section));
    stack->addStretch(1);
    column->addWidget(scroller(list), 1);
    return view;
}

// Serves every count other than one; with no pictures the loop adds no row. Rows are built once,
// which suffices because the model does not change its properties after the reading.
QWidget *MetadataEditor::batchView()
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_count = text(m_model->countLine(), 13, QFont::DemiBold, false);
    column->addWidget(m_count);
    auto *list = new QWidget;
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    auto *box = new Box;
    for (qsizetype i = 0; i < m_model->images().size(); ++i) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 6, 10, 6);
        line->setSpacing(10);
        line->addWidget(new Thumbnail(m_model->images().at(i).thumbnail(84).toQImage(), 28, 6));
        line->addWidget(new MiddleElided(m_model->fileName(i), 12, QFont::Normal), 1);
        if (m_model->hasCameraInfo(i))
            line->addWidget(new Chip(tovi::tr("Camera"), QStringLiteral("camera"),
                                     ToviSettingsMetrics::textSecondary().resolve(palette())));
        if (m_model->hasLocation(i))
            line->addWidget(Chip::location());
        box->addRow(row);
    }
    listColumn->addWidget(box);
    listColumn->addStretch(1);
    column->addWidget(scroller(list), 1);
    return view;
}

void MetadataEditor::refresh()
{
    // The sections and chips come with the files' reading; built once it is there.
    if (!m_built && m_model->isReady()) {
        // Set once, so later signals, such as those for progress, do not add a second view.
        m_built = true;
        m_viewer = m_model->images().size() == 1 ? singleView() : batchView();
        // Index 0 puts the view above the switch row, and its stretch of 1 gives it the height the
        // row leaves.
        m_column->insertWidget(0, m_viewer, 1);
    }
    if (m_copy)
        m_copy->setText(m_model->didCopy() ? tovi::tr("Copied") : tovi::tr("Copy All"));
    const QString explanation = m_model->explanation();
    m_explanation->setText(explanation.isEmpty() ? QStringLiteral(" ") : explanation);
    // One picture gets no bar; there the button's title alone tells that work is running.
    m_progress->setVisible(m_model->isWorking() && m_model->images().size() > 1);
    m_progress->setValue(m_model->progress());
    m_chrome->setPrimaryTitle(m_model->primaryTitle());
    m_chrome->setPrimaryEnabled(m_model->isPrimaryEnabled());
}

namespace Editors {

namespace {
QWidget *makeMetadata(const ToolInput &input, const EditorActions &actions)
{
    return new MetadataEditor(new MetadataEditorModel(input.images), actions);
}
} // namespace

// A const object at namespace scope has internal linkage by default; extern makes this one
// reachable from other source files.
extern const ToolEditor metadataEditor{FileTool::metadata, makeMetadata};

} // namespace Editors
} // namespace tovi
