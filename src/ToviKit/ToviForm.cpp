/*
 * Builds settings pages from sections, cards, rows and hand-painted controls. A page stacks
 * sections, a section puts its rows in one card, and a row pairs a label with a control. Switches
 * don't own their value: a click writes to a binding, the binding signals, and the signal moves
 * the switch, so several views of one setting stay in step. The picker holds its own selection and
 * reports a user's choice through a signal. Colours are resolved from the widget's palette while
 * painting, except in labels, which must refresh when the palette or parent changes.
 */
#include "ToviKit/ToviForm.h"

#include "Foundation/Defaults.h"
#include "ToviKit/Icons.h"
#include "ToviKit/SpringAnimation.h"
#include "ToviKit/ToviAccessibility.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviStyle.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// The knob's travel: quick and without overshoot.
constexpr Spring kToggleSpring{0.25, 1.0};

QColor mix(const QColor &a, const QColor &b, double t)
{
    // Clamping keeps a position outside 0 to 1 from pushing a channel past its end colour. Halfway
    // between 0.2 and 0.6 a channel is 0.4.
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QPainterPath capsulePath(const QRectF &r)
{
    QPainterPath p;
    // Half the shorter side makes the ends full half circles: 32 by 18 gives a radius of 9.
    const double radius = std::min(r.width(), r.height()) / 2;
    p.addRoundedRect(r, radius, radius);
    return p;
}

bool isAppearanceEvent(const QEvent *event)
{
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
           || event->type() == QEvent::StyleChange;
}

// The ring shows for focus that came from the keyboard, not for clicks or
// the window's own activation.
bool isKeyboardFocus(const QFocusEvent *event)
{
    return event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
           || event->reason() == Qt::ShortcutFocusReason;
}

void paintFocusRing(QPainter &p, const QPainterPath &shape, const QPalette &palette)
{
    QColor ring = ToviTheme::controlAccent(palette);
    ring.setAlphaF(0.6f);
    // The pen is centred on the path, so 1.5 pixels fall on each side; callers shift the path to
    // suit the room they have.
    QPen pen(ring, 3);
    p.strokePath(shape, pen);
}

// One horizontal hairline between rows, inset like the rows' content.
class Separator : public QWidget
{
public:
    explicit Separator(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(int(M::rowBorderWidth));
        // Clicks on the hairline fall through to the card instead of stopping at a one-line
        // widget.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int inset = int(M::rowHorizontalInset);
        p.fillRect(QRect(inset, 0, width() - 2 * inset, height()), M::rowBorder().resolve(palette()));
    }
};

} // namespace

// --- Bindings ---------------------------------------------------------------

ToviBoolState::ToviBoolState(bool initial, QObject *parent)
    : ToviBoolBinding(parent)
    , m_value(initial)
{}

void ToviBoolState::setValue(bool value)
{
    // The early return ends feedback between views bound to the same state: writing back the value
    // just signalled does nothing.
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged(value);
}

ToviStoredBool::ToviStoredBool(Defaults &defaults, const QString &key, bool fallback, QObject *parent)
    : ToviBoolBinding(parent)
    , m_defaults(&defaults)
    , m_key(key)
    , m_fallback(fallback)
{
    // m_last is the value the views were last told. Both the store's signal and setValue() compare
    // with it, so it must be set before either runs.
    m_last = value();
    connect(&defaults, &Defaults::changed, this, [this](const QString &changedKey) {
        if (changedKey != m_key)
            return;
        // Read again through value(), so a removed key counts as a change to the fallback, and a
        // write that leaves the result equal stays silent.
        const bool now = value();
        if (now != m_last) {
            m_last = now;
            Q_EMIT valueChanged(now);
        }
    });
}

bool ToviStoredBool::value() const
{
    // Once the store is gone the binding reads as its fallback, and setValue() does nothing.
    if (!m_defaults)
        return m_fallback;
    return m_defaults->boolean(m_key).value_or(m_fallback);
}

