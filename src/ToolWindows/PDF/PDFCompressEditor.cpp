/*
 * Builds the Compress PDF window and keeps it in step with its PDFCompressModel. Control runs in a
 * circle: the picker and the chrome's buttons call the model, the model emits changed(), and
 * refresh() rewrites the widgets that vary from the model's state. No widget handler updates
 * another widget directly, so anything new that varies belongs in refresh().
 */
#include "ToolWindows/PDF/PDFCompressEditor.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/PDF/PDFCompressModel.h"
#include "ToolWindows/PDF/PDFEditorViews.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovi {

PDFCompressEditor::PDFCompressEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_model(new PDFCompressModel(paths, this))
{
    auto *content = new QWidget;
    content->setFixedWidth(FileTools::windowSize(FileTool::compressPDF, int(paths.size())).width() - 32);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(14);

    // value(0) gives an empty string for an empty list, where front() would be undefined, and the
    // count is kept at 1 or more.
    column->addWidget(new PDFViews::PDFFileHeader(paths.value(0), m_model->headerDetail(),
                                                  int(std::max<qsizetype>(1, paths.size()))));

    QStringList levels;
    for (const PDFCompressionLevel level : PDFCompressionLevels::all)
        levels.append(PDFCompressionLevels::title(level));
    // The segments follow the order of PDFCompressionLevels::all, while the selection is the
    // enum's number. Both must agree: the level at position 2 of `all` needs the value 2, or the
    // wrong segment lights up.
    m_level = new SegmentedPicker(levels, int(m_model->level()));
    m_level->setAccessibleName(tovi::tr("Level"));
    connect(m_level, &SegmentedPicker::chosen, this,
            [this](int index) { m_model->setLevel(PDFCompressionLevels::all[index]); });
    column->addWidget(m_level);

    auto *summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(6);
    m_summaryIcon = new QLabel;
    m_summaryIcon->setFixedSize(14, 16);
    m_summaryIcon->setAlignment(Qt::AlignCenter);
    summaryRow->addWidget(m_summaryIcon, 0, Qt::AlignTop);
    m_summary = new QLabel;
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setFont(ToviTheme::systemFont(12));
    summaryRow->addWidget(m_summary, 1);
    column->addLayout(summaryRow);

    auto *box = new TintedBox;
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 10, 10, 10);
    boxRow->setSpacing(8);
    auto *arrows = new QLabel;
    arrows->setPixmap(Icons::pixmap(QStringLiteral("arrow.down.right.and.arrow.up.left"), 14,
                                    ToviTheme::controlAccent(), devicePixelRatioF()));
    boxRow->addWidget(arrows);
    m_size = new QLabel;
    // Rich text lets one label hold the estimate and the saving in different weights and colours;
    // refresh() therefore escapes both strings.
    m_size->setTextFormat(Qt::RichText);
    boxRow->addWidget(m_size, 1);
    m_spinner = new PDFViews::Spinner(16);
    m_spinner->setVisible(false);
    boxRow->addWidget(m_spinner);
    column->addWidget(box);

    m_status = new EditorStatusLine({}, {}, QColor(), 2);
    column->addWidget(m_status);
    column->addStretch(1);

    // The callbacks run long after this constructor, so compressing uses the m_actions copy and
    // not the `actions` reference.
    m_chrome = new EditorChrome(
        tovi::tr("Compress PDF"), m_model->primaryTitle(), m_model->isPrimaryEnabled(), true, actions,
        [this] { m_model->reset(); }, [this] { m_model->compress(m_actions); }, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
    connect(m_model, &PDFCompressModel::changed, this, &PDFCompressEditor::refresh);
    // The model started its first estimate in its own constructor, before anything was connected
    // to changed(), so the first state has to be fetched by hand.
    refresh();
}

void PDFCompressEditor::refresh()
{
    const QPalette &pal = palette();
    const QColor secondary = PDFViews::secondary(pal);
    // Reset changes only the model, so the picker is set from it here. Should that come back
    // through chosen, setLevel() ignores a level equal to the current one.
    m_level->setSelection(int(m_model->level()));
    QPalette tinted = m_summary->palette();
    tinted.setColor(QPalette::WindowText, secondary);
    m_summary->setPalette(tinted);
    m_summary->setText(PDFCompressionLevels::summary(m_model->level()));
    m_summaryIcon->setPixmap(Icons::pixmap(QStringLiteral("info.circle"), 13, secondary, devicePixelRatioF()));

    const PDFCompressModel::SizeLine line = m_model->sizeLine();
    // An empty saving means there is no estimate yet or it failed; the one text is then shown in
    // the secondary colour alone.
    if (line.saving.isEmpty()) {
        m_size->setText(QStringLiteral("<span style=\"font-size:12px; color:%1\">%2</span>")
                            .arg(secondary.name(), line.estimate.toHtmlEscaped()));
    } else {
        const QColor tint = line.noSaving ? PDFViews::orange(pal) : secondary;
        // The four-argument arg() fills all the places in one pass, so text already put in is not
        // searched for place markers. `white-space:pre` keeps the two spaces that begin the saving
        // and part it from the estimate.
        m_size->setText(QStringLiteral("<span style=\"font-size:12px; font-weight:600; color:%1\">%2</span>"
                                       "<span style=\"font-size:12px; color:%3; white-space:pre\">%4</span>")
                            .arg(ToviSettingsMetrics::textPrimary().resolve(pal).name(), line.estimate.toHtmlEscaped(),
                                 tint.name(), line.saving.toHtmlEscaped()));
    }
    // The spoken name is built from the plain strings, without the markup.
    m_size->setAccessibleName(line.estimate + line.saving);
    m_spinner->setVisible(m_model->isWorking());
    m_status->setMessage(m_model->notice(), QStringLiteral("checkmark.circle"), PDFViews::orange(pal));
    m_chrome->setPrimaryTitle(m_model->primaryTitle());
    m_chrome->setPrimaryEnabled(m_model->isPrimaryEnabled());
}

namespace Editors {
// A const at namespace scope is local to its file by default; `extern` lets other files refer to
// this entry. The editor is made without a parent, so the caller has to take it over.
extern const ToolEditor compressPDFEditor{
    FileTool::compressPDF, [](const ToolInput &input, const EditorActions &actions) {
        return static_cast<QWidget *>(new PDFCompressEditor(input.paths, actions));
    }};
} // namespace Editors

} // namespace tovi
