/*
 * Builds the controls of the split window once, then keeps them in step with a PDFSplitModel. A
 * user's action travels one way: the control's signal handler copies the model's rule, changes one
 * field and hands it back through setRule(). The model answers with changed(), and refresh()
 * writes its state back into the controls, so the model stays the one source of what is shown. At
 * the end, a ToolEditor entry ties FileTool::splitPDF to a function that makes this widget.
 */
#include "ToolWindows/PDF/PDFSplitEditor.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/PDF/PDFEditorViews.h"
#include "ToolWindows/PDF/PDFSplitModel.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tovi {

PDFSplitEditor::PDFSplitEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_model(new PDFSplitModel(paths, this))
{
    auto *content = new QWidget;
    content->setFixedWidth(FileTools::windowSize(FileTool::splitPDF, paths.size()).width() - 32);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(14);

    // With one file, m_filmstrip and m_sameForAll stay null. refresh() tests m_filmstrip before it
    // touches either, so the two must be created together.
    if (m_model->severalFiles()) {
        QStringList names;
        for (const QString &path : paths)
            names.append(QFileInfo(path).fileName());
        // Starts from the model's own value and has to exist before the filmstrip, which takes it
        // as an argument.
        m_sameForAll = new ToviBoolState(m_model->sameForAll(), this);
        m_filmstrip = new EditorFilmstrip(names, m_sameForAll);
        connect(m_filmstrip, &EditorFilmstrip::selectionChanged, this, [this](int index) { m_model->setIndex(index); });
        connect(m_sameForAll, &ToviBoolBinding::valueChanged, this, [this](bool on) { m_model->setSameForAll(on); });
        connect(m_model, &PDFSplitModel::thumbnailReady, this,
                [this](int file) { m_filmstrip->setThumbnail(file, m_model->thumbnail(file)); });
        column->addWidget(m_filmstrip);
    } else {
        // The header is filled once and refresh() leaves it alone: the page count it shows is read
        // when the model is built and does not change afterwards.
        column->addWidget(new PDFViews::PDFFileHeader(paths.value(0), m_model->headerDetail(), 1));
    }

    // The titles stand in the order of PDFSplitRule::Mode, because the chosen index is cast
    // straight to the enum: 0 everyPage, 1 chunks, 2 ranges. A new mode needs the same place here,
    // in the enum and in the stack below.
    m_mode = new SegmentedPicker({tovi::tr("Every page"), tovi::tr("Every N pages"), tovi::tr("Ranges")}, 0);
    m_mode->setAccessibleName(tovi::tr("Split"));
    connect(m_mode, &SegmentedPicker::chosen, this, [this](int index) {
        // Starting from a copy of the whole rule keeps the fields of the other modes: a chunk size
        // of 4 is still there after a visit to the ranges and back.
        PDFSplitRule rule = m_model->rule();
        rule.mode = PDFSplitRule::Mode(index);
        m_model->setRule(rule);
    });
    column->addWidget(m_mode);

    // The rows are added in the order of the modes too, since refresh() uses the mode's number as
    // the index of the row to show.
    m_modeRows = new QStackedWidget;
    auto *everyPage = new QLabel(tovi::tr("Each page becomes its own PDF."));
    everyPage->setFont(ToviTheme::systemFont(12));
    QPalette tinted = everyPage->palette();
    tinted.setColor(QPalette::WindowText, PDFViews::secondary(tinted));
    everyPage->setPalette(tinted);
    m_modeRows->addWidget(everyPage);

    // The upper bound is at least 1, because a file that could not be opened counts 0 pages and
    // would otherwise give a range from 1 to 0.
    m_stepper = new PDFViews::Stepper(2, 1, std::max(1, m_model->pageLimit()));
    connect(m_stepper, &PDFViews::Stepper::valueChanged, this, [this](int value) {
        PDFSplitRule rule = m_model->rule();
        rule.chunkSize = value;
        m_model->setRule(rule);
    });
    auto *chunks = new EditorRow(tovi::tr("Pages each"), m_stepper);
    chunks->layout()->addStretch(1);
    m_modeRows->addWidget(chunks);

    m_ranges = new QLineEdit;
    m_ranges->setAccessibleName(tovi::tr("Page ranges"));
    m_ranges->setFont(ToviTheme::systemFont(12));
    m_ranges->setClearButtonEnabled(false);
    // textEdited fires for the user's typing but not for setText(), so the text that refresh()
    // puts in the field does not come back here as a new rule.
    connect(m_ranges, &QLineEdit::textEdited, this, [this](const QString &text) {
        PDFSplitRule rule = m_model->rule();
        rule.rangesText = text;
        m_model->setRule(rule);
    });
    m_modeRows->addWidget(new EditorRow(tovi::tr("Ranges"), m_ranges));
    // Every row as tall as the tallest, so the summary does not move.
    m_modeRows->setFixedHeight(28);
    column->addWidget(m_modeRows);

    auto *box = new TintedBox;
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 10, 10, 10);
    boxRow->setSpacing(8);
    m_summary = new PDFViews::SymbolLine;
    boxRow->addWidget(m_summary, 1);
    m_trailing = new QLabel;
    m_trailing->setFont(ToviTheme::systemFont(12));
    m_trailing->setPalette(tinted);
    boxRow->addWidget(m_trailing, 0, Qt::AlignTop);
    m_spinner = new PDFViews::Spinner(16);
    m_spinner->setVisible(false);
    boxRow->addWidget(m_spinner, 0, Qt::AlignTop);
    column->addWidget(box);
    column->addStretch(1);

    // The title and button state given here are starting values that refresh() renews. Both
    // callbacks go to the model, and m_actions, the editor's own copy, is passed along when the
    // split begins.
    m_chrome = new EditorChrome(
        m_model->windowTitle(), m_model->primaryTitle(), m_model->isPrimaryEnabled(), true, actions,
        [this] { m_model->reset(); }, [this] { m_model->split(m_actions); }, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
    // Connected after the controls are built, since refresh() uses nearly all of them, m_chrome
    // included. The direct call then fills in what has no starting value above, such as the
    // summary and the placeholder.
    connect(m_model, &PDFSplitModel::changed, this, &PDFSplitEditor::refresh);
    refresh();
}

