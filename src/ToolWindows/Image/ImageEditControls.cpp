/*
 * Builds small controls for image editors: number fields with their text conversion, labels, a row
 * of exclusive segments, a rounded picture and a tinted box. localNumber and numberIn both use the
 * default locale, so what one writes the other can read. SegmentedPicker is changed in two ways:
 * setSelection moves the segment silently for code, while mouse and arrow keys go through choose,
 * which also emits chosen. A listener can therefore write its state back without starting a loop.
 * The painted widgets test the window colour at each paint and store no theme.
 */
#include "ToolWindows/Image/ImageEditControls.h"

#include "Foundation/Localized.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QValidator>

#include <algorithm>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
bool darkPalette(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

QLineEdit *numberField(const QString &title, int width, QValidator *validator)
{
    auto *field = new QLineEdit;
    field->setFixedWidth(width);
    field->setAccessibleName(title);
    // QLineEdit does not take ownership in setValidator, so the parent set here is what deletes
    // the validator with the field. It must not be null, and each field needs its own.
    validator->setParent(field);
    field->setValidator(validator);
    field->setFont(ToviTheme::systemFont(12));
    return field;
}

std::optional<qint64> numberIn(const QLineEdit *field)
{
    // A failed conversion also returns 0, so only ok tells a typed 0 from empty or unreadable
    // text.
    bool ok = false;
    const qint64 value = QLocale().toLongLong(field->text(), &ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString localNumber(qint64 n)
{
    QLocale locale;
    // With group separators an English locale would show 1234 as 1,234.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(n);
}

ToviLabel *secondaryText(const QString &text)
{
    auto *label = new ToviLabel(text, M::textSecondary(), ToviTheme::systemFont(12));
    // Keeps a text that looks like markup from being shown as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QHBoxLayout *widthAndHeightRow(QWidget *holder, QLineEdit *width, QLineEdit *height)
{
    // Created on holder, the layout installs itself there and gives holder the labels and fields
    // as children. holder must not have a layout yet.
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(secondaryText(tovi::tr("W")));
    row->addWidget(width);
    row->addWidget(secondaryText(tovi::tr("H")));
    row->addWidget(height);
    return row;
}

SegmentedPicker::SegmentedPicker(const QStringList &titles, int selection, QWidget *parent)
    : QWidget(parent)
    , m_titles(titles)
    , m_selection(selection)
{
    // Focus by click as well as by Tab, so the arrow keys work right after a segment is pressed.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(titles.join(u' '));
}

void SegmentedPicker::setSelection(int index)
{
    if (index == m_selection || index < 0 || index >= m_titles.size())
        return;
    m_selection = index;
    update();
}

QSize SegmentedPicker::sizeHint() const
{
    const QFontMetrics metrics(ToviTheme::systemFont(12));
    int width = 0;
    for (const QString &title : m_titles)
        width = std::max(width, metrics.horizontalAdvance(title));
    // The segments are equally wide, so the widest title sets the size for all: three titles, the
    // widest 40, ask for 3 * 60 + 4 = 184.
    return QSize(int(m_titles.size()) * (width + 20) + 4, 26);
}

QSize SegmentedPicker::minimumSizeHint() const
{
    // Less than the hint, so that a tight layout can squeeze the row down to 30 per segment.
    return QSize(int(m_titles.size()) * 30, 26);
}

int SegmentedPicker::segmentAt(QPointF point) const
{
    if (m_titles.isEmpty() || width() <= 0)
        return -1;
    const double segment = double(width()) / double(m_titles.size());
    // At 300 wide with three segments, x = 150 falls in segment 1. The clamp is for points on or
    // past an edge: x = 300 would give 3.
    return std::clamp(int(point.x() / segment), 0, int(m_titles.size()) - 1);
}

void SegmentedPicker::choose(int index)
{
    // Refuses the -1 of segmentAt and the steps past either end, so the arrow keys stop there and
    // do not wrap round. Choosing the current segment again emits nothing.
    if (index < 0 || index >= m_titles.size() || index == m_selection)
        return;
    m_selection = index;
    update();
    Q_EMIT chosen(index);
}

void SegmentedPicker::mousePressEvent(QMouseEvent *event)
{
    choose(segmentAt(event->position()));
}

void SegmentedPicker::keyPressEvent(QKeyEvent *event)
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (event->key() == Qt::Key_Left)
        choose(m_selection + (rtl ? 1 : -1));
    else if (event->key() == Qt::Key_Right)
        choose(m_selection + (rtl ? -1 : 1));
    else
        QWidget::keyPressEvent(event);
}

void SegmentedPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = darkPalette(this);
    // Inset by half a pixel to keep the smoothed edge inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(M::pickerPillFill().resolve(dark));
    p.drawRoundedRect(frame, 7, 7);
    // The 1 avoids a division by zero when there are no titles.
    const double segment = frame.width() / std::max<qsizetype>(1, m_titles.size());
    p.setFont(ToviTheme::systemFont(12));
    for (int i = 0; i < m_titles.size(); ++i) {
        const QRectF cell(frame.left() + i * segment, frame.top(), segment, frame.height());
        const bool chosen = i == m_selection;
        if (chosen) {
            p.setPen(Qt::NoPen);
            p.setBrush(dark ? QColor(255, 255, 255, 46) : QColor(255, 255, 255));
            p.drawRoundedRect(cell.adjusted(2, 2, -2, -2), 5, 5);
            // The pill is plain white in a light window, so a thin outline sets it off.
            if (!dark) {
                p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(cell.adjusted(2, 2, -2, -2), 5, 5);
            }
        } else if (i > 0 && i - 1 != m_selection) {
            // A divider stands at a cell's left edge, and only between two unchosen cells. With
            // segment 1 of four chosen, just the one between 2 and 3 is drawn.
            p.setPen(QPen(M::textTertiary().resolve(dark), 1));
            p.drawLine(QPointF(cell.left(), cell.top() + 7), QPointF(cell.left(), cell.bottom() - 7));
        }
        p.setPen(chosen ? M::textPrimary().resolve(dark) : M::textSecondary().resolve(dark));
        p.drawText(cell, Qt::AlignCenter, m_titles[i]);
    }
    // Drawn last so that the focus ring lies over the segments.
    if (hasFocus()) {
        p.setPen(QPen(ToviTheme::controlAccent(palette()), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 7, 7);
    }
}

// A badge of 0 or 1 is not shown and adds no room; the widget is then exactly side by side.
RoundedPicture::RoundedPicture(const QImage &image, int side, double radius, int badge, QWidget *parent)
    : QWidget(parent)
    , m_image(image)
    , m_side(side)
    , m_radius(radius)
    , m_badge(badge)
{
    // Room for the badge, moved 5 right and 5 down.
    setFixedSize(side + (badge > 1 ? 6 : 0), side + (badge > 1 ? 6 : 0));
}

void RoundedPicture::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void RoundedPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, m_side, m_side);
    QPainterPath clip;
    clip.addRoundedRect(square, m_radius, m_radius);
    // The clip must be gone before the badge is painted, since the badge reaches past the square
    // and would be cut.
    p.save();
    p.setClipPath(clip);
    p.fillRect(square, M::pickerPillFill().resolve(darkPalette(this)));
    if (!m_image.isNull()) {
        // Filled and cropped to the square.
        const QSizeF size = QSizeF(m_image.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
        // Centred, so the excess is cut equally on both sides: a 200 x 100 picture in a square of
        // 40 becomes 80 x 40 and starts at x = -20.
        const QRectF target(square.center().x() - size.width() / 2, square.center().y() - size.height() / 2,
                            size.width(), size.height());
        p.drawImage(target, m_image);
    }
    p.restore();
    if (m_badge > 1) {
        const QString text = QString::number(m_badge);
        QFont font = ToviTheme::systemFont(10, QFont::Bold);
        // At least as wide as it is high, which with the radius of 9 makes a short number a
        // circle. The right edge is fixed at m_side + 5, so longer numbers grow to the left.
        const double width = std::max(18.0, QFontMetricsF(font).horizontalAdvance(text) + 10);
        const QRectF badge(m_side + 5 - width, m_side + 5 - 18, width, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(ToviTheme::accentFill());
        p.drawRoundedRect(badge, 9, 9);
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(badge, Qt::AlignCenter, text);
    }
}

TintedBox::TintedBox(QWidget *parent)
    : QWidget(parent)
{}

void TintedBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Resolved at each paint, so the tint follows a palette change at the next repaint.
    QColor tint = M::textPrimary().resolve(darkPalette(this));
    tint.setAlphaF(0.05f);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace tovi
