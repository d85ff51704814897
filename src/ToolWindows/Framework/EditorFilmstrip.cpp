/*
 * Shows a row of file thumbnails under a counter and the current name, and keeps one selected
 * index among them. Names, pictures, edit flags and buttons are parallel lists with one entry per
 * file, filled in the constructor and not resized later. The thumbnails read them through a back
 * pointer while painting, so a change is a list write followed by update(). Clicks go through
 * choose, which calls setSelection and then emits; the owner calls setSelection directly and gets
 * no signal.
 */
#include "ToolWindows/Framework/EditorFilmstrip.h"

#include "Foundation/Localized.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// Margin around the 52 wide picture inside each button. It makes the button 58 square and leaves
// room for the focus ring and the overhanging edit dot.
constexpr int kThumbPadding = 3;
constexpr int kSpacing = 6;
constexpr int kStripHeight = 56;

// A label that shortens its text in the middle, keeping the start and the extension.
class MiddleElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // The text stays in m_full and is not handed to QLabel, so text() does not return it and
    // fullText does. Tooltip and accessible name carry the whole name because the painted one may
    // be cut.
    void setFullText(const QString &text)
    {
        m_full = text;
        setToolTip(text);
        setAccessibleName(text);
        update();
    }
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override
    {
        return {QFontMetrics(font()).horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(foregroundRole()));
        // Elided against the present width at each paint, so a resize needs no handling of its
        // own.
        const QString shown = QFontMetrics(font()).elidedText(m_full, Qt::ElideMiddle, width());
        p.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString m_full;
};