void PDFSplitEditor::refresh()
{
    // Setting a control can emit its change signal, which would reach the model and come back here
    // through changed(). The flag ends such a nested call at once, so one pass runs to its end.
    if (m_refreshing)
        return;
    m_refreshing = true;
    const PDFSplitRule &rule = m_model->rule();
    m_mode->setSelection(int(rule.mode));
    m_modeRows->setCurrentIndex(int(rule.mode));
    // The range is set before the value, so that a chunk size of 10 meets the limit of the file
    // now shown and not that of a 3-page file shown before.
    m_stepper->setRange(1, std::max(1, m_model->pageLimit()));
    m_stepper->setValue(rule.chunkSize);
    // setText() moves the cursor to the end and clears the undo history. While the user types, the
    // rule already holds the same text, so the field is left untouched and editing in the middle
    // works.
    if (m_ranges->text() != rule.rangesText)
        m_ranges->setText(rule.rangesText);
    m_ranges->setPlaceholderText(m_model->rangesPlaceholder());
    // A rounded field that reads as one in both appearances.
    const bool dark = ToviTheme::isDark(palette());
    m_ranges->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid %1;border-radius:6px;padding:3px 6px;"
                                           "background:%2;color:%3}")
                                .arg(dark ? u"rgba(255,255,255,0.22)"_qs : u"rgba(0,0,0,0.22)"_qs,
                                     dark ? u"rgba(255,255,255,0.07)"_qs : u"white"_qs,
                                     ToviSettingsMetrics::textPrimary().resolve(palette()).name()));

    const PDFSplitModel::Summary summary = m_model->summary();
    const QPalette &pal = palette();
    const QColor tint = summary.tone == PDFSplitModel::Tone::warning ? PDFViews::orange(pal)
                        : summary.tone == PDFSplitModel::Tone::secondary
                            ? PDFViews::secondary(pal)
                            : ToviSettingsMetrics::textPrimary().resolve(pal);
    m_summary->set(summary.text, summary.symbol, tint);
    m_trailing->setText(m_model->trailingText());
    // The spinner takes the place of the total while a split runs. With one file the text is empty
    // and the label stays hidden.
    m_trailing->setVisible(!m_model->isWorking() && !m_trailing->text().isEmpty());
    m_spinner->setVisible(m_model->isWorking());

    if (m_filmstrip) {
        const std::vector<bool> edited = m_model->edited();
        for (int i = 0; i < int(edited.size()); ++i)
            m_filmstrip->setEdited(i, edited[std::size_t(i)]);
        // Both values come from the model, so if these setters signal a change, setIndex() and
        // setSameForAll() see nothing new and return without emitting.
        m_filmstrip->setSelection(m_model->index());
        m_sameForAll->setValue(m_model->sameForAll());
    }
    m_chrome->setTitle(m_model->windowTitle());
    m_chrome->setPrimaryTitle(m_model->primaryTitle());
    m_chrome->setPrimaryEnabled(m_model->isPrimaryEnabled());
    m_refreshing = false;
}

namespace Editors {
// A const object at namespace scope is private to its source file by default; extern lets other
// files refer to it. The cast makes the lambda return QWidget * instead of the derived type.
extern const ToolEditor splitPDFEditor{FileTool::splitPDF, [](const ToolInput &input, const EditorActions &actions) {
                                           return static_cast<QWidget *>(new PDFSplitEditor(input.paths, actions));
                                       }};
} // namespace Editors

} // namespace tovi
