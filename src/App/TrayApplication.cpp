#include "App/TrayApplication.h"

#include "App/MainMenu.h"
#include "App/Updater.h"
#include "Convert/ConversionRunner.h"
#include "Foundation/Defaults.h"
#include "Foundation/KeyCodes.h"
#include "Foundation/Localized.h"
#include "Foundation/Preferences.h"
#include "Platform/GlobalInput.h"
#include "Platform/Platform.h"
#include "Settings/ConvertOptionsView.h"
#include "Settings/SettingsWindowController.h"
#include "Support/ToastView.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "Tour/TourProgress.h"
#include "Tour/TourWindow.h"
#include "ToviKit/ToviAppearanceController.h"
#include "Wheel/WheelPanel.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

namespace tovi {

namespace {

// While a wheel opened by a drag is in use, its keys never reach our own windows.
class WheelKeyFilter final : public QObject
{
public:
    WheelKeyFilter(DragMonitor &monitor, QObject *parent)
        : QObject(parent)
        , m_monitor(monitor)
    {
        qApp->installEventFilter(this);
    }
    ~WheelKeyFilter() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const auto code = KeyCodes::fromQtKey(key->key(), key->modifiers() & Qt::KeypadModifier);
        return code && m_monitor.takesWheelKey(*code);
    }

private:
    DragMonitor &m_monitor;
};

// Tests and benchmarks follow the application through TOVI_TRACE, a file that gets a
// line "<event> <monotonic ns>" when it is ready, when a drag's chord asks for a
// wheel ("chord-files-known" or "chord-files-unknown"), when a wheel is presented for a
// drag, when a wedge is highlighted ("highlight-<slot>"), when the wheel has
// painted after showing, as the tour goes: "tour-shown", "tour-closed",
// "tour-<step>" when a step shows, "tour-underway" and "tour-done-<step>", when a
// toast shows ("toast-<symbol>"), when the tray is there ("tray") or none came and
// Settings opened instead ("no-tray"), and for tool windows: opened
// ("tool-opened-<tool>"), the primary button's state ("tool-primary-enabled",
// "tool-primary-disabled") and closed ("tool-closed").
void trace(const char *event)
{
    static const QByteArray path = qgetenv("TOVI_TRACE");
    if (path.isEmpty())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    QFile file(QFile::decodeName(path));
    if (file.open(QIODevice::Append))
        file.write(QByteArray(event) + ' ' + QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec) + '\n');
}

// Traces a tool window's primary button as it is enabled and disabled.
class PrimaryTracer final : public QObject
{
public:
    explicit PrimaryTracer(QWidget *button)
        : QObject(button)
    {
        button->installEventFilter(this);
        traceState(button);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange)
            traceState(static_cast<QWidget *>(watched));
        return false;
    }

private:
    static void traceState(const QWidget *button)
    {
        trace(button->isEnabled() ? "tool-primary-enabled" : "tool-primary-disabled");
    }
};

void traceToolWindow(FileTool tool, EditorWindowController *controller)
{
    if (!controller || qEnvironmentVariableIsEmpty("TOVI_TRACE"))
        return;
    trace(QByteArray("tool-opened-" + QByteArray(FileTools::row(tool).caseName)).constData());
    QObject::connect(controller, &EditorWindowController::closed, [] { trace("tool-closed"); });
    // A picture tool's editor arrives once its pictures are read.
    const auto traceEditor = [controller] {
        if (const auto *chrome = controller->content() ? controller->content()->findChild<EditorChrome *>() : nullptr)
            new PrimaryTracer(chrome->primaryButton());
    };
    traceEditor();
    QObject::connect(controller, &EditorWindowController::contentChanged, controller, traceEditor);
}

} // namespace

