#pragma once

#include "Foundation/TaskScheduler.h"
#include "Wheel/WheelItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovi {

// One wedge of a wheel page: slot i is wedge i, clockwise from 12 o'clock.
class WheelSlot
{
public:
    enum class Kind { item, more, back, empty };

    static WheelSlot makeItem(WheelItem item);
    static WheelSlot more(int page, int pageCount);
    static WheelSlot back(int page, int pageCount);
    static WheelSlot empty();

    Kind kind() const { return m_kind; }
    bool isItem() const { return m_kind == Kind::item; }
    bool isEmpty() const { return m_kind == Kind::empty; }
    bool isPageTurn() const { return m_kind == Kind::more || m_kind == Kind::back; }
    // The item of an item slot.
    const WheelItem *item() const { return m_item ? &*m_item : nullptr; }
    // The page a page-turn wedge leads to, and the number of pages.
    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }

    // Caption while highlighted; none for an empty slot.
    std::optional<QString> label() const;
    QString accessibilityLabel() const;

    bool operator==(const WheelSlot &) const = default;

private:
    Kind m_kind = Kind::empty;
    std::optional<WheelItem> m_item;
    int m_page = 0;
    int m_pageCount = 0;
};

namespace WheelPaging {
inline constexpr int wedgesPerPage = 7;
inline constexpr int itemsPerPage = 6;

// The wedges of one page (the page is clamped to the pages that exist).
QList<WheelSlot> slots(const QList<WheelItem> &items, int page);
// ceil(n / 6) when paged (n > 7), else 1.
int pageCount(qsizetype itemCount);
} // namespace WheelPaging

// Turns a rest on a page-turn wedge into one page turn per stay.
struct PageTurnDwell
{
    static constexpr Duration dwellTime = std::chrono::milliseconds(350);

    std::optional<Instant> enteredAt;
    bool hasTurned = false;

    bool isPending() const { return enteredAt.has_value() && !hasTurned; }
    // True exactly once per stay, at the call that turns the page.
    bool update(bool isOnPageTurn, Instant now);
};

} // namespace tovi