void ToviStoredBool::setValue(bool value)
{
    if (!m_defaults)
        return;
    m_defaults->setBoolean(m_key, value);
    // A write of the value already shown still stores the key; tell the
    // views when the value they show changed.
    if (value != m_last) {
        // If setBoolean() already raised changed, the handler in the constructor has moved m_last
        // on and this branch is skipped, so the views hear of it once.
        m_last = value;
        Q_EMIT valueChanged(value);
    }
}

// --- Label ------------------------------------------------------------------

ToviLabel::ToviLabel(const QString &text, const ToviAdaptiveColor &colour, const QFont &font, QWidget *parent)
    : QLabel(parent)
    , m_colour(colour)
{
    // Set before the text, so characters that look like markup are shown as they are.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    refresh();
}

void ToviLabel::setColour(const ToviAdaptiveColor &colour)
{
    m_colour = colour;
    refresh();
}

void ToviLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new parent can bring another inherited palette, and the adaptive colour may resolve
    // differently against it.
    if (isAppearanceEvent(event) || event->type() == QEvent::ParentChange)
        refresh();
}

void ToviLabel::refresh()
{
    // setPalette() sends a palette change back to this label, which calls refresh() again; the
    // flag stops that recursion.
    if (m_refreshing)
        return;
    m_refreshing = true;
    QPalette p = palette();
    const QColor c = m_colour.resolve(p);
    // The right colour may only be inherited, and would then follow the parent's palette. Checking
    // that the brush is set makes the label pin its own colour, while a label already pinned skips
    // the needless setPalette().
    if (p.color(QPalette::WindowText) != c || !p.isBrushSet(QPalette::Active, QPalette::WindowText)) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(group, QPalette::WindowText, c);
        setPalette(p);
    }
    m_refreshing = false;
}

// --- Controls ---------------------------------------------------------------

namespace {
// Focus that leaves or returns with the window or a pop-up keeps how it came.
bool keepsRing(const QFocusEvent *event)
{
    return event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
}
} // namespace

void ToviControl::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // Opening a pop-up or switching windows moves focus without the user leaving the control.
    // After Tab to a picker, opening and closing its menu brings the ring back; a click elsewhere
    // clears it.
    if (!keepsRing(event))
        m_focusRing = isKeyboardFocus(event);
    update();
}

void ToviControl::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    if (!keepsRing(event))
        m_focusRing = false;
    update();
}

bool ToviControl::hitButton(const QPoint &pos) const
{
    // Only the capsule reacts, not the empty corners of the rectangle. Half a pixel is added to
    // test the middle of the pixel rather than its corner.
    return capsulePath(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

// --- Switch -----------------------------------------------------------------

namespace {
constexpr int kToggleRingRoom = 3;
} // namespace

ToviToggle::ToviToggle(ToviBoolBinding *binding, QWidget *parent)
    : ToviControl(parent)
    , m_knob(new SpringAnimation(kToggleSpring, this))
{
    setCheckable(true);
    // Tab reaches the switch, while a click toggles it without taking focus from where the user
    // was typing.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The animation runs from 0 (off) to 1 (on); the paint code derives both the knob's place and
    // the track's colour from this one number.
    connect(m_knob, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toDouble();
        update();
    });
    // Only an unbound switch follows its own check state. A bound one waits for the binding's
    // signal, or the knob would be driven from two sides.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (!m_binding)
            showValue(on, true);
    });
    setBinding(binding);
}

ToviToggle::~ToviToggle() = default;

void ToviToggle::setBinding(ToviBoolBinding *binding)
{
    // Without this the former binding would go on moving the switch after it was given another.
    if (m_binding)
        disconnect(m_binding, nullptr, this, nullptr);
    m_binding = binding;
    if (!binding)
        return;
    // The value held now, not the one signalled: a handler that corrects the
    // value inside the signal leaves later receivers an outdated argument.
    connect(binding, &ToviBoolBinding::valueChanged, this, [this] {
        if (m_binding)
            showValue(m_binding->value(), true);
    });
    // The first value is shown without animation, since nothing has changed from the user's point
    // of view.
    showValue(binding->value(), false);
}