// Previous / Next: a chevron in a 22 × 52 frame.
class StepButton : public QAbstractButton
{
public:
    StepButton(const QString &symbol, const QString &name, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
    {
        setFixedSize(22, 52);
        // Tab reaches the button but a click does not give it focus, so clicking does not bring up
        // the ring.
        setFocusPolicy(Qt::TabFocus);
        setToolTip(name);
        setAccessibleName(name);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor colour = isEnabled() ? M::textSecondary().resolve(palette()) : M::textDisabled().resolve(palette());
        if (isDown())
            colour.setAlphaF(0.6f);
        // Centres the 12 wide glyph in the frame: 5 to the left and right, 20 above and below.
        const QRectF glyph(5, 26 - 6, 12, 12);
        Icons::paint(p, glyph, m_symbol, colour, 2.2);
        if (hasFocus()) {
            QColor ring = ToviTheme::controlAccent(palette());
            ring.setAlphaF(0.6f);
            p.setPen(QPen(ring, 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }

private:
    QString m_symbol;
};

} // namespace

// One file's thumbnail: the picture (or the placeholder on a faint ground)
// clipped to a rounded square, the selection ring, and the edit dot.
class FilmstripThumbnail : public QAbstractButton
{
public:
    // The index is fixed for the button's life and paintEvent uses it unchecked with at(), so it
    // must lie inside the strip's lists. There is no parent yet; the button gets one when it is
    // added to the row's layout.
    FilmstripThumbnail(EditorFilmstrip *strip, int index)
        : QAbstractButton(nullptr)
        , m_strip(strip)
        , m_index(index)
    {
        const int side = EditorFilmstrip::thumbnailSide + 2 * kThumbPadding;
        setFixedSize(side, side);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(kThumbPadding, kThumbPadding, EditorFilmstrip::thumbnailSide, EditorFilmstrip::thumbnailSide);
        QPainterPath shape;
        shape.addRoundedRect(box, 6, 6);
        const QImage &image = m_strip->m_thumbnails.at(m_index);
        const QColor primary = M::textPrimary().resolve(palette());
        p.save();
        // The clip is meant for the picture and the placeholder alone. restore() lifts it before
        // the dot is drawn, which reaches outside the rounded square and would lose its corner.
        p.setClipPath(shape);
        if (!image.isNull()) {
            // Scaled to fill, centred.
            const QSizeF size = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            // A 200 × 100 picture is scaled to 104 × 52 and starts at x = 29 - 52 = -23, so the
            // clip cuts 26 from its left and right.
            const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                                size.height());
            p.drawImage(target, image);
        } else {
            QColor ground = primary;
            ground.setAlphaF(0.07f);
            p.fillRect(box, ground);
            const double glyph = 18;
            Icons::paint(p, QRectF(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph),
                         m_strip->m_placeholder, M::textSecondary().resolve(palette()), 1.4);
        }
        p.restore();
        const bool selected = m_index == m_strip->m_selection;
        if (selected) {
            // The rectangle is inset by half the pen's width, so the stroke stays within the
            // square. The thinner edge below does the same with 0.5.
            p.setPen(QPen(ToviTheme::controlAccent(palette()), 2));
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
        } else {
            QColor edge = primary;
            edge.setAlphaF(0.15f);
            p.setPen(QPen(edge, 1));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
        }
        if (m_strip->m_edited.at(m_index)) {
            // The square spans 3 to 55, so the dot covers x 49 to 58 and y 0 to 9. It overhangs
            // the picture's corner and ends exactly at the button's edge; a larger dot or a
            // smaller padding would be cut off.
            const QRectF dot(box.right() - 4.5 + 3 - 4.5, box.top() - 3 + 4.5 - 4.5, 9, 9);
            p.setPen(Qt::NoPen);
            p.setBrush(ToviTheme::controlAccent(palette()));
            p.drawEllipse(dot);
            p.setPen(QPen(QColor(255, 255, 255, 230), 1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        if (hasFocus()) {
            QColor ring = ToviTheme::controlAccent(palette());
            ring.setAlphaF(0.5f);
            p.setPen(QPen(ring, 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
    }

private:
    EditorFilmstrip *m_strip;
    int m_index;
};

// The lists take their size from the names before any thumbnail exists, because a thumbnail
// indexes into them when it paints. An empty list of names gives a strip without thumbnails and
// with both step buttons disabled.
EditorFilmstrip::EditorFilmstrip(const QStringList &names, ToviBoolBinding *sameForAll, const QString &placeholder,
                                 QWidget *parent)
    : QWidget(parent)
    , m_names(names)
    , m_thumbnails(names.size())
    , m_edited(names.size(), false)
    , m_placeholder(placeholder)
    , m_scrolling(new QVariantAnimation(this))
{
    // The switch is taller than the counter's line: the strip keeps its height under it.
    setFixedHeight(sameForAll ? height + sameForAllExtra : height);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_counter = new ToviLabel({}, M::textPrimary(), ToviTheme::systemFont(11, QFont::DemiBold), this);
    m_counter->setTextFormat(Qt::PlainText);
    header->addWidget(m_counter);
    auto *name = new MiddleElidedLabel(this);
    name->setFont(ToviTheme::systemFont(11));
    QPalette namePalette = name->palette();
    // MiddleElidedLabel paints in its foreground role, which is WindowText by default, so the
    // secondary colour has to go into the palette.
    namePalette.setColor(QPalette::WindowText, M::textSecondary().resolve(palette()));
    name->setPalette(namePalette);
    // Ignored keeps the length of the name out of the layout. With its stretch of 1 the label
    // takes what the counter and the switch leave, and a long name is elided instead of widening
    // the strip.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name = name;
    header->addWidget(m_name, 1);
    header->addSpacing(8);
    if (sameForAll) {
        auto *label = new ToviLabel(tovi::tr("Same for all"), M::textSecondary(), ToviTheme::systemFont(11), this);
        const QString help = tovi::tr("On: one edit applies to every file. Off: edit each file on its own.");
        label->setToolTip(help);
        header->addWidget(label);
        // The switch gets the binding itself and the strip connects nothing to it, so flipping it
        // emits no signal of this class.
        m_toggle = new ToviToggle(sameForAll, this);
        m_toggle->setToolTip(help);
        m_toggle->setAccessibleName(tovi::tr("Same for all"));
        header->addWidget(m_toggle);
    }
    column->addLayout(header);

    auto *row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    m_previous = new StepButton(QStringLiteral("chevron.left"), tovi::tr("Previous"), this);
    // m_selection is read at the click rather than captured, and choose rejects a step beyond
    // either end.
    connect(m_previous, &QAbstractButton::clicked, this, [this] { choose(m_selection - 1); });
    row->addWidget(m_previous, 0, Qt::AlignVCenter);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // This makes 62, enough for the 58 high buttons.
    m_scroll->setFixedHeight(kStripHeight + 6);
    m_scroll->setWidgetResizable(false);
    // The glass shows through the strip.
    QPalette clear = m_scroll->palette();
    // The palette is needed besides the flags: setWidget turns autoFillBackground on for the
    // widget it receives, which then fills itself with this inherited transparent colour.
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    m_scroll->setPalette(clear);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto *thumbs = new QHBoxLayout(inner);
    thumbs->setContentsMargins(0, 0, 0, 0);
    thumbs->setSpacing(kSpacing);
    for (int i = 0; i < names.size(); ++i) {
        auto *thumb = new FilmstripThumbnail(this, i);
        thumb->setToolTip(names.at(i));
        thumb->setAccessibleName(names.at(i));
        connect(thumb, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        thumbs->addWidget(thumb);
        // Appended in index order, so m_buttons[i] belongs to names.at(i). setThumbnail, setEdited
        // and scrollToSelection rely on that.
        m_buttons.append(thumb);
    }
    // The area does not resize its widget, so the row takes its size from its own layout. Five
    // files ask for 5 * 58 + 4 * 6 = 314, and what the viewport cannot show is reached by
    // scrolling.
    inner->adjustSize();
    m_scroll->setWidget(inner);
    row->addWidget(m_scroll, 1, Qt::AlignVCenter);

    m_next = new StepButton(QStringLiteral("chevron.right"), tovi::tr("Next"), this);
    connect(m_next, &QAbstractButton::clicked, this, [this] { choose(m_selection + 1); });
    row->addWidget(m_next, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addStretch(1);

    m_scrolling->setDuration(200);
    m_scrolling->setEasingCurve(QEasingCurve::OutCubic);
    // The scroll bar is hidden but still holds the offset, so the animation works by setting its
    // value step by step.
    connect(m_scrolling, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_scroll->horizontalScrollBar()->setValue(value.toInt()); });
    // Has to come last, as it writes to the counter, the name, both step buttons and the
    // thumbnails. It shows the first file as selected without emitting anything.
    refresh();
}

QString EditorFilmstrip::counterText() const
{
    return tovi::tr("%1 of %2", m_selection + 1, m_names.size());
}

// A click on the current file stops here, so selectionChanged stands for a real change. State and
// display are updated before the signal, so a listener may call setSelection with the same index
// without causing another signal or a scroll.
void EditorFilmstrip::choose(int index)
{
    if (index < 0 || index >= m_names.size() || index == m_selection)
        return;
    setSelection(index);
    Q_EMIT selectionChanged(index);
}

// Emits nothing, so the owner can call it without hearing its own change back. The display is
// refreshed even for the current index, but scrolling waits for a change, so repeating an index
// does not pull back a strip the user has scrolled elsewhere.
void EditorFilmstrip::setSelection(int index)
{
    if (index < 0 || index >= m_names.size())
        return;
    const bool changed = index != m_selection;
    m_selection = index;
    refresh();
    if (changed)
        scrollToSelection(true);
}

// Checking one list covers m_buttons too, since both have one entry per name. Pictures may come in
// any order, and each repaints its own button alone.
void EditorFilmstrip::setThumbnail(int index, const QImage &thumbnail)
{
    if (index < 0 || index >= m_thumbnails.size())
        return;
    m_thumbnails[index] = thumbnail;
    m_buttons[index]->update();
}

void EditorFilmstrip::setEdited(int index, bool edited)
{
    if (index < 0 || index >= m_edited.size())
        return;
    m_edited[index] = edited;
    // The dot exists only in the painting, so the description passes the same fact to assistive
    // technologies.
    m_buttons[index]->setAccessibleDescription(edited ? tovi::tr("Edited") : QString());
    m_buttons[index]->update();
}

void EditorFilmstrip::refresh()
{
    m_counter->setText(counterText());
    // The cast relies on the constructor having created m_name as a MiddleElidedLabel. value()
    // gives an empty name when there are no files.
    static_cast<MiddleElidedLabel *>(m_name)->setFullText(m_names.value(m_selection));
    m_previous->setEnabled(m_selection - 1 >= 0);
    m_next->setEnabled(m_selection + 1 < m_names.size());
    // The previous index is not known here, so the thumbnails are all repainted; that way the old
    // selection loses its ring.
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->update();
    }
}

void EditorFilmstrip::scrollToSelection(bool animated)
{
    QAbstractButton *button = m_buttons.value(m_selection);
    if (!button)
        return;
    QScrollBar *bar = m_scroll->horizontalScrollBar();
    const int centre = button->x() + button->width() / 2;
    // With five files and a viewport of 200, index 2 starts at 2 * 64 = 128, has its centre at 157
    // and scrolls to 57. Index 4 would want 185 but stops at the maximum of 314 - 200 = 114, so
    // files near the ends do not reach the centre.
    const int target = std::clamp(centre - m_scroll->viewport()->width() / 2, bar->minimum(), bar->maximum());
    // A running animation has to stop first, or its next step would overwrite the value set below.
    // The new one starts from the offset now shown, so a quick second click does not make the
    // strip jump.
    m_scrolling->stop();
    if (!animated || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    m_scrolling->setStartValue(bar->value());
    m_scrolling->setEndValue(target);
    m_scrolling->start();
}

void EditorFilmstrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_scroll->horizontalScrollBar()->setValue(
        std::min(m_scroll->horizontalScrollBar()->value(), m_scroll->horizontalScrollBar()->maximum()));
}

} // namespace tovi
