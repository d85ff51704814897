#pragma once

#include "App/FileManagerSelection.h"
#include "App/GlobalHotKey.h"
#include "DragDetection/DragMonitor.h"
#include "Foundation/OutputFormat.h"
#include "Foundation/TaskScheduler.h"
#include "Tour/TourEvent.h"
#include "Wheel/WheelController.h"

#include <QObject>
#include <QPointF>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tovi {

class ConversionRunner;
class Platform;
class Preferences;
class Defaults;
class ToastSink;

// The memory of the last press of the global shortcut that found nothing to open.
struct RepeatedEmptyPress
{
    static constexpr Duration window = std::chrono::seconds(2);
    std::optional<Instant> lastPress;

    // An empty press at `now`: true when it is the second within the window (which
    // opens Settings and forgets the pair); otherwise it is remembered.
    bool press(Instant now);
    void clear() { lastPress.reset(); }
};

// The hub of the running application: owns the one wheel controller, the drag
// monitor and the global shortcut, wires every trigger to the wheel (a file drag
// with a chord, the shortcut, "Open Wheel for Selection", a file-manager action)
// and routes what the user chooses on the wheel to the conversion queue, the
// conversion-options window or a tool. GUI thread only.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        Platform &platform;
        TaskScheduler &scheduler;
        Preferences &preferences;
        Defaults &defaults;
        ToastSink &toasts;
        ConversionRunner &runner;
        WheelController::PanelFactory panelFactory;
    };
    // What the layers above the delegate provide; each may be left empty.
    struct Hooks
    {
        // Applies the stored appearance.
        std::function<void()> applyAppearance;
        // Opens the Settings window at the pane shown last.
        std::function<void()> showSettings;
        // The options window for a conversion; true when it opened (it converts itself then).
        std::function<bool(const QStringList &paths, OutputFormat format, QPointF near)> presentOptions;
        // Opens a tool at the pointer (or queues its job).
        std::function<void(FileTool tool, const QStringList &paths, QPointF near)> openTool;
        std::function<void()> installStatusMenu;
        std::function<void()> makeUpdater;
        // The guided tour: what the user did, and its window at the first launch.
        std::function<void(const TourEvent &event)> recordTour;
        std::function<void(bool startingOver)> presentTour;
    };

    AppDelegate(Services services, Hooks hooks, QObject *parent = nullptr);
    ~AppDelegate() override;

    WheelController &wheel() { return *m_wheel; }
    DragMonitor &dragMonitor() { return m_dragMonitor; }
    GlobalHotKey &hotKey() { return m_hotKey; }
    RepeatedEmptyPress &emptyShortcutPresses() { return m_emptyPresses; }

    // The launch sequence: appearance, wheel, shortcut, drag monitor, panel, status
    // menu, updater, then the tour on the first launch.
    void applicationDidFinishLaunching();
    // The running application was started again: Settings at the last pane.
    void reopen();
    // The global shortcut and "Open Wheel for Selection".
    void openWheelForSelection();
    // Files a file-manager action sent: the keyboard wheel at the pointer.
    void openWheelForFiles(const QStringList &paths);
    // What a press of the shortcut found, at the pointer position `point`.
    void handleSelection(const SelectionOutcome &outcome, QPointF point);

    // The drag monitor's trigger.
    void showWheel(WheelKind kind, QPointF point, const DragOffer &offer);
    // Runs a command chosen on the wheel.
    void perform(const WheelCommand &command, const QStringList &paths, ModifierFlags modifiers);
    // The wedges of one wheel for the files.
    QList<WheelItem> items(WheelKind kind, const QStringList &paths) const;

    // Whether any of the convert items has options for these files.
    static bool hasConversionOptions(const QList<WheelItem> &items, const QStringList &paths);

Q_SIGNALS:
    // A drag's chord asked for a wheel; `filesKnown` when the drag's files were read
    // as it began (for tests and benchmarks).
    void wheelRequested(tovi::WheelKind kind, bool filesKnown);
    // A wheel was presented for a drag, with its items (for tests and benchmarks).
    void wheelPresented(tovi::WheelKind kind);

private:
    void presentForDrag(WheelKind kind, QPointF point, const QStringList &paths);
    void showNothingToOffer(WheelKind kind, QPointF point, const QStringList &paths);
    void learnDragFiles(const QStringList &paths);
    QStringList dragFiles(const QStringList &offered) const;
    std::uint64_t currentDragSerial() const;

    Services m_services;
    Hooks m_hooks;
    std::unique_ptr<WheelController> m_wheel;
    DragMonitor m_dragMonitor;
    GlobalHotKey m_hotKey;
    RepeatedEmptyPress m_emptyPresses;
    bool m_launched = false;
    bool m_copyPending = false;

    // A wheel asked for by a drag whose files only the panel can learn.
    struct PendingDrag
    {
        WheelKind kind;
        QPointF point;
    };
    std::optional<PendingDrag> m_pending;
    // The files the panel learned, and the drag they belong to.
    QStringList m_learnedFiles;
    std::uint64_t m_learnedSerial = 0;
};

} // namespace tovi
