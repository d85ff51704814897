#pragma once

#include "Wheel/WheelSlot.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tovi {

// The observable state of the one wheel on screen. Every setter stores the value and
// emits the property's signal only when the value changed. GUI thread only.
class WheelModel : public QObject
{
    Q_OBJECT
public:
    explicit WheelModel(QObject *parent = nullptr);

    const QList<WheelItem> &items() const { return m_items; }
    int page() const { return m_page; }
    const QList<WheelSlot> &slots() const { return m_slots; }
    int itemsID() const { return m_itemsID; }
    std::optional<int> highlightedSlot() const { return m_highlightedSlot; }
    std::optional<int> dwellingSlot() const { return m_dwellingSlot; }
    const QString &dragSummary() const { return m_dragSummary; }
    const std::optional<QString> &hint() const { return m_hint; }
    const std::optional<QString> &wheelName() const { return m_wheelName; }
    bool showsBadges() const { return m_showsBadges; }
    bool isPresented() const { return m_isPresented; }

    // The highlighted slot when the index lies on the page shown.
    std::optional<WheelSlot> highlighted() const;
    int pageCount() const { return WheelPaging::pageCount(m_items.size()); }

    // A new list from its first page; itemsID grows when the list differs.
    void show(const QList<WheelItem> &items);
    // One page of the current list; the page is stored as given, the slots clamp it.
    void showPage(int page);

    void setHighlightedSlot(std::optional<int> slot);
    void setDwellingSlot(std::optional<int> slot);
    void setDragSummary(const QString &summary);
    void setHint(const std::optional<QString> &hint);
    void setWheelName(const std::optional<QString> &name);
    void setShowsBadges(bool shows);
    void setPresented(bool presented);

Q_SIGNALS:
    void itemsChanged();
    void pageChanged();
    void slotsChanged();
    void itemsIDChanged();
    void highlightedSlotChanged();
    void dwellingSlotChanged();
    void dragSummaryChanged();
    void hintChanged();
    void wheelNameChanged();
    void showsBadgesChanged();
    void presentedChanged();

private:
    QList<WheelItem> m_items;
    int m_page = 0;
    QList<WheelSlot> m_slots;
    int m_itemsID = 0;
    std::optional<int> m_highlightedSlot;
    std::optional<int> m_dwellingSlot;
    QString m_dragSummary;
    std::optional<QString> m_hint;
    std::optional<QString> m_wheelName;
    bool m_showsBadges = false;
    bool m_isPresented = false;
};

} // namespace tovi
