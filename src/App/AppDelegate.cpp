/*
 * Joins the drag monitor, the global shortcut and the wheel, and routes the chosen wedge to a tool
 * or a conversion. A trigger or the shortcut yields paths, the paths yield wedges, and the wheel's
 * drop callback hands the command and paths to `perform`. If a drag's files are still unknown, the
 * request waits in `m_pending` until the wheel reports them; learned files are kept with the
 * drag's serial so that a later drag does not take them over. The callbacks are set in
 * `applicationDidFinishLaunching`, so drags and the shortcut do nothing before it has run.
 */
#include "App/AppDelegate.h"

#include "Convert/ConversionCatalog.h"
#include "Convert/ConversionRunner.h"
#include "Foundation/Defaults.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/Preferences.h"
#include "Platform/GlobalInput.h"
#include "Platform/Platform.h"
#include "Wheel/WheelOrdering.h"

#include <QPointer>

namespace tovi {

namespace {

constexpr auto noticeDuration = std::chrono::milliseconds(1800);
constexpr auto convertFirstDuration = std::chrono::milliseconds(3000);
constexpr auto selectionNoticeDuration = std::chrono::milliseconds(2000);
constexpr auto dragEndDismissDelay = std::chrono::milliseconds(200);

const char *const introductionShownKey = "introductionShown";

QPoint rounded(QPointF point)
{
    return point.toPoint();
}

} // namespace

// Returns true for the second of two presses at most `window` apart. That press clears the stored
// time, so three quick presses give false, true, false. A press that comes too late becomes the
// first of a new pair.
bool RepeatedEmptyPress::press(Instant now)
{
    if (lastPress && now - *lastPress <= window) {
        lastPress.reset();
        return true;
    }
    lastPress = now;
    return false;
}

AppDelegate::AppDelegate(Services services, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_hooks(std::move(hooks))
    , m_wheel(std::make_unique<WheelController>(m_services.scheduler, m_services.platform, m_services.panelFactory))
    , m_dragMonitor(m_services.platform, m_services.scheduler,
                    [prefs = &m_services.preferences] {
                        // Built from the preferences on each call, so a changed trigger needs no
                        // new monitor.
                        std::map<WheelKind, ModifierFlags> triggers;
                        for (const auto &[kind, bits] : prefs->triggers())
                            triggers[kind] = ModifierFlags(bits);
                        return triggers;
                    })
    , m_hotKey(m_services.platform)
{}

AppDelegate::~AppDelegate() = default;

// MARK: Launch

void AppDelegate::applicationDidFinishLaunching()
{
    // A second call would register the shortcut and start the monitor again.
    if (m_launched)
        return;
    m_launched = true;
    if (m_hooks.applyAppearance)
        m_hooks.applyAppearance();

    // Every callback holds the delegate weakly.
    const QPointer<AppDelegate> self(this);
    m_wheel->onDrop = [self](const WheelItem &item, const QStringList &paths, ModifierFlags modifiers) {
        if (self)
            self->perform(item.command, paths, modifiers);
    };
    m_wheel->itemsProvider = [self](WheelKind kind, const QStringList &paths) {
        return self ? self->items(kind, paths) : QList<WheelItem>();
    };
    m_wheel->hasConversionOptions = [](const QList<WheelItem> &items, const QStringList &paths) {
        return hasConversionOptions(items, paths);
    };
    m_wheel->triggers = [self] {
        std::map<WheelKind, ModifierFlags> triggers;
        if (self) {
            for (const auto &[kind, bits] : self->m_services.preferences.triggers())
                triggers[kind] = ModifierFlags(bits);
        }
        return triggers;
    };
    m_wheel->onDragFiles = [self](const QStringList &paths) {
        if (self)
            self->learnDragFiles(paths);
    };

    m_hotKey.onPress = [self] {
        if (self)
            self->openWheelForSelection();
    };
    // The press handler is set first, so a press right after registration is not lost.
    m_hotKey.registerCombo(m_services.preferences.openWheelShortcut());

    m_dragMonitor.onTrigger = [self](WheelKind kind, QPointF point, const DragOffer &offer) {
        if (self)
            self->showWheel(kind, point, offer);
    };
    m_dragMonitor.onDragEnded = [self] {
        if (!self)
            return;
        // The drag is over, so files reported late must not open a wheel for it.
        self->m_pending.reset();
        // A wheel in keyboard mode was opened for a selection, not for this drag, and stays up.
        if (!self->m_wheel->isInKeyboardMode())
            self->m_wheel->dismiss(dragEndDismissDelay);
    };
    m_dragMonitor.onStep = [self](WheelStepDirection direction) {
        if (self)
            self->m_wheel->step(direction);
    };
    m_dragMonitor.onArrowsBlocked = [self] {
        if (self)
            self->m_wheel->showHint(tovi::tr("Let go of Ctrl or Super, then use the arrow keys"));
    };
    // Files the monitor could not name are filled in from those learned in this drag. The result
    // is false once the delegate is gone.
    m_dragMonitor.onConfirm = [self](const QStringList &paths) {
        return self && self->m_wheel->confirmHighlighted(self->dragFiles(paths));
    };

    m_wheel->prewarm();
    // Started after the callbacks above are in place, so the first trigger finds its handler.
    m_dragMonitor.start();
    if (m_hooks.installStatusMenu)
        m_hooks.installStatusMenu();
    if (m_hooks.makeUpdater)
        m_hooks.makeUpdater();

    // The tour opens by itself on the first launch; the key is set before it shows.
    if (m_hooks.presentTour
        && !m_services.defaults.boolean(QString::fromLatin1(introductionShownKey)).value_or(false)) {
        m_services.defaults.setBoolean(QString::fromLatin1(introductionShownKey), true);
        m_hooks.presentTour(false);
    }
}

void AppDelegate::reopen()
{
    if (m_hooks.showSettings)
        m_hooks.showSettings();
}

// MARK: Drags

std::uint64_t AppDelegate::currentDragSerial() const
{
    const GlobalInput *input = m_services.platform.globalInput();
    return input ? input->dragSerial() : 0;
}

// Offered paths win. Learned ones stand in only while the serial they were stored with is current:
// files learned in drag 4 are not used in drag 5.
QStringList AppDelegate::dragFiles(const QStringList &offered) const
{
    if (!offered.isEmpty())
        return offered;
    return m_learnedSerial == currentDragSerial() ? m_learnedFiles : QStringList();
}

// Drops any older waiting request first, so the latest trigger decides the kind and position. Only
// an offer with unknown files can wait; one known to hold none goes on to `presentForDrag` with
// its paths as they are.
void AppDelegate::showWheel(WheelKind kind, QPointF point, const DragOffer &offer)
{
    Q_EMIT wheelRequested(kind, offer.files == DragOffer::Files::some);
    m_wheel->endKeyboardMode(true);
    m_pending.reset();
    QStringList paths = offer.paths;
    if (offer.files == DragOffer::Files::unknown) {
        paths = dragFiles({});
        if (paths.isEmpty()) {
            // The source tells only its drop target: show the wheel at the pointer and
            // fill it when the drag reaches the panel.
            m_pending = PendingDrag{kind, point};
            // An empty wheel gives the drag a target to reach. `wheelPresented` and the tour event
            // wait until `presentForDrag` has wedges.
            m_wheel->present({}, point);
            return;
        }
    }
    presentForDrag(kind, point, paths);
}

void AppDelegate::presentForDrag(WheelKind kind, QPointF point, const QStringList &paths)
{
    const QList<WheelItem> wedges = items(kind, paths);
    if (wedges.isEmpty()) {
        showNothingToOffer(kind, point, paths);
        return;
    }
    m_wheel->present(wedges, point, paths);
    Q_EMIT wheelPresented(kind);
    if (m_hooks.recordTour)
        m_hooks.recordTour(TourEvent{TourEvent::Kind::wheelOpened, kind, {}, paths, false});
}

void AppDelegate::showNothingToOffer(WheelKind kind, QPointF point, const QStringList &paths)
{
    // Closes at once, since an empty wheel may already be up from waiting for the files.
    m_wheel->dismiss(Duration::zero());
    // Files that tools can take after a conversion get a toast naming the convert trigger's keys,
    // and it stays 3 seconds instead of 1.8.
    if (kind == WheelKind::tools && FileTools::needsConversionForTools(paths)) {
        const QString keys = TriggerKeys::describe(m_services.preferences.trigger(WheelKind::convert));
        m_services.toasts.show(FileTools::convertFirstToast(paths, keys), convertFirstDuration, rounded(point));
        return;
    }
    const QString title =
        kind == WheelKind::convert ? tovi::tr("No conversions for this file") : tovi::tr("No tools for this file yet");
    m_services.toasts.show(Toast{QStringLiteral("nosign"), title, std::nullopt, std::nullopt, {}}, noticeDuration,
                           rounded(point));
}

// Called when the wheel reports the dragged files. They are stored even with no request waiting,
// so a later trigger in the same drag finds them through `dragFiles`.
void AppDelegate::learnDragFiles(const QStringList &paths)
{
    m_learnedFiles = paths;
    m_learnedSerial = currentDragSerial();
    if (!m_pending)
        return;
    // Copied out before the reset, which destroys the stored value.
    const PendingDrag pending = *m_pending;
    m_pending.reset();
    presentForDrag(pending.kind, pending.point, paths);
}

// MARK: Routing

QList<WheelItem> AppDelegate::items(WheelKind kind, const QStringList &paths) const
{
    // An empty list is a valid result, which `presentForDrag` answers with a toast instead of a
    // wheel.
    QList<WheelItem> list;
    if (kind == WheelKind::convert) {
        for (OutputFormat format : WheelOrdering::formats(ConversionCatalog::formats(paths), paths))
            list.append(WheelItem{WheelCommand::convert(format), Formats::label(format), std::nullopt});
    } else {
        for (FileTool tool : WheelOrdering::tools(FileTools::available(paths)))
            list.append(WheelItem{WheelCommand::tool(tool), FileTools::title(tool), FileTools::symbol(tool)});
    }
    return list;
}

// One format with options is enough. Tool wedges carry no format and are passed over.
bool AppDelegate::hasConversionOptions(const QList<WheelItem> &items, const QStringList &paths)
{
    for (const WheelItem &item : items) {
        if (const auto format = item.command.format(); format && !OutputOptions(*format, paths).isEmpty())
            return true;
    }
    return false;
}

void AppDelegate::perform(const WheelCommand &command, const QStringList &paths, ModifierFlags modifiers)
{
    const bool optionHeld = modifiers & ModifierBits::option;
    if (m_hooks.recordTour)
        m_hooks.recordTour(TourEvent{TourEvent::Kind::commandRun, WheelKind::convert, command, paths, optionHeld});
    const QPointF pointer = m_services.platform.pointerPosition();
    if (const auto tool = command.fileTool()) {
        if (m_hooks.openTool)
            m_hooks.openTool(*tool, paths, pointer);
        return;
    }
    // Relies on a command that is not a tool having a format; the optional is not checked.
    const OutputFormat format = *command.format();
    // The options hook may decline by returning false. Then, as without the hook, the conversion
    // starts at once with no settings passed.
    if (optionHeld && m_hooks.presentOptions && m_hooks.presentOptions(paths, format, pointer))
        return;
    m_services.runner.convert(paths, format, std::nullopt, rounded(pointer));
}

// MARK: The shortcut on the file manager's selection

void AppDelegate::openWheelForSelection()
{
    // Taken before the copy, whose answer comes through a callback, so the wheel opens where the
    // pointer was at the press.
    const QPointF point = m_services.platform.pointerPosition();
    GlobalInput *input = m_services.platform.globalInput();
    if (!input || !FileManagerSelection::isFileManager(input->activeWindowClass())) {
        handleSelection({SelectionOutcome::Kind::noFileManagerActive, {}, {}}, point);
        return;
    }
    // Further presses are ignored until the running copy has answered.
    if (m_copyPending)
        return;
    m_copyPending = true;
    const QPointer<AppDelegate> self(this);
    input->copySelection([self, point](const SelectionCopy &copy) {
        if (!self)
            return;
        // Cleared for every result, failure included; otherwise the shortcut would stay blocked.
        self->m_copyPending = false;
        switch (copy.result) {
        case SelectionCopy::Result::files:
            self->handleSelection(SelectionOutcome::files(copy.paths), point);
            break;
        case SelectionCopy::Result::nothing:
            self->handleSelection({SelectionOutcome::Kind::nothingSelected, {}, {}}, point);
            break;
        case SelectionCopy::Result::failed:
            self->handleSelection(SelectionOutcome::failed(copy.failure), point);
            break;
        }
    });
}

// Takes the shortcut's route with paths already known, so no copy is needed. An empty list is
// handled as nothing selected.
void AppDelegate::openWheelForFiles(const QStringList &paths)
{
    const QPointF point = m_services.platform.pointerPosition();
    handleSelection(paths.isEmpty() ? SelectionOutcome{SelectionOutcome::Kind::nothingSelected, {}, {}}
                                    : SelectionOutcome::files(paths),
                    point);
}

// The first empty press falls through to its toast; a second one in time opens the settings
// instead. Any other outcome clears the count, so empty, files, empty does not make a pair.
void AppDelegate::handleSelection(const SelectionOutcome &outcome, QPointF point)
{
    if (outcome.isEmptyPress()) {
        if (m_emptyPresses.press(m_services.scheduler.now())) {
            if (m_hooks.showSettings)
                m_hooks.showSettings();
            return;
        }
    } else {
        m_emptyPresses.clear();
    }
    if (outcome.kind == SelectionOutcome::Kind::files) {
        // False means the wheel had nothing to show for these files, so a toast says so.
        if (m_wheel->presentForKeyboard(outcome.paths, point)) {
            if (m_hooks.recordTour)
                m_hooks.recordTour(
                    TourEvent{TourEvent::Kind::selectionWheelOpened, WheelKind::convert, {}, outcome.paths, false});
        } else {
            m_services.toasts.show(Toast{QStringLiteral("nosign"),
                                         tovi::tr("Nothing to do with these files"),
                                         std::nullopt,
                                         std::nullopt,
                                         {}},
                                   noticeDuration, rounded(point));
        }
        return;
    }
    if (const std::optional<Toast> toast =
            FileManagerSelection::toast(outcome, m_services.preferences.openWheelShortcut()))
        m_services.toasts.show(*toast, selectionNoticeDuration, rounded(point));
}

} // namespace tovi