void ToviToggle::showValue(bool on, bool animated)
{
    if (isChecked() != on) {
        // Blocked signals mean toggled isn't raised for a value that comes from the binding; code
        // that needs to know of such changes should listen to the binding.
        const QSignalBlocker block(this);
        setChecked(on);
    }
    const double target = on ? 1 : 0;
    if (!animated || !isVisible()) {
        // A running animation is stopped first, or its next step would overwrite the position set
        // here. A hidden switch also jumps, so it appears already at rest.
        m_knob->stop();
        m_position = target;
        update();
        return;
    }
    // Starting from the current position lets a second click in mid-travel turn the knob round
    // where it is, without a jump.
    m_knob->animate(m_position, target, ToviMotion::respectingReduceMotion(kToggleSpring));
}

void ToviToggle::nextCheckState()
{
    // The opposite of the binding's value is requested and the check state is left alone. If the
    // binding keeps its value and stays silent, the switch doesn't move.
    if (m_binding)
        m_binding->setValue(!m_binding->value());
    else
        QAbstractButton::nextCheckState();
}

QSize ToviToggle::sizeHint() const
{
    // The track and room around it for the focus ring.
    return {32 + 2 * kToggleRingRoom, 18 + 2 * kToggleRingRoom};
}

bool ToviToggle::hitButton(const QPoint &pos) const
{
    // The whole widget reacts, ring room included, which gives the small track a more forgiving
    // target than the capsule test of the base class.
    return rect().contains(pos);
}

void ToviToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    // At the hinted size of 38 by 24 this leaves 3 pixels on each side of the track.
    const QRectF track(QPointF((width() - 32) / 2.0, (height() - 18) / 2.0), QSizeF(32, 18));
    const bool dark = ToviTheme::isDark(palette());
    const QColor off = M::switchOffTrack().resolve(palette());
    const QColor on = ToviTheme::controlAccent(palette());
    const QPainterPath trackPath = capsulePath(track);
    p.fillPath(trackPath, mix(off, on, m_position));
    if (!dark) {
        // A faint inner edge keeps the light track visible on light rows.
        p.strokePath(capsulePath(track.adjusted(0.5, 0.5, -0.5, -0.5)),
                     QPen(QColor::fromRgbF(0, 0, 0, float(0.06 * (1 - m_position))), 1));
    }
    const double d = 16;
    // The knob keeps 1 pixel from either end: its travel is 32 - 16 - 2 = 14, so its left edge
    // goes from 1 to 15 and its right edge stops at 31 of 32.
    const double x = track.left() + 1 + (track.width() - d - 2) * m_position;
    const QRectF knob(x, track.top() + 1, d, d);
    p.setPen(Qt::NoPen);
    // The shadow is a slightly larger circle half a pixel lower, and must be drawn before the
    // white knob that covers its middle.
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.12f));
    p.drawEllipse(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    // The path lies 1.5 outside the track, so the 3-pixel pen covers just the 3 pixels of ring
    // room. A wider pen needs a larger kToggleRingRoom, or the widget's edge clips it.
    if (showsFocusRing())
        paintFocusRing(p, capsulePath(track.adjusted(-1.5, -1.5, 1.5, 1.5)), palette());
}

// --- Rows -------------------------------------------------------------------

