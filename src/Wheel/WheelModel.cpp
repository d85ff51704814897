/*
 * Passes state changes through assign(), so setting an equal value again stays silent. show()
 * stores a list and hands over to showPage(), which rebuilds the slots from the items held at that
 * moment. The highlight and dwell indices are kept independently of the page, so highlighted()
 * checks its index when it is read.
 */
#include "Wheel/WheelModel.h"

namespace tovi {

namespace {
// The field is written before the signal goes out, so a handler that reads the model back gets the
// new value.
template <typename T, typename Signal> void assign(WheelModel *model, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(model->*signal)();
}
} // namespace

WheelModel::WheelModel(QObject *parent)
    : QObject(parent)
{}

std::optional<WheelSlot> WheelModel::highlighted() const
{
    if (!m_highlightedSlot || *m_highlightedSlot < 0 || *m_highlightedSlot >= m_slots.size())
        return std::nullopt;
    return m_slots[*m_highlightedSlot];
}

void WheelModel::show(const QList<WheelItem> &items)
{
    // The new identity is announced once the slots hold the new items, so that
    // observers of either signal see a consistent model.
    const bool newItems = items != m_items;
    if (newItems)
        ++m_itemsID;
    assign(this, m_items, items, &WheelModel::itemsChanged);
    // The items must be stored by now, as the slots are cut from m_items. An equal list still
    // returns to page 0.
    showPage(0);
    if (newItems)
        Q_EMIT itemsIDChanged();
}

void WheelModel::showPage(int page)
{
    assign(this, m_page, page, &WheelModel::pageChanged);
    assign(this, m_slots, WheelPaging::slots(m_items, page), &WheelModel::slotsChanged);
}

void WheelModel::setHighlightedSlot(std::optional<int> slot)
{
    assign(this, m_highlightedSlot, slot, &WheelModel::highlightedSlotChanged);
}

void WheelModel::setDwellingSlot(std::optional<int> slot)
{
    assign(this, m_dwellingSlot, slot, &WheelModel::dwellingSlotChanged);
}

void WheelModel::setDragSummary(const QString &summary)
{
    assign(this, m_dragSummary, summary, &WheelModel::dragSummaryChanged);
}

void WheelModel::setHint(const std::optional<QString> &hint)
{
    assign(this, m_hint, hint, &WheelModel::hintChanged);
}

void WheelModel::setWheelName(const std::optional<QString> &name)
{
    assign(this, m_wheelName, name, &WheelModel::wheelNameChanged);
}

void WheelModel::setShowsBadges(bool shows)
{
    assign(this, m_showsBadges, shows, &WheelModel::showsBadgesChanged);
}

void WheelModel::setPresented(bool presented)
{
    assign(this, m_isPresented, presented, &WheelModel::presentedChanged);
}

} // namespace tovi
