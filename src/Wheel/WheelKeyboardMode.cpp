// Keyboard mode of the wheel controller: the panel takes the keyboard, both wheels are
// ready for the held files, and keys, pointer moves and clicks drive the wheel.

#include "Wheel/WheelController.h"

#include "Foundation/Localized.h"
#include "Platform/Platform.h"

namespace tovi {

// Each kind in the cycle gets an entry, empty when there is no provider.
std::map<WheelKind, QList<WheelItem>> WheelController::itemsFor(const QStringList &paths) const
{
    std::map<WheelKind, QList<WheelItem>> byKind;
    for (WheelKind kind : WheelCycle::order())
        byKind[kind] = itemsProvider ? itemsProvider(kind, paths) : QList<WheelItem>();
    return byKind;
}

bool WheelController::presentForKeyboard(const QStringList &paths, QPointF point)
{
    if (!itemsProvider || paths.isEmpty())
        return false;
    auto byKind = itemsFor(paths);
    QList<WheelKind> available;
    for (WheelKind kind : WheelCycle::order()) {
        if (!byKind[kind].isEmpty())
            available.append(kind);
    }
    if (available.isEmpty())
        return false;
    // The former session ends only once the new one is known to have items, so a refused call
    // leaves the current wheel alone.
    endKeyboardMode(true);
    KeyboardSession session;
    session.paths = paths;
    session.itemsByKind = std::move(byKind);
    session.available = available;
    session.kind = available.first();
    // Modifiers already down on opening must not count as a tap nor reach onDrop.
    session.taps.heldOver = m_platform.keyboardModifiers() & ModifierBits::chordMask;
    m_keyboard = std::move(session);
    // Shown first, because present clears the hint and showHint needs a presented wheel.
    showKeyboardWheel(m_keyboard->kind, point);
    takeKeyboard(KeyboardWheelHint::opening(available.size() > 1, hasOptions(m_keyboard->kind)));
    return true;
}

// Adopts the wheel already up, found by comparing each available kind's items with the model's. It
// does not call present, which would clear the highlight handleDrop has just set. If no kind
// matches, the wheel closes.
void WheelController::holdOpenAfterDrop(const QStringList &paths)
{
    if (m_keyboard)
        return;
    auto byKind = itemsFor(paths);
    QList<WheelKind> available;
    for (WheelKind kind : WheelCycle::order()) {
        if (!byKind[kind].isEmpty())
            available.append(kind);
    }
    for (WheelKind kind : available) {
        if (byKind[kind] != m_model.items())
            continue;
        m_dismissTask.cancel();
        KeyboardSession session;
        session.paths = paths;
        session.itemsByKind = std::move(byKind);
        session.available = available;
        session.kind = kind;
        session.taps.heldOver = m_platform.keyboardModifiers() & ModifierBits::chordMask;
        m_keyboard = std::move(session);
        updateSummary(paths);
        m_model.setWheelName(wheelShortTitle(kind));
        takeKeyboard(tovi::tr("Click to run · Esc closes"));
        return;
    }
    dismiss(Duration::zero());
}

// Without a point this is a switch of wheel, so the new items take the panel's present centre.
void WheelController::showKeyboardWheel(WheelKind kind, std::optional<QPointF> point)
{
    if (!m_keyboard)
        return;
    const auto found = m_keyboard->itemsByKind.find(kind);
    if (found == m_keyboard->itemsByKind.end())
        return;
    m_keyboard->kind = kind;
    const QPointF at = point ? *point : (m_panel ? m_panel->frame().center() : QPointF());
    const QList<WheelItem> items = found->second;
    present(items, at);
    // Follows present, which clears the summary, the name and the highlight.
    updateSummary(m_keyboard->paths);
    m_model.setWheelName(wheelShortTitle(kind));
    setHighlight(items.isEmpty() ? std::nullopt : std::optional<int>(0));
    // On opening, takeKeyboard gives the hint instead.
    if (!point && hasOptions(kind))
        showHint(KeyboardWheelHint::options());
}

bool WheelController::hasOptions(WheelKind kind) const
{
    if (kind != WheelKind::convert || !m_keyboard || !hasConversionOptions)
        return false;
    const auto found = m_keyboard->itemsByKind.find(WheelKind::convert);
    if (found == m_keyboard->itemsByKind.end() || found->second.isEmpty())
        return false;
    return hasConversionOptions(found->second, m_keyboard->paths);
}

void WheelController::takeKeyboard(const QString &hint)
{
    WheelPanelPort &panel = ensurePanel();
    panel.setKeyboardMode(true);
    panel.setAcceptsKeyboard(true);
    panel.makeKey();
    // The command modifier may already be held, and no change event would then announce it.
    m_model.setShowsBadges(m_platform.keyboardModifiers() & ModifierBits::command);
    showHint(hint);
}

void WheelController::handleResignKey()
{
    if (m_keyboard)
        dismiss(Duration::zero());
}

void WheelController::endKeyboardMode(bool hidingWheel)
{
    if (!m_keyboard)
        return;
    // Cleared before resignKey: if that comes back as handleResignKey, it finds no session and
    // does not dismiss again.
    m_keyboard.reset();
    m_model.setShowsBadges(false);
    if (m_panel) {
        m_panel->setKeyboardMode(false);
        m_panel->setAcceptsKeyboard(false);
    }
    m_model.setWheelName(std::nullopt);
    if (m_panel && m_panel->isKey())
        m_panel->resignKey();
    // Skips the fade and hides the panel at once; with false, as from dismiss, the caller sees to
    // the wheel.
    if (hidingWheel) {
        m_dismissTask.cancel();
        cancelDwell(true);
        m_model.setPresented(false);
        m_model.setHighlightedSlot(std::nullopt);
        if (m_panel)
            m_panel->orderOut();
    }
}

// Returns true for events the wheel uses. A modifier tap or Tab changes wheel, a badge key with
// the command modifier runs its wedge, and unmatched keys go back to the caller.
bool WheelController::handleKey(const WheelKeyEvent &event)
{
    if (!m_keyboard)
        return false;
    if (event.type == WheelKeyEvent::Type::modifiersChanged) {
        m_model.setShowsBadges(event.flags & ModifierBits::command);
        const auto tap = m_keyboard->taps.flagsChanged(event.flags);
        if (tap) {
            const TriggerMatcher matcher{triggers ? triggers() : std::map<WheelKind, ModifierFlags>{}};
            const auto kind = matcher.wheel(*tap);
            if (kind && m_keyboard->available.contains(*kind) && *kind != m_keyboard->kind)
                showKeyboardWheel(*kind, std::nullopt);
        }
        return true;
    }

    // Comes before the command branch, so that typing Super+2 and letting go of Super is not also
    // a tap.
    m_keyboard->taps.keyPressed();
    if (event.flags & ModifierBits::command) {
        if (const auto wedge = WheelBadges::slot(event.characters, m_model.slots())) {
            setHighlight(wedge);
            runHighlighted(event.flags);
            return true;
        }
        return false;
    }
    switch (event.key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        runHighlighted(event.flags);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Qt usually reports Shift+Tab as Backtab; both forms go backwards.
        const bool backwards = event.key == Qt::Key_Backtab || (event.flags & ModifierBits::shift);
        if (const auto next = WheelCycle::next(m_keyboard->kind, m_keyboard->available, backwards))
            showKeyboardWheel(*next, std::nullopt);
        return true;
    }
    case Qt::Key_Escape:
        dismiss(Duration::zero());
        return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
        step(WheelStepDirection::counterClockwise);
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step(WheelStepDirection::clockwise);
        return true;
    default:
        return false;
    }
}

