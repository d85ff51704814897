/*
 * Builds the labelled rows, sliders and notice lines that sit among an editor's controls. A slider
 * is a row without content of its own: it takes the base layout and appends a track and a readout.
 * Its double value is what counts, and the track shows it to the nearest of 1000 steps. Moves
 * arrive through the track's signal and changes from code through setValue, and both end in
 * refresh. The status line is independent of the rows; one font helper drives its height, wrapping
 * and painting, so that the three agree.
 */
#include "ToolWindows/Framework/EditorControls.h"

#include "ToolWindows/Framework/EditorPlacement.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tovi {

namespace M = ToviSettingsMetrics;

// MARK: Row

EditorRow::EditorRow(const QString &label, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    m_label = new ToviLabel(label, M::textSecondary(), ToviTheme::systemFont(12), this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFixedWidth(labelWidth);
    m_label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_layout->addWidget(m_label, 0, Qt::AlignVCenter);
    if (m_content) {
        m_content->setParent(this);
        // A control that cannot grow keeps to the label's side.
        const bool grows = m_content->sizePolicy().horizontalPolicy() & QSizePolicy::GrowFlag;
        // A stretch of 1 gives a growing control the width left after the label. A control that
        // cannot grow gets 0, and the empty stretch below takes the leftover instead.
        m_layout->addWidget(m_content, grows ? 1 : 0, Qt::AlignVCenter);
        if (!grows)
            m_layout->addStretch(1);
    }
}

// MARK: Slider

EditorSlider::EditorSlider(const QString &label, double value, double minimum, double maximum, const QString &unit,
                           std::function<double(double)> readout, QWidget *parent)
    : EditorRow(label, nullptr, parent)
    , m_value(value)
    , m_minimum(std::min(minimum, maximum))
    , m_maximum(std::max(minimum, maximum))
    , m_unit(unit)
    , m_readoutFunction(readout ? std::move(readout) : [](double v) { return v; })
{
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, steps);
    m_slider->setAttribute(Qt::WA_MacSmallSize);
    layout()->addWidget(m_slider, 1, Qt::AlignVCenter);
    m_readout = new ToviLabel({}, M::textSecondary(), ToviTheme::systemFont(11), this);
    m_readout->setTextFormat(Qt::PlainText);
    m_readout->setFixedWidth(readoutWidth);
    m_readout->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    layout()->addWidget(m_readout, 0, Qt::AlignVCenter);
    // The row reads as one element: its name carries label and readout.
    m_slider->setAccessibleName(label);
    // setValue moves the track with m_updating set, so this handler answers just to moves made on
    // the track itself. Position 250 in a range of 0 to 2 gives 0 + 2 * 250 / 1000 = 0.5. Value
    // and readout are updated before the signal, so a listener that reads them back finds the new
    // state.
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        if (m_updating)
            return;
        const double span = m_maximum - m_minimum;
        const double value = m_minimum + span * position / steps;
        // With equal bounds each position maps to the same value, and the move ends here without a
        // signal.
        if (value == m_value)
            return;
        m_value = value;
        refresh();
        Q_EMIT valueChanged(m_value);
    });
    // Must follow the creation of the track and the readout, because it writes to both. It also
    // brings the raw constructor argument into the bounds.
    setValue(value);
    refresh();
}

void EditorSlider::setValue(double value)
{
    // Infinities fall to the minimum as NaN does, so positive infinity does not end at the
    // maximum. The test comes before the clamp because NaN compares false with both bounds and
    // would pass through it.
    if (!std::isfinite(value))
        value = m_minimum;
    value = std::clamp(value, m_minimum, m_maximum);
    const bool changed = value != m_value;
    m_value = value;
    const double span = m_maximum - m_minimum;
    m_updating = true;
    // The exact value is kept while the track takes the nearest step: 0.3337 in a range of 0 to 1
    // lands on position 334. Without m_updating the handler would turn that position back into
    // 0.334 and overwrite the value. Equal bounds leave no span to divide by, so the track rests
    // at 0.
    m_slider->setValue(span > 0 ? int(std::lround((value - m_minimum) / span * steps)) : 0);
    m_updating = false;
    refresh();
    if (changed)
        Q_EMIT valueChanged(m_value);
}

