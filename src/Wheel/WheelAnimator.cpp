/*
 * Keeps a set of time-based values that follow the wheel model and samples them into a frame on
 * request. Model signals reach handlers that retarget the values and then call kick, which keeps
 * repaint requests coming until the slowest value has ended. The ticker's own value is never read;
 * frame computes everything from the clock. The handlers compare the model with the slots, layer,
 * dwell and hub symbol last shown to decide what has to move.
 */
#include "Wheel/WheelAnimator.h"

#include "Foundation/Localized.h"
#include "Wheel/WheelNavigation.h"

#include <algorithm>
#include <cmath>

namespace tovi {

namespace {
const Spring kPresenceSpring{0.28, 0.78};
const Spring kPetalSpring{0.3, 0.74};
const Spring kHighlightSpring{0.24, 0.72};

} // namespace

WheelAnimator::WheelAnimator(const WheelModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_accent(ToviTheme::controlAccent())
{
    // Started before anything else because onSlotsChanged below already reads now(), and start
    // times are measured on this clock.
    m_clock.start();
    m_ticker.setStartValue(0.0);
    m_ticker.setEndValue(1.0);
    connect(&m_ticker, &QVariantAnimation::valueChanged, this, &WheelAnimator::needsRepaint);
    connect(&m_ticker, &QVariantAnimation::finished, this, &WheelAnimator::needsRepaint);
    connect(&model, &WheelModel::presentedChanged, this, &WheelAnimator::onPresentedChanged);
    connect(&model, &WheelModel::slotsChanged, this, &WheelAnimator::onSlotsChanged);
    connect(&model, &WheelModel::itemsIDChanged, this, &WheelAnimator::onSlotsChanged);
    connect(&model, &WheelModel::highlightedSlotChanged, this, &WheelAnimator::onHighlightChanged);
    connect(&model, &WheelModel::dwellingSlotChanged, this, &WheelAnimator::onDwellingChanged);
    connect(&model, &WheelModel::showsBadgesChanged, this, &WheelAnimator::onBadgesChanged);
    connect(&model, &WheelModel::hintChanged, this, &WheelAnimator::onHighlightChanged);
    // These only feed texts and page numbers that frame reads directly from the model, so a
    // repaint is enough and no value has to move.
    for (auto signal : {&WheelModel::dragSummaryChanged, &WheelModel::wheelNameChanged, &WheelModel::pageChanged})
        connect(&model, signal, this, &WheelAnimator::needsRepaint);
    m_presence.set(model.isPresented() ? 1 : 0);
    m_badges.set(model.showsBadges() ? 1 : 0);
    // Sizes the per-petal lists for the slots already in the model. The settle that follows ends
    // the transitions this starts, so the first frame shows the wheel at rest.
    onSlotsChanged();
    settle();
}

double WheelAnimator::now() const
{
    // Milliseconds with a fraction, the unit of the start, delay and duration fields summed in
    // kick.
    return double(m_clock.nsecsElapsed()) / 1e6;
}

bool WheelAnimator::reduceMotion() const
{
    return ToviMotion::reduceMotion();
}

// Takes effect with the next frame; no repaint is requested here.
void WheelAnimator::setAppearance(bool dark, bool translucent, const QColor &accent)
{
    m_dark = dark;
    m_translucent = translucent;
    m_accent = accent;
}

// Must follow every retargeting, since a value that moves without it gets no repaints. One ticker
// serves all values, so each call measures the longest remaining time afresh and restarts it.
void WheelAnimator::kick()
{
    // Handlers start their transitions regardless of this flag; settling here jumps them to their
    // targets before anything is painted.
    if (!m_animated) {
        settle();
        Q_EMIT needsRepaint();
        return;
    }
    const double t = now();
    double longest = 0;
    auto consider = [&](const AnimatedValue &v) {
        // Negative for a value that has already ended, which the starting 0 of longest then
        // outweighs.
        longest = std::max(longest, v.startMs + v.delayMs + v.durationMs - t);
    };
    consider(m_presence);
    consider(m_badges);
    consider(m_hubActive);
    consider(m_pillActive);
    consider(m_hubSwap);
    for (const auto *list : {&m_petalPresence, &m_highlight, &m_dwell, &m_labelSwap})
        for (const AnimatedValue &v : *list)
            consider(v);
    if (longest > 0) {
        m_ticker.stop();
        // The extra 16 ms carry the ticker past the end of the slowest value, so the last repaint
        // shows it at rest: 350 ms remaining gives a run of 366 ms.
        m_ticker.setDuration(int(std::ceil(longest)) + 16);
        m_ticker.start();
    }
    Q_EMIT needsRepaint();
}

void WheelAnimator::settle()
{
    auto done = [](AnimatedValue &v) { v.set(v.to); };
    done(m_presence);
    done(m_badges);
    done(m_hubActive);
    done(m_pillActive);
    done(m_hubSwap);
    for (auto *list : {&m_petalPresence, &m_highlight, &m_dwell, &m_labelSwap})
        for (AnimatedValue &v : *list)
            done(v);
    // The outgoing labels and hub symbol are dropped too, as they exist only for the length of a
    // transition.
    for (auto &leaving : m_leaving)
        leaving.reset();
    m_leavingHubSymbol.reset();
    m_ticker.stop();
}

void WheelAnimator::onPresentedChanged()
{
    const double t = now();
    const bool shown = m_model.isPresented();
    const bool reduce = reduceMotion();
    if (reduce)
        m_presence.easeTo(shown ? 1 : 0, AnimatedValue::Curve::easeOut, 0.12, t);
    else
        m_presence.springTo(shown ? 1 : 0, kPresenceSpring, t);
    for (std::size_t i = 0; i < m_petalPresence.size(); ++i) {
        if (shown && m_petalPresence[i].value(t) > 0.99 && m_presence.from < 0.01)
            m_petalPresence[i].set(0); // the wheel was hidden: open the petals again
        if (reduce)
            m_petalPresence[i].easeTo(shown ? 1 : 0, AnimatedValue::Curve::easeOut, 0.12, t);
        else
            m_petalPresence[i].springTo(shown ? 1 : 0, kPetalSpring, t, shown ? double(i) * 12 : 0);
    }
    kick();
}

// A changed itemsID means a different set of items, so the petals take their resting values at
// once. With the same ID, only slots whose content differs swap their labels, and a repeated
// signal with equal slots leaves running swaps alone.
void WheelAnimator::onSlotsChanged()
{
    const double t = now();
    const auto &slots = m_model.slots();
    const std::size_t n = std::size_t(slots.size());
    const bool newLayer = m_model.itemsID() != m_shownItemsID;
    const bool shown = m_model.isPresented();
    const bool reduce = reduceMotion();

    m_petalPresence.resize(n);
    m_highlight.resize(n);
    m_dwell.resize(n);
    m_labelSwap.resize(n);
    m_leaving.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Slots beyond the old list count as changed, but they have no previous label to send
        // away, so the page-turn branch below skips them.
        const bool changed =
            i >= std::size_t(m_shownSlots.size()) || !(m_shownSlots[qsizetype(i)] == slots[qsizetype(i)]);
        if (newLayer) {
            m_petalPresence[i].set(shown ? 1 : 0);
            m_highlight[i].set(0);
            m_dwell[i].set(0);
            m_labelSwap[i].set(1);
            m_leaving[i].reset();
        } else if (changed && i < std::size_t(m_shownSlots.size())) {
            // A page turn: the old label leaves, the new one arrives.
            m_leaving[i] = m_shownSlots[qsizetype(i)];
            m_labelSwap[i].set(0);
            m_labelSwap[i].easeTo(1, reduce ? AnimatedValue::Curve::easeOut : AnimatedValue::Curve::easeInOut,
                                  reduce ? 0.15 : 0.18, t);
        }
    }
    // Stored only after the loop, which needs the previous slots both for the comparison and for
    // the outgoing labels.
    m_shownSlots = slots;
    m_shownItemsID = m_model.itemsID();
    // The resized highlight list needs its targets again, and the hub symbol may differ even when
    // the highlighted index stayed the same. This call also ends in kick, which covers the label
    // swaps started above.
    onHighlightChanged();
}

void WheelAnimator::onHighlightChanged()
{
    const double t = now();
    const auto highlighted = m_model.highlightedSlot();
    for (std::size_t i = 0; i < m_highlight.size(); ++i)
        m_highlight[i].springTo(highlighted && *highlighted == int(i) ? 1 : 0, kHighlightSpring, t);
    // The petals follow the highlighted index, while hub and caption follow the slot itself. A
    // hint keeps the caption inactive even with a slot highlighted, so this handler also serves
    // hintChanged.
    const auto slot = m_model.highlighted();
    m_hubActive.springTo(slot ? 1 : 0, kHighlightSpring, t);
    m_pillActive.springTo(slot && !m_model.hint() ? 1 : 0, kHighlightSpring, t);
    const auto symbol = hubSymbol(slot);
    // Moving between slots with the same symbol does not replay the swap. Having no symbol counts
    // as a state too: leaving "ellipsis" for nothing swaps it out against an empty hub.
    if (symbol != m_hubSymbol) {
        m_leavingHubSymbol = m_hubSymbol;
        m_hubSymbol = symbol;
        m_hubSwap.set(0);
        m_hubSwap.springTo(1, kHighlightSpring, t);
    }
    kick();
}

void WheelAnimator::onDwellingChanged()
{
    const double t = now();
    const auto dwelling = m_model.dwellingSlot();
    for (std::size_t i = 0; i < m_dwell.size(); ++i) {
        if (dwelling && *dwelling == int(i)) {
            // A repeated signal for the same slot must not restart the fill. A newly dwelt slot
            // starts from 0 even if an earlier fill is still fading, and grows evenly over 0.35 s.
            if (m_shownDwelling != dwelling) {
                m_dwell[i].set(0);
                m_dwell[i].easeTo(1, AnimatedValue::Curve::linear, 0.35, t);
            }
        } else {
            m_dwell[i].easeTo(0, AnimatedValue::Curve::easeOut, 0.12, t);
        }
    }
    m_shownDwelling = dwelling;
    kick();
}

void WheelAnimator::onBadgesChanged()
{
    m_badges.easeTo(m_model.showsBadges() ? 1 : 0, AnimatedValue::Curve::easeOut, 0.15, now());
    kick();
}

QString WheelAnimator::currentLabel(const WheelModel &model)
{
    if (const auto slot = model.highlighted()) {
        if (const auto label = slot->label())
            return *label;
    }
    // Reached without a highlighted slot and also when that slot has no label. From 8 items on the
    // page is appended, counted from 1: page 0 of 2 reads "Drop · 1 of 2" when there is no summary
    // and no translation.
    const QString base = model.dragSummary().isEmpty() ? tovi::tr("Drop") : model.dragSummary();
    if (model.items().size() < 8)
        return base;
    return tovi::tr("%1 · %2 of %3", base, model.page() + 1, model.pageCount());
}

QString WheelAnimator::pillTitle(const WheelModel &model)
{
    const QString label = currentLabel(model);
    if (!model.wheelName())
        return label;
    return *model.wheelName() + QStringLiteral(" · ") + label;
}

std::optional<QString> WheelAnimator::hubSymbol(const std::optional<WheelSlot> &slot)
{
    if (!slot)
        return std::nullopt;
    switch (slot->kind()) {
    case WheelSlot::Kind::item:
        return slot->item()->systemImage;
    case WheelSlot::Kind::more:
        return QStringLiteral("ellipsis");
    case WheelSlot::Kind::back:
        return QStringLiteral("arrow.uturn.backward");
    case WheelSlot::Kind::empty:
        break;
    }
    return std::nullopt;
}

// Not const, because it releases outgoing labels whose swap has ended. Calling it again without a
// model change gives a later moment of the same transitions.
WheelFrame WheelAnimator::frame()
{
    const double t = now();
    WheelFrame frame;
    frame.dark = m_dark;
    frame.translucent = m_translucent;
    frame.accent = m_accent;
    frame.reduceMotion = reduceMotion();
    // Keeps the page within the count, so page 3 of 2 becomes 1. The bounds require at least one
    // page.
    frame.page = std::clamp(m_model.page(), 0, m_model.pageCount() - 1);
    frame.pageCount = m_model.pageCount();
    frame.presence = m_presence.value(t);
    const auto &slots = m_model.slots();
    const QMap<int, QString> badges = WheelBadges::keys(slots);
    const double badgeOpacity = m_badges.value(t);
    for (int i = 0; i < slots.size(); ++i) {
        PetalFrame petal;
        const std::size_t k = std::size_t(i);
        petal.slot = slots[i];
        // The fallbacks cover slots for which the lists have no entry yet: such a petal is fully
        // present, with no highlight or dwell.
        petal.presence = k < m_petalPresence.size() ? m_petalPresence[k].value(t) : 1;
        petal.highlight = k < m_highlight.size() ? m_highlight[k].value(t) : 0;
        petal.dwellProgress = k < m_dwell.size() ? m_dwell[k].value(t) : 0;
        if (badgeOpacity > 0 && badges.contains(i)) {
            petal.badge = badges.value(i);
            petal.badgeOpacity = badgeOpacity;
        }
        if (k < m_leaving.size() && m_leaving[k]) {
            petal.leavingSlot = m_leaving[k];
            petal.labelProgress = m_labelSwap[k].value(t);
            // The petal has already copied the outgoing slot, so this frame still carries it with
            // its final progress and the next one omits it.
            if (m_labelSwap[k].isSettled(t))
                m_leaving[k].reset();
        }
        frame.petals.append(petal);
    }
    frame.hubSymbol = m_hubSymbol;
    frame.hubSymbolProgress = m_hubSwap.value(t);
    // The old symbol stays stored after the swap but is passed on only while the swap runs.
    if (!m_hubSwap.isSettled(t))
        frame.leavingHubSymbol = m_leavingHubSymbol;
    frame.hubActive = m_hubActive.value(t);
    // A hint replaces the whole caption, wheel name included, and forces it inactive at once
    // rather than waiting for the spring to fall.
    frame.pillText = m_model.hint() ? *m_model.hint() : pillTitle(m_model);
    frame.pillActive = m_model.hint() ? 0 : m_pillActive.value(t);
    return frame;
}

} // namespace tovi
