/*
 * Paints a picture tile, a labelled capsule, a box of rows, a two-way switch and a progress bar by
 * hand. What callers set is kept in members, and paintEvent works out shapes and colours from them
 * and the current palette each time. Box also depends on its layout, because it places its lines
 * by the rows' actual positions. Only the switch reports back, by emitting toggled when its state
 * changes.
 */
#include "ToolWindows/Image/ImageToolViews.h"

#include "Foundation/Localized.h"

#include "ToviKit/Icons.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovi::ImageToolViews {

Thumbnail::Thumbnail(const QImage &image, int side, double radius, QWidget *parent)
    : QWidget(parent)
    , m_image(image)
    , m_radius(radius)
{
    setFixedSize(side, side);
}

// A null picture is allowed and leaves just the tinted ground.
void Thumbnail::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void Thumbnail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    // Rounds the corners of both the ground and the picture. It needs no restoring, as the painter
    // ends with this method.
    p.setClipPath(clip);
    QColor ground = ToviSettingsMetrics::textPrimary().resolve(palette());
    ground.setAlphaF(0.08f);
    p.fillRect(rect(), ground);
    if (m_image.isNull())
        return;
    // Scaled to fill: the shorter side fits, the rest is cut.
    const QSizeF filled = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    // Half of the excess lies outside on each side: 300 x 200 in a tile of 100 becomes 150 x 100,
    // starting at x = -25.
    const QRectF target(QPointF((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled);
    p.drawImage(target, m_image);
}

Chip::Chip(const QString &title, const QString &symbol, const QColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_symbol(symbol)
    , m_tint(tint)
{
    // Set on the widget because sizeHint measures with font() and paintEvent draws with it; the
    // two must agree or the title would not fit.
    setFont(ToviTheme::systemFont(10, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
}

Chip *Chip::location(QWidget *parent)
{
    // Orange deep enough for 4.5:1 on its own tint over the window's glass.
    return new Chip(tovi::tr("Has location"), QStringLiteral("location.fill"), QColor(196, 92, 0), parent);
}

QSize Chip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Left margin 7, symbol 10, gap 3, the title, right margin 7. paintEvent repeats these sums as
    // the text's start at 20 and the 27 taken off the width, so they must change together.
    return {7 + 10 + 3 + metrics.horizontalAdvance(m_title) + 7, metrics.height() + 4};
}

void Chip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = m_tint;
    // The tint is made half as bright again to stand out on a dark window.
    if (ToviTheme::isDark(palette()))
        tint = tint.lighter(150);
    // A copy, so that only the ground turns translucent while symbol and title keep the full tint.
    QColor fill = tint;
    fill.setAlphaF(0.15f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // A radius of half the height makes the ends fully round.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    Icons::paint(p, QRectF(7, (height() - 10) / 2.0, 10, 10), m_symbol, tint, 2.2);
    p.setPen(tint);
    p.setFont(font());
    p.drawText(QRectF(20, 0, width() - 27, height()), Qt::AlignVCenter | Qt::AlignLeft, m_title);
}

Box::Box(QWidget *parent)
    : QWidget(parent)
{
    // Created on this, the column becomes layout(), which addRow casts back to QVBoxLayout;
    // another kind of layout would break that cast.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The one-pixel gap is where paintEvent draws the line between two rows.
    column->setSpacing(1);
}

void Box::addRow(QWidget *row)
{
    // The order of adding must be the order on screen, as paintEvent puts a line above each entry
    // but the first. It reads the rows' geometry, so a row has to live as long as the box paints.
    m_rows << row;
    static_cast<QVBoxLayout *>(layout())->addWidget(row);
}

void Box::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ground = ToviSettingsMetrics::textPrimary().resolve(palette());
    ground.setAlphaF(0.05f);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    QColor line = ToviSettingsMetrics::textPrimary().resolve(palette());
    line.setAlphaF(0.08f);
    // Three rows get two lines. Each starts 10 from the left and runs to the right edge.
    for (int i = 1; i < m_rows.size(); ++i)
        p.fillRect(QRectF(10, m_rows.at(i)->geometry().top() - 1, width() - 10, 1), line);
}

Segments::Segments(const QString &first, const QString &second, QWidget *parent)
    : QWidget(parent)
    , m_first(first)
    , m_secondTitle(second)
{
    setFont(ToviTheme::systemFont(12, QFont::Medium));
    // Tab gives the switch focus; a click changes the half without taking focus.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(220, 26);
}

void Segments::setSecondChosen(bool second)
{
    // An unchanged state emits nothing, so a handler of toggled may set the same value again
    // without a loop. A real change emits whether it came from code or from the user.
    if (m_second == second)
        return;
    m_second = second;
    update();
    Q_EMIT toggled(second);
}

QSize Segments::sizeHint() const
{
    return {220, 26};
}

void Segments::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ToviTheme::isDark(palette());
    QColor track = ToviSettingsMetrics::textPrimary().resolve(palette());
    track.setAlphaF(0.08f);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    // At the fixed width of 220 the pill's half starts at 0 or 110; both titles are drawn over it
    // afterwards.
    const QRectF half(m_second ? width() / 2.0 : 0, 0, width() / 2.0, height());
    p.setBrush(dark ? QColor(99, 101, 108) : QColor(255, 255, 255));
    p.drawRoundedRect(half.adjusted(2, 2, -2, -2), 5, 5);
    QColor text = ToviSettingsMetrics::textPrimary().resolve(palette());
    if (!isEnabled())
        text = ToviSettingsMetrics::textSecondary().resolve(palette());
    p.setPen(text);
    p.setFont(font());
    p.drawText(QRectF(0, 0, width() / 2.0, height()), Qt::AlignCenter, m_first);
    p.drawText(QRectF(width() / 2.0, 0, width() / 2.0, height()), Qt::AlignCenter, m_secondTitle);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ToviTheme::accent(), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

void Segments::mousePressEvent(QMouseEvent *event)
{
    // The middle belongs to the second half: x = 110 chooses it, anything less the first.
    if (isEnabled())
        setSecondChosen(event->position().x() >= width() / 2.0);
}

void Segments::keyPressEvent(QKeyEvent *event)
{
    // The arrows name a side, so repeating one does nothing, while Space flips the state. Other
    // keys go to QWidget, which lets them travel on to the parent.
    if (event->key() == Qt::Key_Left)
        setSecondChosen(false);
    else if (event->key() == Qt::Key_Right)
        setSecondChosen(true);
    else if (event->key() == Qt::Key_Space)
        setSecondChosen(!m_second);
    else
        QWidget::keyPressEvent(event);
}

ProgressBar::ProgressBar(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(4);
    setAccessibleName(tovi::tr("Progress"));
}

void ProgressBar::setValue(double fraction)
{
    // Out-of-range progress stays drawable: 1.2 shows a full bar and -0.1 an empty one.
    m_value = std::clamp(fraction, 0.0, 1.0);
    update();
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor track = ToviSettingsMetrics::textPrimary().resolve(palette());
    track.setAlphaF(0.1f);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(rect()), 2, 2);
    p.setBrush(ToviTheme::accent());
    // The filled part grows from the left: 0.25 of a 200-wide bar covers 50.
    p.drawRoundedRect(QRectF(0, 0, width() * m_value, height()), 2, 2);
}

} // namespace tovi::ImageToolViews
