/*
 * Lets the user choose the keys that open each wheel during a drag, and record the global shortcut
 * that opens one without a drag. Preferences holds the stored values: controls write to it, and
 * its change signals make them read it back, so no chip or label decides its own state. The
 * recorder also drives the registrar. Recording releases the live shortcut and filters the whole
 * application's key events; stopping removes the filter and registers what is stored. Each start
 * therefore has to be matched by a stop, which hiding the recorder also triggers.
 */
#include "Settings/WheelsSettingsPane.h"

#include "Foundation/Localized.h"
#include "Foundation/Preferences.h"
#include "Settings/SettingsServices.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// Red that stays readable on the rows of both appearances.
QPainterPath capsule(const QRectF &r)
{
    QPainterPath path;
    // Half the shorter side makes the ends full half circles: 12 for a chip of 50 by 24. Painting
    // and hit testing share this shape.
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

// --- Chips --------------------------------------------------------------------

KeyChip::KeyChip(TriggerKey key, QWidget *parent)
    : QAbstractButton(parent)
    , m_key(key)
{
    setText(TriggerKeys::symbol(key));
    setFont(ToviTheme::systemFont(13, QFont::DemiBold));
    setToolTip(TriggerKeys::name(key));
    setAccessibleName(TriggerKeys::name(key));
    // Reached with Tab, while a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyChip::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    // Read as selected while lit.
    setCheckable(true);
    // Showing a stored value must not look like a user's toggle to anyone listening.
    const QSignalBlocker block(this);
    setChecked(on);
    update();
}

// Seven points of room on each side of the word, and at least 30 in all: a word 20 wide gives 34,
// one 10 wide gives 30. The fixed size policy makes this the actual size.
QSize KeyChip::sizeHint() const
{
    // Keycaps are words here, so a chip is as wide as its word needs.
    return {std::max(30, QFontMetrics(font()).horizontalAdvance(text()) + 14), 24};
}

bool KeyChip::hitButton(const QPoint &pos) const
{
    // Tests the middle of the pixel, so clicks in the cut-off corners miss. Pixel (0, 0) becomes
    // (0.5, 0.5), about 16 from the corner's centre at (12, 12), outside the radius of 12.
    return capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void KeyChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isDown() ? 0.75 : 1.0);
    const QPainterPath shape = capsule(QRectF(rect()));
    p.fillPath(shape, m_on ? ToviTheme::accentFill() : M::neutralButtonFill().resolve(palette()));
    p.setPen(m_on ? QColor(Qt::white) : M::textSecondary().resolve(palette()));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QColor ring = ToviTheme::controlAccent(palette());
        ring.setAlphaF(0.6f);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole ring inside
        // the widget, where it is not clipped.
        p.strokePath(capsule(QRectF(rect()).adjusted(1, 1, -1, -1)), QPen(ring, 2));
    }
}

TriggerPicker::TriggerPicker(Preferences &preferences, WheelKind kind, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_kind(kind)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (TriggerKey key : TriggerKeys::all()) {
        auto *chip = new KeyChip(key, this);
        layout->addWidget(chip, 0, Qt::AlignVCenter);
        // A click only asks for the opposite of what is lit. The light itself changes in
        // refresh(), once the preferences report the new trigger.
        connect(chip, &QAbstractButton::clicked, this, [this, chip] { set(chip->key(), !chip->isOn()); });
        m_chips.append(chip);
    }
    connect(&preferences, &Preferences::triggersChanged, this, &TriggerPicker::refresh);
    refresh();
}

// The stored chord of this wheel, or its default when the preferences have no entry for it.
std::uint32_t TriggerPicker::flags() const
{
    const auto &triggers = m_preferences.triggers();
    const auto it = triggers.find(m_kind);
    return it != triggers.end() ? it->second : Preferences::defaultTrigger(m_kind);
}

KeyChip *TriggerPicker::chip(TriggerKey key) const
{
    for (KeyChip *c : m_chips) {
        if (c->key() == key)
            return c;
    }
    return nullptr;
}

void TriggerPicker::set(TriggerKey key, bool isOn)
{
    std::uint32_t chord = flags();
    const auto bit = std::uint32_t(TriggerKeys::flag(key));
    if (isOn) {
        chord |= bit;
    } else {
        // Clears this key alone. The mask then looks only at the key bits, so other bits left in
        // the value do not make it count as a chord. With keys A and B lit, turning B off stores
        // A; turning A off next leaves nothing and returns before storing.
        chord &= ~bit;
        // The last lit chip stays: a trigger is never empty.
        if ((chord & TriggerKeys::chordMask) == 0)
            return;
    }
    m_preferences.setTrigger(chord, m_kind);
}

void TriggerPicker::refresh()
{
    const std::uint32_t chord = flags();
    // Any shared bit lights the chip. Chips already in the right state return early from setOn()
    // and are not repainted.
    for (KeyChip *c : m_chips)
        c->setOn(chord & TriggerKeys::flag(c->key()));
}

