/*
 * Small widgets and colours shared by PDF windows: a painted document icon, a file header, a
 * tinted symbol line, a number stepper and a symbol button. Most keep their state in members and
 * derive what is shown from it, either in paintEvent() or by writing to child labels. Colours are
 * resolved against a palette, so they follow the light or dark appearance. The header builds on
 * the icon, and the stepper on two symbol buttons.
 */
#include "ToolWindows/PDF/PDFEditorViews.h"

#include "Foundation/Localized.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovi::PDFViews {

QColor orange(const QPalette &palette)
{
    return ToviTheme::isDark(palette) ? QColor(0xFF, 0xA2, 0x3A) : QColor(0xB8, 0x52, 0x00);
}

QColor secondary(const QPalette &palette)
{
    return ToviSettingsMetrics::textSecondary().resolve(palette);
}

// ---- PDFFileIcon

PDFFileIcon::PDFFileIcon(int count, QWidget *parent)
    : QWidget(parent)
    , m_count(count)
{
    // Room for the badge, which sits past the icon's corner.
    setFixedSize(count >= 2 ? 54 : 44, count >= 2 ? 50 : 44);
    setAccessibleName(count >= 2 ? tovi::tr("%1 PDFs", qint64(count)) : tovi::tr("PDF"));
}

// Paints back to front in fixed coordinates that match the fixed size set in the constructor:
// page, fold, text lines, band, then the badge over them.
void PDFFileIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ToviTheme::isDark(palette());
    // The page: 34 × 42 in the 44 square, its top trailing corner folded.
    const QRectF page(5, 1, 34, 42);
    const double fold = 10;
    QPainterPath outline;
    // Runs clockwise from just right of the top left corner. A straight diagonal of 10 by 10 cuts
    // the top right corner, and the other three are rounded over 3 units.
    outline.moveTo(page.left() + 3, page.top());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.right(), page.bottom() - 3);
    outline.quadTo(page.right(), page.bottom(), page.right() - 3, page.bottom());
    outline.lineTo(page.left() + 3, page.bottom());
    outline.quadTo(page.left(), page.bottom(), page.left(), page.bottom() - 3);
    outline.lineTo(page.left(), page.top() + 3);
    outline.quadTo(page.left(), page.top(), page.left() + 3, page.top());
    p.setPen(QPen(dark ? QColor(0, 0, 0, 110) : QColor(0, 0, 0, 60), 1));
    p.setBrush(dark ? QColor(0xEE, 0xEE, 0xF0) : Qt::white);
    p.drawPath(outline);
    QPainterPath corner;
    // The folded flap fills the triangle under that diagonal. Its inner corner lies at (29, 11)
    // and is rounded over 2 units; closing the path runs back along the diagonal.
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold - 2);
    corner.quadTo(page.right() - fold, page.top() + fold, page.right() - fold + 2, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor(0xD5, 0xD8, 0xDE));
    p.drawPath(corner);
    // Lines of text and the red band.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC9, 0xCD, 0xD4));
    // The lines start at y 9, 14 and 19, the first shorter like a heading, and end at 21, clear of
    // the band that begins at 26.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(page.left() + 6, page.top() + 8 + i * 5, i == 0 ? 14 : 22, 2), 1, 1);
    const QRectF band(page.left() + 4, page.bottom() - 17, 26, 12);
    p.setBrush(QColor(0xD1, 0x2F, 0x2F));
    p.drawRoundedRect(band, 3, 3);
    QFont font = ToviTheme::systemFont(8, QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(band, Qt::AlignCenter, QStringLiteral("PDF"));
    if (m_count >= 2) {
        const QString text = QString::number(m_count);
        QFont badgeFont = ToviTheme::systemFont(10, QFont::Bold);
        p.setFont(badgeFont);
        // The least width equals the height of 18, so with a corner radius of 9 a single digit
        // sits in a circle, and longer numbers stretch it to a pill.
        const double w = std::max(18.0, QFontMetricsF(badgeFont).horizontalAdvance(text) + 10);
        // The right edge stays at 49 whatever the width, so a longer number grows to the left. The
        // bottom is 32 + 18 = 50, the full height of the widget when it has a badge.
        const QRectF badge(44 + 5 - w, 44 + 3 - 18 + 3, w, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(ToviTheme::controlAccent(palette()));
        p.drawRoundedRect(badge, 9, 9);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, text);
    }
}

// ---- PDFFileHeader

PDFFileHeader::PDFFileHeader(const QString &path, const QString &detail, int count, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new PDFFileIcon(count), 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    // Section -1 is the part after the last slash, or the whole string when it has none. The full
    // title is kept because the label holds only a cut copy.
    m_fullTitle = count == 1 ? path.section(QLatin1Char('/'), -1) : tovi::tr("%1 PDFs", qint64(count));
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ToviTheme::systemFont(13, QFont::DemiBold));
    // A screen reader gets the whole name even when the visible one is cut.
    m_title->setAccessibleName(m_fullTitle);
    m_title->setMinimumWidth(40);
    // Ignored keeps the text's own width out of the layout, so a long name can't widen the window
    // and gets cut to the room there is.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_detail = new QLabel(detail);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(ToviTheme::systemFont(11));
    QPalette tinted = m_detail->palette();
    tinted.setColor(QPalette::WindowText, secondary(palette()));
    m_detail->setPalette(tinted);
    names->addWidget(m_title);
    names->addWidget(m_detail);
    row->addLayout(names, 1);
    // Fills the label for the first time, before the layout has given it its real width;
    // resizeEvent() cuts it again.
    elide();
}

void PDFFileHeader::setDetail(const QString &detail)
{
    m_detail->setText(detail);
}

void PDFFileHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void PDFFileHeader::elide()
{
    // The text is always cut from m_fullTitle, not from what the label shows, so widening the
    // window brings letters back. The floor of 40 matches the label's minimum width.
    const int room = std::max(40, m_title->width());
    m_title->setText(QFontMetrics(m_title->font()).elidedText(m_fullTitle, Qt::ElideMiddle, room));
}

// ---- SymbolLine

SymbolLine::SymbolLine(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_icon = new QLabel;
    m_icon->setFixedSize(14, 16);
    m_icon->setAlignment(Qt::AlignCenter);
    m_label = new QLabel;
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setFont(ToviTheme::systemFont(12));
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
}

void SymbolLine::set(const QString &text, const QString &symbol, const QColor &tint)
{
    m_symbol = symbol;
    m_tint = tint;
    m_label->setText(text);
    QPalette tinted = m_label->palette();
    tinted.setColor(QPalette::WindowText, tint);
    m_label->setPalette(tinted);
    // The tint is part of the pixmap, so a new colour needs a new one. An empty symbol clears the
    // icon, but its fixed slot stays and the text doesn't shift.
    m_icon->setPixmap(symbol.isEmpty() ? QPixmap() : Icons::pixmap(symbol, 13, tint, devicePixelRatioF()));
}

QString SymbolLine::text() const
{
    return m_label->text();
}

// ---- Stepper

Stepper::Stepper(int value, int minimum, int maximum, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_minimum(minimum)
    , m_maximum(maximum)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_number = new QLabel;
    QFont digits = ToviTheme::systemFont(12);
    digits.setStyleHint(QFont::Monospace);
    m_number->setFont(digits);
    m_number->setMinimumWidth(24);
    m_number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_number);
    m_minus = new SymbolButton(QStringLiteral("minus"), tovi::tr("Decrement"), {});
    m_plus = new SymbolButton(QStringLiteral("plus"), tovi::tr("Increment"), {});
    m_minus->setFixedSize(28, 24);
    m_plus->setFixedSize(28, 24);
    // Holding a button down sends repeated clicks, each one a step() of its own.
    m_minus->setAutoRepeat(true);
    m_plus->setAutoRepeat(true);
    connect(m_minus, &QAbstractButton::clicked, this, [this] { step(-1); });
    connect(m_plus, &QAbstractButton::clicked, this, [this] { step(1); });
    row->addWidget(m_minus);
    row->addWidget(m_plus);
    setFocusPolicy(Qt::TabFocus);
    refresh();
}

void Stepper::setValue(int value)
{
    // std::clamp is undefined when the upper bound is below the lower, and the constructor stores
    // its bounds unchecked; the inner max rules that out.
    m_value = std::clamp(value, m_minimum, std::max(m_minimum, m_maximum));
    refresh();
}

void Stepper::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    // A maximum below the minimum is raised to it, which leaves a range of one value.
    m_maximum = std::max(minimum, maximum);
    refresh();
}

void Stepper::step(int by)
{
    const int next = std::clamp(m_value + by, m_minimum, m_maximum);
    // At a bound the clamped value doesn't change: 5 with a maximum of 5 stays 5 on +1. Listeners
    // hear only of real changes.
    if (next == m_value)
        return;
    m_value = next;
    refresh();
    // Emitted last, so a listener finds the new value and the buttons already up to date.
    Q_EMIT valueChanged(m_value);
}

void Stepper::refresh()
{
    m_number->setText(QLocale().toString(m_value));
    // Each button is disabled at its own bound, which shows the limit; with equal bounds both are
    // off.
    m_minus->setEnabled(m_value > m_minimum);
    m_plus->setEnabled(m_value < m_maximum);
    setAccessibleName(tovi::tr("Pages each"));
    setAccessibleDescription(QString::number(m_value));
}

// ---- SymbolButton

SymbolButton::SymbolButton(const QString &symbol, const QString &name, const QString &help, bool destructive,
                           QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_destructive(destructive)
{
    // The button has no visible text, so the name serves assistive tools and also the tooltip when
    // no help is given, as with the stepper's buttons.
    setAccessibleName(name);
    setToolTip(help.isEmpty() ? name : help);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    // Within a constructor the virtual call resolves to this class's own 36 × 28. Callers may set
    // another fixed size afterwards, as Stepper does with 28 × 24.
    setFixedSize(sizeHint());
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ToviTheme::isDark(palette());
    QColor ground = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    // The first state that applies wins: disabled, then pressed, then hovered, then at rest. A
    // pressed button under the pointer thus shows the pressed ground.
    ground.setAlphaF(!isEnabled() ? 0.04f : isDown() ? 0.16f : m_hover ? 0.11f : 0.07f);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    QColor ink = m_destructive ? (dark ? QColor(0xFF, 0x6B, 0x61) : QColor(0xC4, 0x2B, 0x1C))
                               : ToviSettingsMetrics::textPrimary().resolve(palette());
    // Comes after the choice of ink so that a disabled destructive button loses its red.
    if (!isEnabled())
        ink = ToviSettingsMetrics::textDisabled().resolve(palette());
    const double side = 16;
    // Centred from the actual size, so the same 16-unit symbol starts at (10, 6) in a 36 × 28
    // button and at (6, 4) in one of 28 × 24.
    Icons::paint(p, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_symbol, ink, 1.9);
    if (hasFocus()) {
        QColor ring = ToviTheme::controlAccent(palette());
        ring.setAlphaF(0.6f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        // Drawn last, over the ground. The inset of 1 is half the pen's width, so the outer edge
        // of the ring isn't clipped by the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

void SymbolButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hover = true;
    // paintEvent() reads m_hover, so the change shows only once a repaint is asked for.
    update();
}

void SymbolButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hover = false;
    update();
}

} // namespace tovi::PDFViews
