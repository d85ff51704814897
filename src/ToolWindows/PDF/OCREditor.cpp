/*
 * Builds the text recognition window and ties it to its model. The format picker and the save
 * button act on the model, and its changed signal brings control back to refresh(), which sets the
 * picker, progress and button from the model's state. The title is set once, at construction.
 */
#include "ToolWindows/PDF/OCREditor.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/PDF/OCRModel.h"
#include "ToolWindows/PDF/PDFEditorViews.h"
#include "ToviKit/ToviTheme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovi {

OCREditor::OCREditor(const QStringList &paths, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_model(new OCRModel(paths, this))
{
    auto *content = new QWidget;
    // The width is fixed before the title is made, because eliding below asks for content->width()
    // and no layout has run yet.
    content->setFixedWidth(FileTools::windowSize(FileTool::ocr, int(paths.size())).width() - 32);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(14);

    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ToviTheme::systemFont(13, QFont::DemiBold));
    // Cutting in the middle keeps the start of the title and its end, such as a file extension.
    // The accessible name holds the full text.
    m_title->setText(QFontMetrics(m_title->font()).elidedText(m_model->title(), Qt::ElideMiddle, content->width()));
    m_title->setAccessibleName(m_model->title());
    column->addWidget(m_title);

    m_output = new SegmentedPicker({tovi::tr("Searchable PDF"), tovi::tr("Text")}, 0);
    m_output->setAccessibleName(tovi::tr("Save as"));
    // Index 1 is text and anything else the searchable PDF; refresh() maps back the same way, so
    // the two must change together with the labels.
    connect(m_output, &SegmentedPicker::chosen, this,
            [this](int index) { m_model->setOutput(index == 1 ? OCR::Output::text : OCR::Output::searchablePDF); });
    column->addWidget(new EditorRow(tovi::tr("Save as"), m_output));

    auto *caption = new QLabel(
        tovi::tr("Read on this computer in your system languages. PDF pages that already have text are kept."));
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true);
    caption->setFont(ToviTheme::systemFont(11));
    QPalette tinted = caption->palette();
    tinted.setColor(QPalette::WindowText, PDFViews::secondary(tinted));
    caption->setPalette(tinted);
    column->addWidget(caption);

    m_progress = new MediaExportProgress;
    m_progress->setVisible(false);
    column->addWidget(m_progress);
    column->addStretch(1);

    // The empty argument stands where the compress window passes its reset callback; there is no
    // such action here.
    m_chrome = new EditorChrome(
        tovi::tr("Recognise Text"), tovi::tr("Save"), true, true, actions, {}, [this] { m_model->save(m_actions); },
        content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
    connect(m_model, &OCRModel::changed, this, &OCREditor::refresh);
    refresh();
}

OCREditor::~OCREditor()
{
    // Done here, while the child widgets are still alive, in case cancelling makes the model
    // signal a change and refresh() runs.
    m_model->cancel();
}

void OCREditor::refresh()
{
    m_output->setSelection(m_model->output() == OCR::Output::text ? 1 : 0);
    const auto progress = m_model->progress();
    m_progress->setVisible(progress.has_value());
    if (progress) {
        const QString detail = m_model->detail();
        // An empty detail is passed as no detail at all.
        m_progress->set(*progress, detail.isEmpty() ? std::nullopt : std::optional(detail));
    }
    // The button depends on isRunning() and not on the progress value, so it is also off while a
    // run has no progress to show.
    m_chrome->setPrimaryEnabled(!m_model->isRunning());
}

namespace Editors {
extern const ToolEditor ocrEditor{FileTool::ocr, [](const ToolInput &input, const EditorActions &actions) {
                                      return static_cast<QWidget *>(new OCREditor(input.paths, actions));
                                  }};
} // namespace Editors

} // namespace tovi