TrayApplication::TrayApplication(Platform &platform, QObject *parent)
    : QObject(parent)
    , m_platform(platform)
{
    TaskScheduler &scheduler = TaskScheduler::system();
    m_toasts = std::make_unique<ToastController>(scheduler, platform, ToastPanel::factory());
    ToastController::setShared(m_toasts.get());
    // A toast near Settings or the tour speaks of that window (the tour's
    // practice results, the start notice): it goes beside it.
    m_toasts->setWindowAt([this](QPointF point) -> std::optional<QRectF> {
        for (const QWidget *window : {m_settings ? m_settings->window() : nullptr, TourWindowController::window()}) {
            if (window && window->isVisible() && QRectF(window->frameGeometry()).contains(point))
                return QRectF(window->frameGeometry());
        }
        return std::nullopt;
    });

    ConversionRunner &runner = ConversionRunner::shared();
    runner.setSink(m_toasts.get());
    runner.setScheduler(scheduler);
    runner.setSettingsProvider([] { return Preferences::shared().output(); });
    // A GIF or a video keeps every core busy: the menus, the wheel and a quit
    // still answer at once.
    runner.setJobNiceness(10);

    const WheelController::PanelFactory panels = [&platform](WheelController &controller) {
        std::unique_ptr<WheelPanelPort> port = WheelPanel::factory(platform)(controller);
        static_cast<WheelPanel *>(port.get())->onShownPainted = [] { trace("painted"); };
        return port;
    };
    AppDelegate::Services services{platform, scheduler, Preferences::shared(), Defaults::standard(), *m_toasts,
                                   runner,   panels};
    AppDelegate::Hooks hooks;
    hooks.applyAppearance = [] { ToviAppearanceController::instance().applyStored(Defaults::standard()); };
    hooks.showSettings = [this] { showSettings(); };
    hooks.presentTour = [](bool startingOver) { TourWindowController::present(startingOver); };
    hooks.recordTour = [](const TourEvent &event) { TourProgress::shared().record(event); };
    hooks.presentOptions = [&runner](const QStringList &paths, OutputFormat format, QPointF near) {
        return ConvertOptionsView::present(paths, format, near.toPoint(), Preferences::shared(), runner,
                                           ConvertOptionsModel::mediaProber())
               != nullptr;
    };
    hooks.openTool = [](FileTool tool, const QStringList &paths, QPointF near) {
        traceToolWindow(tool, ToolLauncher::open(tool, paths, near));
    };
    hooks.installStatusMenu = [this] { m_statusMenu->install(); };
    hooks.makeUpdater = [this] {
        Updater &updater = Updater::shared();
        connect(&updater, &Updater::availableVersionChanged, this, [this] { m_statusMenu->followUpdates(); });
    };
    m_delegate = std::make_unique<AppDelegate>(services, hooks);
    connect(m_delegate.get(), &AppDelegate::wheelRequested, this,
            [](WheelKind, bool filesKnown) { trace(filesKnown ? "chord-files-known" : "chord-files-unknown"); });
    connect(m_delegate.get(), &AppDelegate::wheelPresented, this, [] { trace("presented"); });
    connect(&m_toasts->model(), &ToastModel::toastChanged, this, [this] {
        if (const std::optional<Toast> &toast = m_toasts->model().toast())
            trace(QByteArray("toast-" + toast->systemImage.toUtf8()).constData());
    });
    WheelModel &wheel = m_delegate->wheel().model();
    connect(&wheel, &WheelModel::highlightedSlotChanged, this, [&wheel] {
        const std::optional<int> slot = wheel.highlightedSlot();
        trace(slot ? QByteArray("highlight-" + QByteArray::number(*slot)).constData() : "highlight-none");
    });

    traceTour();

    m_statusMenu = std::make_unique<StatusMenuController>([this] { m_delegate->openWheelForSelection(); });
    m_statusMenu->shortcut = [] { return Preferences::shared().openWheelShortcut(); };
    m_statusMenu->showSettings = [this] { showSettings(); };
    m_statusMenu->showAbout = [this] { showAbout(); };
    m_statusMenu->availableVersion = [] { return Updater::shared().availableVersion(); };
    m_statusMenu->checkForUpdates = [] { Updater::shared().checkForUpdates(); };
    m_statusMenu->canCheckForUpdates = [] { return Updater::shared().canCheckForUpdates(); };
    m_statusMenu->quit = [] { QApplication::quit(); };
    m_statusMenu->darkPanel = [] { return ToviAppearanceController::instance().desktopPrefersDark(); };
    connect(&ToviAppearanceController::instance(), &ToviAppearanceController::appearanceChanged, this,
            [this] { m_statusMenu->followUpdates(); });

    // Settings reaches the running application's shortcut, updates and file-manager actions.
    m_registrar = std::make_unique<HotKeyRegistrar>(m_delegate->hotKey());
    m_fileManagerActions = std::make_unique<InstalledFileManagerActions>(QCoreApplication::applicationFilePath());
    SettingsServices settings = SettingsServices::standard();
    settings.shortcut = m_registrar.get();
    settings.updates = &Updater::shared();
    settings.fileManagerActions = m_fileManagerActions.get();
    settings.reviewIntroduction = [] { TourWindowController::review(); };
    m_settings = std::make_unique<SettingsWindowController>(settings);

    m_menus = MainMenu::make(this, {[this] { showSettings(); }, [] { QApplication::quit(); }});
    new WheelKeyFilter(m_delegate->dragMonitor(), this);

    m_server.onMessage = [this](const InstanceMessage &message) { return handleMessage(message); };
    trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

void TrayApplication::traceTour()
{
    if (qEnvironmentVariableIsEmpty("TOVI_TRACE"))
        return;
    struct Seen
    {
        bool active = false;
        std::optional<TourStep> step;
        bool underWay = false;
        QSet<TourStep> completed;
    };
    TourProgress &progress = TourProgress::shared();
    auto seen = std::make_shared<Seen>();
    seen->completed = progress.completed();
    connect(&progress, &TourProgress::changed, this, [&progress, seen] {
        if (progress.isActive() != seen->active) {
            seen->active = progress.isActive();
            trace(seen->active ? "tour-shown" : "tour-closed");
        }
        if (progress.current() != seen->step) {
            seen->step = progress.current();
            trace(QByteArray("tour-" + TourSteps::rawValue(progress.current()).toLatin1()).constData());
        }
        if (progress.isUnderWay() && !seen->underWay)
            trace("tour-underway");
        seen->underWay = progress.isUnderWay();
        for (TourStep step : progress.completed()) {
            if (!seen->completed.contains(step))
                trace(QByteArray("tour-done-" + TourSteps::rawValue(step).toLatin1()).constData());
        }
        seen->completed = progress.completed();
    });
}

TrayApplication::~TrayApplication()
{
    ConversionRunner::shared().cancelAll();
    ConversionRunner::shared().setSink(nullptr);
}

bool TrayApplication::start(const QString &socketPath)
{
    m_delegate->applicationDidFinishLaunching();
    // Listen only once set up: a starter that finds no socket yet tries again, rather
    // than waiting on a half-started instance.
    if (!m_server.listen(socketPath)) {
        std::fprintf(stderr, "toviconvert: cannot listen at %s: %s\n", qPrintable(socketPath),
                     qPrintable(m_server.errorString()));
        return false;
    }
    trace("ready");
    watchForTray();
    return true;
}

std::optional<Toast> TrayApplication::startNotice(bool globalInput, bool tray)
{
    // A pill shows three short lines: the texts stay that short.
    if (globalInput && tray)
        return std::nullopt;
    if (tray) {
        return Toast{QStringLiteral("info.circle"),
                     tovi::tr("Drag chords and the shortcut are off"),
                     tovi::tr("They need an X11 session. The tray, Settings and file-manager actions work."),
                     std::nullopt,
                     {}};
    }
    if (globalInput) {
        return Toast{QStringLiteral("info.circle"),
                     tovi::tr("This desktop shows no tray"),
                     tovi::tr("Settings opened instead. Start Tovi Convert again to reopen it."),
                     std::nullopt,
                     {}};
    }
    return Toast{QStringLiteral("info.circle"),
                 tovi::tr("No tray, drag chords or shortcut here"),
                 tovi::tr("Settings opened instead; start Tovi Convert again to reopen it. File-manager actions work."),
                 std::nullopt,
                 {}};
}

void TrayApplication::announceStart(bool tray, QDeadlineTimer wheelWait)
{
    // A wheel opened while the tray was waited for is used first, for a
    // while: the notice and Settings take the focus, which closes it.
    if (!tray && m_delegate->wheel().model().isPresented() && !wheelWait.hasExpired()) {
        QTimer::singleShot(250, this, [this, wheelWait] { announceStart(false, wheelWait); });
        return;
    }
    const bool globalInput = m_platform.globalInput();
    trace(tray ? "tray" : "no-tray");
    const std::optional<Toast> notice = startNotice(globalInput, tray);
    if (!notice)
        return;
    QStringList lines;
    if (!globalInput)
        lines << tovi::tr("Dragging with a chord and the global shortcut need an X11 session.");
    if (!tray)
        lines << tovi::tr("This desktop shows no tray: Settings opened instead; start toviconvert again to reopen it.");
    std::fprintf(stderr, "toviconvert: %s\n", qPrintable(lines.join(QLatin1Char(' '))));
    const auto duration = std::chrono::milliseconds(tray ? 5000 : 8000);
    if (tray) {
        m_toasts->show(*notice, duration);
        return;
    }
    // The notice speaks of Settings: it goes beside the window, not over it.
    showSettings();
    const QWidget *settings = m_settings->window();
    if (settings && settings->isVisible())
        m_toasts->showAt(*notice, QRectF(settings->frameGeometry()).center(), duration);
    else
        m_toasts->show(*notice, duration);
}

void TrayApplication::watchForTray()
{
    // One notice, once the tray is known: tray hosts may start after us (an
    // autostarted session), so they are asked again for a while.
    if (trayAvailable && trayAvailable()) {
        announceStart(true);
        return;
    }
    const QDeadlineTimer deadline(trayGrace);
    m_trayWait.setInterval(250);
    m_trayWait.callOnTimeout(this, [this, deadline] {
        const bool tray = trayAvailable && trayAvailable();
        if (!tray && !deadline.hasExpired())
            return;
        m_trayWait.stop();
        announceStart(tray);
    });
    m_trayWait.start();
}

bool TrayApplication::handleMessage(const InstanceMessage &message)
{
    if (message.command == InstanceMessage::Command::reopen) {
        m_delegate->reopen();
        return true;
    }
    const InstancePaths checked = InstancePaths::check(message.paths);
    if (checked.paths.isEmpty()) {
        m_delegate->handleSelection(SelectionOutcome::failed(checked.problems.value(0)), m_platform.pointerPosition());
        return true;
    }
    m_delegate->openWheelForFiles(checked.paths);
    return true;
}

void TrayApplication::showSettings()
{
    m_settings->show();
}

void TrayApplication::showAbout()
{
    m_settings->show(SettingsTab::about);
}

} // namespace tovi