TriggerRow::TriggerRow(Preferences &preferences, WheelKind kind, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_kind(kind)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *texts = new QWidget(this);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new ToviLabel(WheelKinds::title(kind), M::textPrimary(), ToviRow::titleFont(), texts));
    m_warning = new ToviLabel(tovi::tr("Same keys as another wheel"), M::textError(), ToviRow::subtitleFont(), texts);
    column->addWidget(m_warning);
    layout->addWidget(texts, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addSpacing(8);
    m_picker = new TriggerPicker(preferences, kind, this);
    layout->addWidget(m_picker, 0, Qt::AlignVCenter);
    // Every row listens to changes of all wheels, because editing one wheel can start or end a
    // conflict shown in another's row.
    connect(&preferences, &Preferences::triggersChanged, this, &TriggerRow::refresh);
    refresh();
}

QLabel *TriggerRow::warning() const
{
    return m_warning;
}

bool TriggerRow::showsWarning() const
{
    // Asks for the label's own flag, not isVisible(), so the answer also holds while the window is
    // not on screen.
    return !m_warning->isHidden();
}

void TriggerRow::refresh()
{
    m_warning->setVisible(m_preferences.conflictingWheels().contains(m_kind));
}

// --- Recorder -----------------------------------------------------------------

ShortcutRecorder::ShortcutRecorder(Preferences &preferences, ShortcutRegistrar *registrar, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_registrar(registrar)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *buttons = new QWidget(this);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Starts without text; refresh() at the end of the constructor fills it in.
    m_main = new ToviButton({}, ToviControlSize::small, buttons);
    m_main->setToolTip(tovi::tr("Click, then press a key together with Ctrl, Alt or Super. Esc cancels."));
    m_default = new ToviButton(tovi::tr("Default"), ToviControlSize::small, buttons);
    m_turnOff = new ToviButton(tovi::tr("Turn Off"), ToviControlSize::small, buttons);
    row->addStretch(1);
    row->addWidget(m_main);
    row->addWidget(m_default);
    row->addWidget(m_turnOff);
    column->addWidget(buttons, 0, Qt::AlignRight);
    m_problem = new ToviLabel({}, M::textError(), ToviTheme::systemFont(11), this);
    m_problem->setAlignment(Qt::AlignRight);
    m_problem->setWordWrap(true);
    // Hidden explicitly, since a new child widget does not count as hidden and problem() goes by
    // that flag.
    m_problem->hide();
    column->addWidget(m_problem, 0, Qt::AlignRight);

    connect(m_main, &QAbstractButton::clicked, this, [this] {
        if (m_recording)
            stopRecording();
        else
            startRecording();
    });
    connect(m_default, &QAbstractButton::clicked, this, [this] { apply(KeyCombo::defaultShortcut()); });
    connect(m_turnOff, &QAbstractButton::clicked, this, [this] { apply(std::nullopt); });
    connect(&preferences, &Preferences::openWheelShortcutChanged, this, &ShortcutRecorder::refresh);
    refresh();
}

ShortcutRecorder::~ShortcutRecorder()
{
    // The filter sits on the application object, which outlives this widget.
    if (m_monitoring)
        qApp->removeEventFilter(this);
}

QString ShortcutRecorder::problem() const
{
    return m_problem->isHidden() ? QString() : m_problem->text();
}

