/*
 * Shows a picture with its background cut out, over a checkerboard, and lets the user compare it
 * with the original, choose among several pictures and start the save. The controls call the
 * model; its changed signal runs refresh, which updates the controls and asks the preview to
 * repaint. The preview keeps no picture of its own: on each paint it derives one of four states
 * from the model and draws accordingly. It also starts and stops its spinner timer there, so the
 * animation follows the model through painting.
 */
#include "ToolWindows/Image/RemoveBackgroundEditor.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/ImageToolViews.h"
#include "ToolWindows/Image/RemoveBackgroundEditorModel.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace tovi {

using namespace ImageToolViews;

CutOutPreview::CutOutPreview(RemoveBackgroundEditorModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_spin(new QTimer(this))
{
    setMinimumHeight(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_spin->setInterval(80);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 960 ms; the modulo keeps the phase within 0 to
        // 11, which drawPanel relies on.
        m_phase = (m_phase + 1) % 12;
        update();
    });
}

// The order decides: an error hides even a chosen original, and the original can be shown before a
// result exists. Progress is what remains when there is none of these.
QString CutOutPreview::state() const
{
    if (!m_model->errorMessage().isEmpty())
        return QStringLiteral("failure");
    if (m_model->showsOriginal())
        return QStringLiteral("original");
    if (!m_model->result().isNull())
        return QStringLiteral("result");
    return QStringLiteral("progress");
}

QRectF CutOutPreview::pictureArea() const
{
    const QImage &source = m_model->source();
    // The source sets the size whenever there is one, so original and result land on the same
    // rectangle and switching does not move the picture.
    const QSize size = source.isNull() ? m_model->result().size() : source.size();
    if (size.isEmpty())
        return {};
    const QRectF room = QRectF(rect()).adjusted(8, 8, -8, -8);
    // A widget of 400 × 300 leaves a room of 384 × 284; a picture of 1600 × 800 fits it as 384 ×
    // 192 and, centred, starts at (8, 54). Smaller pictures are enlarged the same way.
    const QSizeF fitted = QSizeF(size).scaled(room.size(), Qt::KeepAspectRatio);
    return {room.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted};
}

void CutOutPreview::drawPicture(QPainter &painter, const QImage &image, double opacity)
{
    if (image.isNull())
        return;
    painter.setOpacity(opacity);
    painter.drawImage(pictureArea(), image);
    painter.setOpacity(1);
}

void CutOutPreview::drawPanel(QPainter &painter, const QString &symbol, const QString &message, bool spinner)
{
    const QColor secondary = ToviSettingsMetrics::textSecondary().resolve(palette());
    const QFont font = ToviTheme::systemFont(spinner ? 12 : 13);
    const QFontMetrics metrics(font);
    const int inner = spinner ? 18 : 20;
    const QRect textBox = metrics.boundingRect(QRect(0, 0, 340, 1000), Qt::AlignHCenter | Qt::TextWordWrap, message);
    const int iconSide = spinner ? 22 : 30;
    // The panel fits the wider of text and icon: a spinner text of 120 × 16 gives max(120, 22) +
    // 36 = 156 by 22 + 10 + 16 + 36 = 84.
    const QSizeF panel(std::max(textBox.width(), iconSide) + 2 * inner, iconSide + 10 + textBox.height() + 2 * inner);
    const QRectF frame(QPointF((width() - panel.width()) / 2, (height() - panel.height()) / 2), panel);
    QPainterPath shape;
    shape.addRoundedRect(frame, 12, 12);
    const bool dark = ToviTheme::isDark(palette());
    painter.fillPath(shape, dark ? QColor(44, 46, 52, 235) : QColor(246, 247, 249, 235));
    const QRectF icon(frame.center().x() - iconSide / 2.0, frame.top() + inner, iconSide, iconSide);
    if (spinner) {
        painter.save();
        painter.translate(icon.center());
        for (int i = 0; i < 12; ++i) {
            QColor tick = secondary;
            // Opacity runs from 0.2 to 1. In phase 3, tick 3 gets 0 of 11 parts and is faintest,
            // tick 2 gets 11 and is full, tick 1 gets 10 and about 0.93, so a fading tail follows
            // the bright tick clockwise. Adding 12 keeps the operand of % from going negative.
            tick.setAlphaF(float(0.2 + 0.8 * ((i + 12 - m_phase) % 12) / 11.0));
            painter.setPen(QPen(tick, 2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -iconSide / 2.0 + 1), QPointF(0, -iconSide / 4.0));
            painter.rotate(30);
        }
        painter.restore();
    } else {
        Icons::paint(painter, icon, symbol, secondary, 1.5);
    }
    painter.setPen(secondary);
    painter.setFont(font);
    painter.drawText(QRectF(frame.left() + inner, icon.bottom() + 10, frame.width() - 2 * inner, textBox.height()),
                     Qt::AlignHCenter | Qt::TextWordWrap, message);
}