ToviRowLabel::ToviRowLabel(const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_title = new ToviLabel(title, M::textPrimary(), ToviRow::titleFont(), this);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    // An empty subtitle gets no label at all, so a row with only a title stays centred and has no
    // blank second line.
    if (!subtitle.isEmpty()) {
        m_subtitle = new ToviLabel(subtitle, M::textTertiary(), ToviRow::subtitleFont(), this);
        m_subtitle->setWordWrap(true);
        layout->addWidget(m_subtitle);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ToviRowWithControl::ToviRowWithControl(const QString &title, const QString &subtitle, QWidget *control, QWidget *parent)
    : QWidget(parent)
    , m_label(new ToviRowLabel(title, subtitle, this))
    , m_control(control)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(M::rowSpacing));
    // The label takes all spare width and wraps in it, while the control keeps its own size at the
    // trailing edge.
    layout->addWidget(m_label, 1, Qt::AlignVCenter);
    layout->addSpacing(8);
    // A row may have no control; otherwise the row becomes its parent and so deletes it.
    if (control) {
        control->setParent(this);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    }
}

ToviToggleRow::ToviToggleRow(const QString &title, const QString &subtitle, ToviBoolBinding *binding, QWidget *parent)
    : ToviRowWithControl(title, subtitle, new ToviToggle(binding), parent)
{
    // One element for assistive technology: the switch, named by the row.
    toggle()->setAccessibleName(title);
    toggle()->setAccessibleDescription(subtitle);
    // Focus given to the label goes to the switch, the one part of the row that can use it.
    label()->setFocusProxy(toggle());
}

ToviToggle *ToviToggleRow::toggle() const
{
    // The cast holds because the constructor puts a ToviToggle in this place.
    return static_cast<ToviToggle *>(control());
}

// --- Section ----------------------------------------------------------------

// The rounded card that holds a section's rows.
class Card : public QWidget
{
public:
    explicit Card(QWidget *parent)
        : QWidget(parent)
        , m_layout(new QVBoxLayout(this))
    {
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    void addRow(QWidget *row)
    {
        // Rows, cells and separators are parallel lists with one entry per row. The first row
        // stores a null separator, so an index means the same row in each list.
        QWidget *separator = nullptr;
        if (!m_rows.isEmpty()) {
            separator = new Separator(this);
            m_layout->addWidget(separator);
        }
        m_separators.append(separator);
        // The cell carries the padding and the minimum height around the row. Visibility is
        // switched on the cell, so hiding a row leaves no empty band.
        auto *cell = new QWidget(this);
        auto *cellLayout = new QVBoxLayout(cell);
        const int h = int(M::rowHorizontalInset), v = int(M::rowVerticalInset);
        cellLayout->setContentsMargins(h, v, h, v);
        cellLayout->setSpacing(0);
        cellLayout->addWidget(row, 0, Qt::AlignVCenter);
        cell->setMinimumHeight(int(M::rowHeight));
        m_layout->addWidget(cell);
        m_rows.append(row);
        m_cells.append(cell);
    }

    void setRowVisible(int index, bool visible)
    {
        // The index must be valid here; ToviSection checks it before calling.
        m_cells[index]->setVisible(visible);
        // A hairline only between two rows that show.
        bool anyBefore = false;
        for (int i = 0; i < m_cells.size(); ++i) {
            // isHidden() reads the cell's own flag, where isVisible() would be false for all cells
            // until the window shows. With the first of three rows hidden, the second loses the
            // line above it and the third keeps its own.
            const bool shown = !m_cells[i]->isHidden();
            if (m_separators[i])
                m_separators[i]->setVisible(shown && anyBefore);
            anyBefore = anyBefore || shown;
        }
    }

    QList<QWidget *> m_rows;
    QList<QWidget *> m_cells;
    QList<QWidget *> m_separators;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = M::rowBorderWidth;
        const QRectF outer = QRectF(rect());
        QPainterPath shape;
        shape.addRoundedRect(outer, M::rowRadius, M::rowRadius);
        p.fillPath(shape, M::rowColor().resolve(palette()));
        // The border lies inside the edge.
        QPainterPath edge;
        // A stroke is centred on its path, so the path moves in by half the width to keep the line
        // from being cut at the widget's edge. The radius shrinks by the same half to stay
        // concentric with the fill.
        const QRectF inner = outer.adjusted(w / 2, w / 2, -w / 2, -w / 2);
        edge.addRoundedRect(inner, M::rowRadius - w / 2, M::rowRadius - w / 2);
        p.strokePath(edge, QPen(M::rowBorder().resolve(palette()), w));
    }

private:
    QVBoxLayout *m_layout;
};