// An empty text hides the label, so it takes no room under the buttons.
void ShortcutRecorder::setProblem(const QString &text)
{
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

void ShortcutRecorder::refresh()
{
    const std::optional<KeyCombo> &combo = m_preferences.openWheelShortcut();
    m_main->setProminent(m_recording);
    if (m_recording) {
        m_main->setText(tovi::tr("Type a shortcut…"));
        m_main->setAccessibleName(tovi::tr("Recording shortcut"));
    } else if (combo) {
        m_main->setText(combo->displayString());
        m_main->setAccessibleName(tovi::tr("Shortcut %1", combo->displayString()));
    } else {
        m_main->setText(tovi::tr("Off"));
        m_main->setAccessibleName(tovi::tr("Shortcut off"));
    }
    // As wide as its widest text, so that it keeps its width between states.
    int widest = 0;
    for (const QString &text :
         {tovi::tr("Type a shortcut…"), tovi::tr("Off"), combo ? combo->displayString() : QString()})
        widest = std::max(widest, m_main->fontMetrics().horizontalAdvance(text));
    // The size hint less the current text is the button's own padding; adding the widest text
    // gives the width to keep. With a hint of 40, a text of 20 and a widest text of 110, that is
    // 130.
    m_main->setMinimumWidth(widest + m_main->sizeHint().width()
                            - m_main->fontMetrics().horizontalAdvance(m_main->text()));
    m_main->updateGeometry();
    // An absent shortcut differs from the default: "Default" shows while off.
    m_default->setVisible(combo != KeyCombo::defaultShortcut());
    m_turnOff->setVisible(combo.has_value());
}

void ShortcutRecorder::startRecording()
{
    setProblem({});
    m_recording = true;
    // Released while recording, so that typing the current shortcut is recorded here and does not
    // open a wheel.
    if (m_registrar)
        m_registrar->unregisterShortcut();
    // The flag pairs each install with one removal, however often recording is started.
    if (!m_monitoring) {
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
    refresh();
}

void ShortcutRecorder::stopRecording()
{
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
    m_recording = false;
    // Registers whatever is stored now: the old shortcut after Esc, the new one after a recording.
    // With the shortcut off there is nothing to register.
    const std::optional<KeyCombo> &combo = m_preferences.openWheelShortcut();
    if (combo && m_registrar && !m_registrar->registerShortcut(combo))
        setProblem(tovi::tr("Another app already uses that shortcut."));
    refresh();
}

void ShortcutRecorder::apply(const std::optional<KeyCombo> &combo)
{
    // Stored before registering and kept even if that fails; the message then tells the user why
    // it does not work. No value goes to the registrar as well, which turns the shortcut off.
    // Without a registrar the change counts as registered.
    m_preferences.setOpenWheelShortcut(combo);
    const bool registered = m_registrar ? m_registrar->registerShortcut(combo) : true;
    setProblem(registered ? QString() : tovi::tr("Another app already uses that shortcut."));
    refresh();
}

void ShortcutRecorder::handleKeyPress(int qtKey, Qt::KeyboardModifiers modifiers, bool keypad)
{
    if (!m_recording)
        return;
    // Tested before anything else, so Esc cancels with any modifiers held and cannot become part
    // of a shortcut.
    if (qtKey == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    const std::optional<KeyCombo> combo = KeyCombo::fromKeyPress(qtKey, modifiers, keypad);
    // A modifier alone is not a key press of its own.
    if (!combo)
        return;
    // One of the required modifiers is enough. Ctrl+K is applied and ends the recording; K alone
    // shows the message below and recording goes on.
    if (combo->modifierFlags & TriggerKeys::shortcutMask) {
        // Applied first, because stopRecording() registers what the preferences hold and would
        // otherwise bring back the old shortcut.
        apply(combo);
        stopRecording();
        return;
    }
    setProblem(tovi::tr("Include Ctrl, Alt or Super in the shortcut."));
}

bool ShortcutRecorder::eventFilter(QObject *watched, QEvent *event)
{
    // Being on the application, the filter sees events for every object; outside a recording they
    // pass through untouched.
    if (!m_recording)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Keep the window's shortcuts out of the way; the press follows.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        // Handled once, where it first arrives (the window), and consumed:
        // the press reaches no other control.
        auto *key = static_cast<QKeyEvent *>(event);
        // Repeats of a held key are swallowed like the press but not evaluated again.
        if (!key->isAutoRepeat())
            handleKeyPress(key->key(), key->modifiers(), key->modifiers() & Qt::KeypadModifier);
        return true;
    }
    // Swallowed too while recording, so that no control gets the release of a press it never saw.
    case QEvent::KeyRelease:
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Closing the window or changing tabs in the middle of a recording would otherwise leave the
// filter eating every key and the shortcut unregistered.
void ShortcutRecorder::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_recording)
        stopRecording();
}

// --- Pane ---------------------------------------------------------------------

WheelsSettingsPane::WheelsSettingsPane(Preferences &preferences, ShortcutRegistrar *registrar, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *dragging =
        new ToviSection(tovi::tr("While dragging"),
                        tovi::tr("Start dragging a file, then tap the keys to open a wheel. Drop on a slice to "
                                 "run it, or press Esc to cancel."),
                        this);
    for (WheelKind kind : WheelKinds::all()) {
        auto *row = new TriggerRow(preferences, kind);
        dragging->addRow(row);
        // Kept in the order of WheelKinds::all(), which triggerRow() depends on.
        m_rows.append(row);
    }
    column->addWidget(dragging);

    auto *shortcut =
        new ToviSection(tovi::tr("Without dragging"),
                        tovi::tr("Select files in the file manager and press the shortcut. The arrows choose, "
                                 "Return runs, Tab switches wheels and Esc closes. Hold Super to see a number "
                                 "on each slice."),
                        this);
    m_recorder = new ShortcutRecorder(preferences, registrar);
    shortcut->addRow(new ToviRowWithControl(tovi::tr("Open a wheel for selected files"), {}, m_recorder));
    column->addWidget(shortcut);
    column->addStretch(1);
}

TriggerRow *WheelsSettingsPane::triggerRow(WheelKind kind) const
{
    // Expects the convert wheel first and the other one second. value() gives null for a missing
    // row instead of reading past the end.
    return m_rows.value(kind == WheelKind::convert ? 0 : 1);
}

} // namespace tovi
