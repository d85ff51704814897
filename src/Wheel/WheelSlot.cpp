/*
 * Builds the wedges of one wheel page, words their captions and times the rest that turns a page.
 * Up to seven items share a single page; a longer list is cut into pages of six, and the seventh
 * wedge leads to another page. Page numbers are stored from zero and shown from one. The dwell
 * logic reads no clock itself: its caller passes in the time.
 */
#include "Wheel/WheelSlot.h"

#include "Foundation/Localized.h"

#include <algorithm>

namespace tovi {

WheelSlot WheelSlot::makeItem(WheelItem item)
{
    WheelSlot slot;
    slot.m_kind = Kind::item;
    slot.m_item = std::move(item);
    return slot;
}

WheelSlot WheelSlot::more(int page, int pageCount)
{
    WheelSlot slot;
    slot.m_kind = Kind::more;
    slot.m_page = page;
    slot.m_pageCount = pageCount;
    return slot;
}

WheelSlot WheelSlot::back(int page, int pageCount)
{
    WheelSlot slot = more(page, pageCount);
    slot.m_kind = Kind::back;
    return slot;
}

WheelSlot WheelSlot::empty()
{
    return {};
}

std::optional<QString> WheelSlot::label() const
{
    switch (m_kind) {
    case Kind::item:
        return m_item->title;
    case Kind::more:
        return tr("More · %1 of %2", m_page + 1, m_pageCount);
    case Kind::back:
        return tr("Back · %1 of %2", m_page + 1, m_pageCount);
    case Kind::empty:
        break;
    }
    return std::nullopt;
}

QString WheelSlot::accessibilityLabel() const
{
    switch (m_kind) {
    case Kind::item:
        return m_item->title;
    case Kind::more:
        return tr("More options, page %1 of %2", m_page + 1, m_pageCount);
    case Kind::back:
        return tr("Back to page %1 of %2", m_page + 1, m_pageCount);
    case Kind::empty:
        break;
    }
    return QString();
}

namespace WheelPaging {

int pageCount(qsizetype itemCount)
{
    // Eight items give (8 + 5) / 6 = 2 pages, while seven still fit on one because no page-turn
    // wedge is needed.
    return itemCount > wedgesPerPage ? int((itemCount + itemsPerPage - 1) / itemsPerPage) : 1;
}

QList<WheelSlot> slots(const QList<WheelItem> &items, int page)
{
    QList<WheelSlot> result;
    const qsizetype n = items.size();
    if (n <= wedgesPerPage) {
        result.reserve(n);
        for (const WheelItem &item : items)
            result.append(WheelSlot::makeItem(item));
        return result;
    }
    const int count = pageCount(n);
    page = std::clamp(page, 0, count - 1);
    result.reserve(wedgesPerPage);
    const qsizetype first = qsizetype(page) * itemsPerPage;
    const qsizetype last = std::min(n, first + itemsPerPage);
    for (qsizetype i = first; i < last; ++i)
        result.append(WheelSlot::makeItem(items[i]));
    // With eight items, page 1 holds items 6 and 7 and four empty slots, which keeps the page-turn
    // wedge at index 6.
    while (result.size() < itemsPerPage)
        result.append(WheelSlot::empty());
    // The last page leads back to the first page, not to the one before it.
    result.append(page + 1 == count ? WheelSlot::back(0, count) : WheelSlot::more(page + 1, count));
    return result;
}

} // namespace WheelPaging

bool PageTurnDwell::update(bool isOnPageTurn, Instant now)
{
    if (!isOnPageTurn) {
        enteredAt.reset();
        hasTurned = false;
        return false;
    }
    // The first call of a stay only notes the time, so a turn needs a later call.
    if (!enteredAt) {
        enteredAt = now;
        return false;
    }
    if (hasTurned)
        return false;
    if (now - *enteredAt < dwellTime)
        return false;
    hasTurned = true;
    return true;
}

} // namespace tovi