ToviSection::ToviSection(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_card(new Card(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    m_layout->addWidget(m_card);
    // The card stays hidden until the first row arrives, so an empty section doesn't draw a bare
    // box.
    m_card->hide();
}

ToviSection::ToviSection(const QString &title, const QString &footer, QWidget *parent)
    : ToviSection(parent)
{
    if (!title.isEmpty()) {
        auto *label = new ToviLabel(title, M::textTertiary(), M::sectionTitleFont());
        // The label has no parent yet; setHeader() puts it in a box that takes ownership.
        ToviAccessibility::markAsHeading(label, title);
        setHeader(label);
    }
    if (!footer.isEmpty()) {
        auto *label = new ToviLabel(footer, M::textSecondary(), M::footerFont());
        label->setWordWrap(true);
        setFooter(label);
    }
}

void ToviSection::setHeader(QWidget *header)
{
    // Deleting the box also deletes the header inside it, so pointers to an earlier header end
    // here. Passing null just removes it.
    delete m_header;
    m_header = nullptr;
    if (!header)
        return;
    auto *box = new QWidget(this);
    auto *l = new QHBoxLayout(box);
    l->setContentsMargins(int(M::sectionTitleHorizontalInset), 8, 0, 0);
    l->addWidget(header);
    m_header = box;
    // Index 0 keeps the header above the card however late it is set; the footer is appended and
    // so stays below.
    m_layout->insertWidget(0, box);
}

void ToviSection::setFooter(QWidget *footer)
{
    delete m_footer;
    m_footer = nullptr;
    if (!footer)
        return;
    auto *box = new QWidget(this);
    auto *l = new QHBoxLayout(box);
    const int inset = int(M::sectionTitleHorizontalInset);
    l->setContentsMargins(inset, 0, inset, 0);
    l->addWidget(footer);
    m_footer = box;
    m_layout->addWidget(box);
}

void ToviSection::addRow(QWidget *row)
{
    m_card->addRow(row);
    m_card->show();
}

int ToviSection::rowCount() const
{
    return int(m_card->m_rows.size());
}

QWidget *ToviSection::row(int index) const
{
    // An index out of range gives null rather than failing.
    return m_card->m_rows.value(index);
}

void ToviSection::setRowVisible(QWidget *row, bool visible)
{
    const int index = int(m_card->m_rows.indexOf(row));
    // A widget that isn't a row of this section is ignored.
    if (index >= 0)
        m_card->setRowVisible(index, visible);
}

bool ToviSection::isRowVisible(QWidget *row) const
{
    const int index = int(m_card->m_rows.indexOf(row));
    // Tells whether the row has been hidden in the section, not whether it is on screen: a row in
    // a closed window still counts as visible.
    return index >= 0 && !m_card->m_cells[index]->isHidden();
}

QWidget *ToviSection::card() const
{
    return m_card;
}

// --- Page -------------------------------------------------------------------

ToviSettingsPage::ToviSettingsPage(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long texts wrap; with the horizontal bar off
    // there would be no way to scroll to them.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Neither the viewport nor the content fills its background, so what lies behind the page
    // shows between the cards.
    viewport()->setAutoFillBackground(false);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(content);
    const int pad = int(M::contentHorizontalPadding);
    row->setContentsMargins(pad, 16, pad, 16);
    row->setSpacing(0);
    m_column = new QWidget(content);
    m_column->setMaximumWidth(int(M::pageMaxWidth));
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(12);
    m_columnLayout->addStretch(1);
    row->addStretch(1);
    // At 1000 to 1 the column takes nearly all the width until it reaches its maximum; beyond that
    // the two side stretches share the rest and centre it.
    row->addWidget(m_column, 1000);
    row->addStretch(1);
    setWidget(content);
}

void ToviSettingsPage::addSection(QWidget *section)
{
    // The stretch added in the constructor must stay last to push sections to the top. The first
    // section finds a count of 1 and goes to index 0, the second to index 1.
    m_columnLayout->insertWidget(m_columnLayout->count() - 1, section);
}

// --- Button -----------------------------------------------------------------

ToviButton::ToviButton(const QString &text, ToviControlSize size, QWidget *parent)
    : ToviControl(parent)
    , m_size(size)
{
    setText(text);
    setFont(ToviTheme::systemFont(12, QFont::DemiBold));
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt repaint when the pointer enters or leaves, which the hover veil needs because it is
    // decided while painting.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool ToviButton::isNeutral(ToviControlSize size)
{
    return size == ToviControlSize::small || size == ToviControlSize::mini;
}

void ToviButton::setControlSize(ToviControlSize size)
{
    m_size = size;
    // The padding depends on the size, so the layout has to ask for the hint again; prominence
    // changes only colours and needs just a repaint.
    updateGeometry();
    update();
}

void ToviButton::setProminent(bool prominent)
{
    m_prominent = prominent;
    update();
}

QSize ToviButton::sizeHint() const
{
    const bool neutral = isNeutral(m_size);
    const QFontMetrics fm(font());
    // For a text of 40 by 15 a small or mini button measures 60 by 23, and the larger sizes 68 by
    // 27.
    const int h = neutral ? 10 : 14, v = neutral ? 4 : 6;
    return {fm.horizontalAdvance(text()) + 2 * h, fm.height() + 2 * v};
}

void ToviButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Prominence overrides the neutral colours of a small button but not its small padding, since
    // sizeHint() looks at the size alone.
    const bool neutral = isNeutral(m_size) && !m_prominent;
    const QPainterPath shape = capsulePath(QRectF(rect()));
    // Disabled: the same button, faded (as the switch and the picker are).
    p.setOpacity(!isEnabled() ? 0.4 : isDown() ? 0.8 : 1.0);
    p.fillPath(shape, neutral ? M::neutralButtonFill().resolve(palette()) : ToviTheme::accentFill());
    if (isEnabled() && !isDown() && underMouse()) {
        // Hover: a veil that lightens a prominent button and deepens a neutral one.
        p.fillPath(shape, neutral ? (ToviTheme::isDark(palette()) ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 14))
                                  : QColor(255, 255, 255, 36));
    }
    p.setPen(neutral ? M::textPrimary().resolve(palette()) : QColor(Qt::white));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (showsFocusRing())
        paintFocusRing(p, capsulePath(QRectF(rect()).adjusted(1, 1, -1, -1)), palette());
}

// --- Picker -----------------------------------------------------------------

namespace {
constexpr int kPillHeight = 28;
constexpr int kPillPadding = 12;
constexpr int kPillSpacing = 6;
constexpr double kChevronSize = 14;
} // namespace

ToviPicker::ToviPicker(const QList<ToviPickerOption> &options, const QVariant &selection, QWidget *parent)
    : ToviControl(parent)
    , m_options(options)
    , m_selection(selection)
{
    setFont(ToviTheme::systemFont(13));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The spoken name is the title of the current selection, so whatever changes the selection or
    // the options must set it again.
    setAccessibleName(label(m_selection, m_options));
    connect(this, &QAbstractButton::clicked, this, &ToviPicker::popUp);
}

QString ToviPicker::label(const QVariant &value, const QList<ToviPickerOption> &options)
{
    // The first option with an equal value wins, and a selection that matches none shows as an
    // empty title.
    for (const ToviPickerOption &o : options) {
        if (o.value == value)
            return o.title;
    }
    return {};
}

void ToviPicker::setOptions(const QList<ToviPickerOption> &options)
{
    m_options = options;
    setAccessibleName(label(m_selection, m_options));
    updateGeometry();
    update();
}

void ToviPicker::setSelection(const QVariant &value)
{
    // Doesn't emit chosen, so code can show a stored value without it being taken for a user's
    // choice. The width follows the title, hence the new geometry.
    m_selection = value;
    setAccessibleName(label(m_selection, m_options));
    updateGeometry();
    update();
}

int ToviPicker::checkedIndex() const
{
    for (int i = 0; i < m_options.size(); ++i) {
        if (m_options[i].value == m_selection)
            return i;
    }
    return -1;
}

void ToviPicker::choose(int index)
{
    if (index < 0 || index >= m_options.size())
        return;
    // A copy, so the signal still carries the right value if a slot replaces the options. Choosing
    // the option already selected emits again.
    const QVariant value = m_options[index].value;
    setSelection(value);
    Q_EMIT chosen(value);
}

QSize ToviPicker::sizeHint() const
{
    // A pixel of slack: eliding measures with fractional advances.
    const int text = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(label(m_selection, m_options)))) + 1;
    // A title 50.2 wide becomes 52, and 12 + 52 + 6 + 14 + 12 gives 96. The paint code subtracts
    // the same parts, so a change here must be made there too.
    return {kPillPadding + text + kPillSpacing + int(kChevronSize) + kPillPadding, kPillHeight};
}