QString EditorSlider::readoutText() const
{
    return EditorReadout::text(m_readoutFunction(m_value), m_unit);
}

void EditorSlider::refresh()
{
    const QString text = readoutText();
    m_readout->setText(text);
    m_slider->setAccessibleDescription(text);
    // Rebuilt from the visible text each time, so earlier readouts do not pile up in the name.
    label()->setAccessibleName(label()->text() + QLatin1Char(' ') + text);
}

// MARK: Status line

namespace {

QFont statusFont()
{
    return ToviTheme::systemFont(11);
}

// visibleLines takes this off the wrapping width and paintEvent offsets the text by it, so a
// change here affects both.
double iconSide()
{
    return std::ceil(QFontMetricsF(statusFont()).height());
}

} // namespace

EditorStatusLine::EditorStatusLine(const QString &message, const QString &systemImage, const QColor &tint, int lines,
                                   QWidget *parent)
    : QWidget(parent)
    , m_message(message)
    , m_symbol(systemImage)
    , m_tint(tint)
    , m_lines(std::max(lines, 1))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height depends on the font and the line count, not on the message, which is why
    // setMessage needs no more than a repaint.
    setFixedHeight(sizeHint().height());
    setAccessibleName(message);
}

void EditorStatusLine::setMessage(const QString &message, const QString &systemImage, const QColor &tint)
{
    m_message = message;
    m_symbol = systemImage;
    m_tint = tint;
    setAccessibleName(message);
    update();
}

QSize EditorStatusLine::sizeHint() const
{
    const QFontMetricsF metrics(statusFont());
    return {0, int(std::ceil(metrics.lineSpacing() * m_lines))};
}

QSize EditorStatusLine::minimumSizeHint() const
{
    return sizeHint();
}

// Wraps anew on each call, so a resize needs no extra step. With m_lines at 2, the first wrapped
// line is stored as it is; the second pass finds one line stored, takes everything from there on
// and elides it. With 1, the whole message goes straight to the elided case.
QStringList EditorStatusLine::visibleLines() const
{
    if (m_message.isEmpty())
        return {};
    const QFont font = statusFont();
    const QFontMetricsF metrics(font);
    // Room for the symbol and a gap of 5 is taken off even when no symbol is set. The floor of 1
    // keeps the width positive in a widget narrower than that.
    const double width = std::max(1.0, double(this->width()) - iconSide() - 5);
    QTextLayout layout(m_message, font);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_lines - 1) {
            // The last line that fits takes the rest of the text, elided.
            const QString rest = m_message.mid(line.textStart()).simplified();
            // White space was collapsed first, so line breaks further on in the message do not
            // reach this single drawn line.
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            consumed = int(m_message.size());
            break;
        }
        lines.append(m_message.mid(line.textStart(), line.textLength()).trimmed());
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    (void)consumed;
    return lines;
}

void EditorStatusLine::paintEvent(QPaintEvent *)
{
    if (m_message.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = statusFont();
    const QFontMetricsF metrics(font);
    const double side = iconSide();
    double x = 0;
    if (!m_symbol.isEmpty()) {
        // With a side of 14 the symbol is 11.9 wide and the text starts at 14 + 5 - 2.1 = 16.9,
        // which leaves a gap of exactly 5.
        Icons::paint(p, QRectF(0, (metrics.height() - side * 0.85) / 2, side * 0.85, side * 0.85), m_symbol, m_tint,
                     1.6);
        x = side + 5 - side * 0.15;
    }
    p.setFont(font);
    p.setPen(m_tint);
    // Drawing at a point places the baseline there, so the first line starts one ascent down
    // instead of at 0.
    double y = metrics.ascent();
    for (const QString &line : visibleLines()) {
        p.drawText(QPointF(x, y), line);
        y += metrics.lineSpacing();
    }
}

} // namespace tovi
