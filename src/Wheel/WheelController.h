#pragma once

#include "DragDetection/ModifierChord.h"
#include "Foundation/TaskScheduler.h"
#include "Wheel/WheelKeyboard.h"
#include "Wheel/WheelModel.h"
#include "Wheel/WheelNavigation.h"
#include "Wheel/WheelPanelPort.h"

#include <QObject>
#include <QPointF>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tovi {

class Platform;

// Runs the one wheel of the application: shows items at a point in the floating
// panel, follows a file drag over the wedges, turns pages on a dwell, takes the drop
// and hands the chosen item back through onDrop. Keyboard mode (the wheel for a
// file-manager selection, or after a drop on More/Back) is part of it. GUI thread only.
class WheelController : public QObject
{
    Q_OBJECT
public:
    using DropHandler = std::function<void(const WheelItem &item, const QStringList &paths, ModifierFlags modifiers)>;
    using ItemsProvider = std::function<QList<WheelItem>(WheelKind kind, const QStringList &paths)>;
    using PanelFactory = std::function<std::unique_ptr<WheelPanelPort>(WheelController &)>;

    static constexpr Duration orderOutDelay = std::chrono::milliseconds(160);
    static constexpr Duration hintLifetime = std::chrono::seconds(2);
    static constexpr Duration dwellPoll = std::chrono::milliseconds(10);
    static constexpr Duration followPeriod = std::chrono::milliseconds(25);

    WheelController(TaskScheduler &scheduler, Platform &platform, PanelFactory panelFactory, QObject *parent = nullptr);
    ~WheelController() override;

    // Set once at launch.
    DropHandler onDrop;
    ItemsProvider itemsProvider;
    // Whether Alt+Return would open the options window for these convert items and files.
    std::function<bool(const QList<WheelItem> &items, const QStringList &paths)> hasConversionOptions;
    // The chord of each wheel now (the stored preferences).
    std::function<std::map<WheelKind, ModifierFlags>()> triggers;
    // The files of the drag over the panel, once per new list: the drag's files become
    // known only when it reaches the panel, so the caller may present new items then
    // (a wheel already up keeps its place).
    std::function<void(const QStringList &paths)> onDragFiles;
    // Total size of the files, none when one is a folder.
    std::function<std::optional<qint64>(const QStringList &paths)> totalFileSize;

    WheelModel &model() { return m_model; }
    const WheelModel &model() const { return m_model; }
    WheelPanelPort *panel() const { return m_panel.get(); }

    void prewarm();
    // Shows the items centred on `point` (logical screen coordinates). `dragFiles`:
    // the files of the drag it is shown for, when they were read as the drag began.
    void present(const QList<WheelItem> &items, QPointF point, const QStringList &dragFiles = {});
    void dismiss(Duration delay);
    void step(WheelStepDirection direction);
    void showHint(const QString &text);
    // Return during a drag: true when an item was chosen.
    bool confirmHighlighted(const QStringList &paths);

    bool isInKeyboardMode() const { return m_keyboard.has_value(); }
    bool isAbsorbingDrop() const { return m_isAbsorbingDrop; }
    // Keyboard mode for files at a point; false when no wheel has anything for them.
    bool presentForKeyboard(const QStringList &paths, QPointF point);
    void endKeyboardMode(bool hidingWheel);

    // Reports of the panel and its drop view.
    void handleHover(std::optional<int> wedge, const QStringList &paths);
    void handleDrop(int wedge, const QStringList &paths);
    void handleAbsorbedDrop();
    // A drag that offers no local files reached the panel: the wheel closes quietly.
    void handleDragWithoutFiles();
    void handlePointerMoved(std::optional<int> wedge);
    void handleClick(std::optional<int> wedge);
    bool handleKey(const WheelKeyEvent &event);
    void handleResignKey();

    // The line that sums up dragged files: "1 item", "3 items", "2 KB", "3 · 2.4 MB".
    static QString summary(qsizetype count, std::optional<qint64> totalBytes);

private:
    struct KeyboardSession
    {
        QStringList paths;
        std::map<WheelKind, QList<WheelItem>> itemsByKind;
        QList<WheelKind> available;
        WheelKind kind = WheelKind::convert;
        ModifierTapTracker taps;
    };

    WheelPanelPort &ensurePanel();
    void setHighlight(std::optional<int> slot);
    void turnPage(int index);
    void updateDwell(std::optional<int> pointerSlot);
    void cancelDwell(bool resettingState);
    void absorbNextDrop();
    void endAbsorbingDrop();
    void updateSummary(const QStringList &paths);
    void updateDropTargets();
    void followPointer();
    void dwellCheck(int slot);

    void showKeyboardWheel(WheelKind kind, std::optional<QPointF> point);
    bool hasOptions(WheelKind kind) const;
    void takeKeyboard(const QString &hint);
    void holdOpenAfterDrop(const QStringList &paths);
    void runHighlighted(std::optional<ModifierFlags> modifiers);
    std::map<WheelKind, QList<WheelItem>> itemsFor(const QStringList &paths) const;

    TaskScheduler &m_scheduler;
    Platform &m_platform;
    PanelFactory m_panelFactory;
    WheelModel m_model;
    std::unique_ptr<WheelPanelPort> m_panel;
    ScheduledTask m_dismissTask;
    ScheduledTask m_hintTask;
    ScheduledTask m_followTask;
    ScheduledTask m_dwellTask;
    QStringList m_summarizedPaths;
    QStringList m_dragFiles;
    std::optional<int> m_lastHoverWedge;
    bool m_hasHoverReading = false;
    bool m_isAbsorbingDrop = false;
    std::optional<KeyboardSession> m_keyboard;
    PageTurnDwell m_pageTurnDwell;
};

} // namespace tovi