// Keys pass the flags of their event; a click passes none and the platform is asked. A page-turn
// wedge turns the page and keeps the session.
void WheelController::runHighlighted(std::optional<ModifierFlags> modifiers)
{
    if (!m_keyboard)
        return;
    const auto highlighted = m_model.highlighted();
    if (!highlighted)
        return;
    if (const WheelItem *item = highlighted->item()) {
        const WheelItem chosen = *item;
        // The paths and heldOver are copied because dismiss resets the session that owns them.
        const QStringList paths = m_keyboard->paths;
        const ModifierFlags heldOver = m_keyboard->taps.heldOver;
        const ModifierFlags flags = (modifiers ? *modifiers : m_platform.keyboardModifiers()) & ModifierBits::chordMask;
        dismiss(Duration::zero());
        // A modifier held since opening is left out, while one pressed later is passed on; the
        // first counts again once released and pressed anew.
        if (onDrop)
            onDrop(chosen, paths, flags & ~heldOver);
    } else if (highlighted->isPageTurn()) {
        turnPage(*m_model.highlightedSlot());
    }
}

void WheelController::handlePointerMoved(std::optional<int> wedge)
{
    if (!m_keyboard)
        return;
    updateDwell(wedge);
    if (m_hasHoverReading && wedge == m_lastHoverWedge)
        return;
    m_hasHoverReading = true;
    m_lastHoverWedge = wedge;
    // Unlike a drag, a pointer moving to the hub or a blank wedge leaves the highlight, so an
    // arrow key's choice survives.
    if (wedge && *wedge >= 0 && *wedge < m_model.slots().size() && !m_model.slots()[*wedge].isEmpty())
        setHighlight(wedge);
}

void WheelController::handleClick(std::optional<int> wedge)
{
    if (!m_keyboard)
        return;
    // A click with no wedge under it, as on the hub, closes the wheel; one on a blank wedge does
    // nothing.
    if (!wedge || *wedge < 0 || *wedge >= m_model.slots().size()) {
        dismiss(Duration::zero());
        return;
    }
    if (m_model.slots()[*wedge].isEmpty())
        return;
    setHighlight(wedge);
    runHighlighted(std::nullopt);
}

} // namespace tovi