void CutOutPreview::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(clip);
    const bool darkMode = ToviTheme::isDark(palette());
    QColor surface = palette().color(QPalette::WindowText);
    surface.setAlphaF(darkMode ? 0.08f : 0.05f);
    p.fillRect(rect(), surface);
    // The checkerboard, on the picture's area alone so that its edges show:
    // 10-point squares from its top-left corner, that one the darker.
    const QRectF area = pictureArea();
    if (!area.isEmpty()) {
        constexpr int square = 10;
        p.fillRect(area, QColor::fromRgbF(0.92f, 0.92f, 0.92f));
        QPainterPath dark;
        // An area of 384 × 192 gets 39 columns and 20 rows; & area trims the last column to 4 and
        // the last row to 2, so no square sticks out past the picture.
        for (int r = 0; r * square < area.height(); ++r) {
            for (int c = 0; c * square < area.width(); ++c) {
                if ((r + c) % 2 == 0)
                    dark.addRect(QRectF(area.x() + c * square, area.y() + r * square, square, square) & area);
            }
        }
        p.fillPath(dark, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    }

    const QString shown = state();
    // Switches the timer only when its state differs. Each tick causes a paint, and calling start
    // on a running timer would restart its interval.
    if (m_spin->isActive() != (shown == u"progress")) {
        if (shown == u"progress")
            m_spin->start();
        else
            m_spin->stop();
    }
    if (shown == u"failure") {
        drawPicture(p, m_model->source(), 0.35);
        drawPanel(p, QStringLiteral("person.crop.rectangle.badge.xmark"), m_model->errorMessage(), false);
    } else if (shown == u"original") {
        drawPicture(p, m_model->source(), 1);
    } else if (shown == u"result") {
        drawPicture(p, m_model->result(), 1);
    } else {
        drawPanel(p, {}, tovi::tr("Finding the subject…"), true);
    }
    if (!area.isEmpty() && shown != u"progress") {
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.3f);
        p.setPen(QPen(edge, 1));
        p.setBrush(Qt::NoBrush);
        // Moved out by half a unit, the 1-wide line lies just outside the picture and covers none
        // of its edge.
        p.drawRect(area.adjusted(-0.5, -0.5, 0.5, 0.5));
    }
}

RemoveBackgroundEditor::RemoveBackgroundEditor(RemoveBackgroundEditorModel *model, const EditorActions &actions,
                                               QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(actions)
{
    // Ownership moves to the editor here; makeRemoveBackground passes a model without a parent.
    model->setParent(this);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_preview = new CutOutPreview(model);
    column->addWidget(m_preview, 1);
    if (model->images().size() >= 2) {
        QStringList names;
        for (const EditableImage &image : model->images())
            names << QFileInfo(image.path).fileName();
        m_filmstrip = new EditorFilmstrip(names, nullptr, QStringLiteral("waveform"));
        for (int i = 0; i < model->thumbnails().size(); ++i)
            m_filmstrip->setThumbnail(i, model->thumbnails().at(i));
        connect(m_filmstrip, &EditorFilmstrip::selectionChanged, this, [this](int index) { m_model->setIndex(index); });
        column->addWidget(m_filmstrip);
    }
    m_progress = new ProgressBar;
    m_progress->setVisible(false);
    column->addWidget(m_progress);
    m_segments = new Segments(tovi::tr("Result"), tovi::tr("Original"));
    m_segments->setAccessibleName(tovi::tr("Preview"));
    // The second segment is the original, so the signal's flag can be passed on as it is.
    connect(m_segments, &Segments::toggled, this, [this](bool original) { m_model->setShowsOriginal(original); });
    column->addWidget(m_segments, 0, Qt::AlignHCenter);
    m_caption = new QLabel(QStringLiteral(" "));
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setFont(ToviTheme::systemFont(11));
    m_caption->setAlignment(Qt::AlignCenter);
    QPalette palette = m_caption->palette();
    palette.setColor(QPalette::WindowText, ToviSettingsMetrics::textSecondary().resolve(m_caption->palette()));
    m_caption->setPalette(palette);
    column->addWidget(m_caption);

    m_chrome = new EditorChrome(
        tovi::tr("Remove Background"), model->primaryTitle(), model->isPrimaryEnabled(), true, actions, {},
        [this] { m_model->save(m_actions); }, body);
    // The chrome centres its content at the content's own size: the body fills
    // what the window leaves between header and footer.
    const QSize window = FileTools::windowSize(FileTool::removeBackground, model->images().size());
    // Needs the chrome built, as the footer's height comes from its button: a hint of 28 gives 28
    // + 24 + 1 = 53.
    const int footer = m_chrome->primaryButton()->sizeHint().height() + 24 + 1;
    body->setFixedSize(window.width() - 32, window.height() - EditorChrome::headerHeight - 14 - footer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
    connect(model, &RemoveBackgroundEditorModel::changed, this, &RemoveBackgroundEditor::refresh);
    refresh();
}

void RemoveBackgroundEditor::refresh()
{
    if (m_filmstrip) {
        const QList<bool> edited = m_model->edited();
        for (int i = 0; i < edited.size(); ++i)
            m_filmstrip->setEdited(i, edited.at(i));
        m_filmstrip->setSelection(m_model->index());
    }
    m_segments->setSecondChosen(m_model->showsOriginal());
    // Without a result there is nothing to compare, so the switch is off until the cut-out is
    // there.
    m_segments->setEnabled(!m_model->result().isNull());
    m_caption->setText(m_model->caption());
    m_progress->setVisible(m_model->isSaving() && m_model->images().size() > 1);
    m_progress->setValue(m_model->progress());
    m_chrome->setPrimaryTitle(m_model->primaryTitle());
    m_chrome->setPrimaryEnabled(m_model->isPrimaryEnabled());
    // The preview has no connection to the model itself, so a change of state reaches it through
    // this call; that paint also starts or stops the spinner.
    m_preview->update();
}

namespace Editors {

namespace {
QWidget *makeRemoveBackground(const ToolInput &input, const EditorActions &actions)
{
    return new RemoveBackgroundEditor(new RemoveBackgroundEditorModel(input.images), actions);
}
} // namespace

// extern gives the const object external linkage, which it would not have by default.
extern const ToolEditor removeBackgroundEditor{FileTool::removeBackground, makeRemoveBackground};

} // namespace Editors
} // namespace tovi