QSize ToviPicker::minimumSizeHint() const
{
    // Leaves 24 pixels for the title, 68 in all; below the full hint the title is elided.
    return {kPillPadding * 2 + kPillSpacing + int(kChevronSize) + 24, kPillHeight};
}

void ToviPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    else if (isDown())
        p.setOpacity(0.75);
    const QRectF pill(0, (height() - kPillHeight) / 2.0, width(), kPillHeight);
    const QPainterPath shape = capsulePath(pill);
    p.fillPath(shape, M::pickerPillFill().resolve(palette()));
    p.strokePath(capsulePath(pill.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(M::rowBorder().resolve(palette()), 1));

    const QRectF chevron(pill.right() - kPillPadding - kChevronSize, pill.center().y() - kChevronSize / 2, kChevronSize,
                         kChevronSize);
    Icons::paint(p, chevron, QStringLiteral("chevron.up.chevron.down"), M::textSecondary().resolve(palette()), 2.5);

    // What remains between the left padding and the gap before the chevron: a pill 96 wide has its
    // chevron at 70, which leaves 70 - 6 - 12 = 52 for the title.
    const QRectF textRect(pill.left() + kPillPadding, pill.top(),
                          chevron.left() - kPillSpacing - pill.left() - kPillPadding, pill.height());
    const QFontMetrics fm(font());
    // Eliding in the middle keeps both the beginning and the end of a long title readable.
    const QString title = fm.elidedText(label(m_selection, m_options), Qt::ElideMiddle, int(textRect.width()));
    p.setFont(font());
    p.setPen(M::textPrimary().resolve(palette()));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    if (showsFocusRing())
        paintFocusRing(p, capsulePath(pill.adjusted(1, 1, -1, -1)), palette());
}

void ToviPicker::popUp()
{
    auto *menu = new QMenu(this);
    // A new menu is built for each opening and deletes itself on closing, so it shows the current
    // options and none pile up under the picker.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setPalette(palette());
    for (int i = 0; i < m_options.size(); ++i) {
        QAction *action = menu->addAction(m_options[i].title);
        action->setCheckable(true);
        action->setChecked(m_options[i].value == m_selection);
        // The action carries the index, not the value; choose() checks its range in case the
        // options shrink while the menu is open.
        connect(action, &QAction::triggered, this, [this, i] { choose(i); });
    }
    // The menu is a window of its own, so the picker's rectangle is handed over in screen
    // coordinates.
    ToviStyle::popUp(menu, QRect(mapToGlobal(QPoint(0, 0)), size()));
}

} // namespace tovi
