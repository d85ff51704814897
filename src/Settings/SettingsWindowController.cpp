/*
 * Builds the settings window on the first show() and brings it forward on each call.
 * SettingsTabs::all fixes the order: makePanes() turns every tab into an id, a title, a size and a
 * factory, and paneContent() finds a page by the same position. Each pane's content is created
 * once to be measured and thrown away, then again when its factory runs. The services are copied
 * into those factories, so they have to be set before the first show(). When the application is
 * not yet active, show() leaves a one-second watch that raises the window on activation.
 */
#include "Settings/SettingsWindowController.h"

#include "Foundation/Defaults.h"
#include "Foundation/Localized.h"
#include "Foundation/Preferences.h"
#include "Platform/LoginItem.h"
#include "Settings/AboutSettingsPane.h"
#include "Settings/GeneralSettingsPane.h"
#include "Settings/OutputSettingsPane.h"
#include "Settings/WheelsSettingsPane.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsWindow.h"

#include <QApplication>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// Resources of a static library are registered by hand, outside any namespace.
static void registerAppResources()
{
    Q_INIT_RESOURCE(toviapp);
}

namespace tovi {

// --- Tabs ---------------------------------------------------------------------

QString SettingsTabs::paneID(SettingsTab tab)
{
    // The id names the pane in makePanes() and again in show(), so both sides have to take it from
    // here.
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("general");
    case SettingsTab::wheels:
        return QStringLiteral("wheels");
    case SettingsTab::output:
        return QStringLiteral("output");
    case SettingsTab::about:
        return QStringLiteral("about");
    }
    return {};
}

// Searches the tabs with paneID() instead of keeping a second table, so the two directions cannot
// drift apart. An unknown or empty id gives no tab.
std::optional<SettingsTab> SettingsTabs::fromPaneID(const QString &id)
{
    for (SettingsTab tab : all) {
        if (paneID(tab) == id)
            return tab;
    }
    return std::nullopt;
}

QString SettingsTabs::title(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return tovi::tr("General");
    case SettingsTab::wheels:
        return tovi::tr("Wheels");
    case SettingsTab::output:
        return tovi::tr("Output");
    case SettingsTab::about:
        return tovi::tr("About");
    }
    return {};
}

QString SettingsTabs::systemImage(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("gearshape");
    case SettingsTab::wheels:
        return QStringLiteral("chart.pie");
    case SettingsTab::output:
        return QStringLiteral("slider.horizontal.3");
    case SettingsTab::about:
        return QStringLiteral("info.circle");
    }
    return {};
}

int SettingsTabs::extraHeight(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::wheels:
        return 20;
    case SettingsTab::output:
        return 44;
    default:
        return 0;
    }
}

// The widget comes without a parent, so the caller owns it until a layout or page takes it.
// Preferences must be set, because two of the panes take it by reference; the shortcut registrar
// may be null.
QWidget *SettingsTabs::content(SettingsTab tab, const SettingsServices &services)
{
    switch (tab) {
    case SettingsTab::general:
        return new GeneralSettingsPane(services);
    case SettingsTab::wheels:
        return new WheelsSettingsPane(*services.preferences, services.shortcut);
    case SettingsTab::output:
        return new OutputSettingsPane(*services.preferences);
    case SettingsTab::about:
        return new AboutSettingsPane(services);
    }
    return new QWidget;
}

// --- Services -----------------------------------------------------------------

SettingsServices SettingsServices::standard()
{
    SettingsServices s;
    s.preferences = &Preferences::shared();
    s.defaults = &Defaults::standard();
    // The struct holds a plain pointer and is copied freely, so the object has to outlive every
    // copy.
    static LoginItem loginItem;
    s.loginItem = &loginItem;
    s.appIcon = QApplication::windowIcon().isNull() ? applicationIcon() : QApplication::windowIcon();
    s.siblings = &ToviFamily::installedSiblings;
    return s;
}

QIcon SettingsServices::applicationIcon()
{
    // The static's initializer runs once, before the first lookup of the icon's path, which needs
    // the resources registered.
    static const bool registered = [] {
        registerAppResources();
        return true;
    }();
    Q_UNUSED(registered);
    return QIcon(QStringLiteral(":/app/icon.svg"));
}

// --- Controller ---------------------------------------------------------------

SettingsWindowController &SettingsWindowController::shared()
{
    // Lives for the whole run.
    static SettingsWindowController *const instance = new SettingsWindowController(SettingsServices::standard());
    return *instance;
}

SettingsWindowController::SettingsWindowController(SettingsServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_activationTimeout(new QTimer(this))
{
    isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    // One shot per start: if no activation comes within the second, the watch is dropped and a
    // later activation no longer raises the window.
    m_activationTimeout->setSingleShot(true);
    m_activationTimeout->setInterval(1000);
    connect(m_activationTimeout, &QTimer::timeout, this, &SettingsWindowController::removeActivationObserver);
}

SettingsWindowController::~SettingsWindowController()
{
    removeActivationObserver();
}

void SettingsWindowController::setServices(const SettingsServices &services)
{
    // A window that is already built keeps the copies its pane factories captured.
    m_services = services;
}

QWidget *SettingsWindowController::window() const
{
    return m_controller ? m_controller->window() : nullptr;
}

QWidget *SettingsWindowController::paneContent(SettingsTab tab) const
{
    if (!m_controller)
        return nullptr;
    // The position in the tab list is also the pane's index, since makePanes() appends in that
    // order.
    const int index =
        int(std::find(SettingsTabs::all.begin(), SettingsTabs::all.end(), tab) - SettingsTabs::all.begin());
    auto *page = qobject_cast<ToviSettingsPage *>(m_controller->tabs()->paneView(index));
    if (!page || !page->column() || !page->column()->layout() || page->column()->layout()->count() == 0)
        return nullptr;
    return page->column()->layout()->itemAt(0)->widget();
}

// Takes ownership of the content: the layout makes it a child of the temporary column, and
// deleting the column deletes it too. Do not use the pointer afterwards.
double SettingsWindowController::measure(QWidget *content)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(content);
    column->setFixedWidth(measureWidth);
    // Styles and fonts have to be applied before the layout is asked for its height. Wrapped text
    // makes that height depend on the width, hence heightForWidth() where it is supported.
    column->ensurePolished();
    layout->activate();
    const double h = layout->hasHeightForWidth() ? layout->heightForWidth(measureWidth) : column->sizeHint().height();
    delete column;
    return h;
}

QSize SettingsWindowController::contentSize(double measuredHeight, int extraHeight)
{
    // Rounded up so that no fraction of a line is cut off, then clamped. A measured 400.2 with 44
    // extra gives 476.2, so 477; a measured 60 with no extra gives 92, raised to 120.
    const double h = std::ceil(measuredHeight + 32 + extraHeight);
    return {paneWidth, int(std::min(720.0, std::max(120.0, h)))};
}

QList<ToviSettingsPane> SettingsWindowController::makePanes(const SettingsServices &services)
{
    QList<ToviSettingsPane> panes;
    for (SettingsTab tab : SettingsTabs::all) {
        // Measured once, when the window is built, on a view thrown away.
        const double measured = measure(SettingsTabs::content(tab, services));
        panes.append({SettingsTabs::paneID(tab), SettingsTabs::title(tab), SettingsTabs::systemImage(tab),
                      contentSize(measured, SettingsTabs::extraHeight(tab)), [tab, services] {
                          // The content must be the first thing in the page's column, where
                          // paneContent() looks for it. The services are captured by value because
                          // this may run after makePanes() has returned.
                          auto *page = new ToviSettingsPage;
                          page->addSection(SettingsTabs::content(tab, services));
                          return static_cast<QWidget *>(page);
                      }});
    }
    return panes;
}

void SettingsWindowController::show(std::optional<SettingsTab> tab)
{
    // Later calls reuse the window, with its measured sizes and titles. The defaults must be set
    // by now, as the pane memory takes them by reference.
    if (!m_controller) {
        m_controller = std::make_unique<ToviSettingsWindowController>(
            appName, makePanes(m_services),
            ToviPaneMemory(ToviPaneMemory::defaultKey, std::nullopt, *m_services.defaults));
        if (!m_services.appIcon.isNull())
            m_controller->window()->setWindowIcon(m_services.appIcon);
    }
    m_controller->show(tab ? std::optional<QString>(SettingsTabs::paneID(*tab)) : std::nullopt);
    if (isApplicationActive && isApplicationActive())
        return;
    // The activation has not arrived yet: bring the window forward once it does,
    // for a second at most.
    removeActivationObserver();
    // The previous watch was removed just above, so repeated calls leave one connection and
    // restart the full second.
    m_activationObserver =
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                return;
            if (QWidget *w = window()) {
                w->raise();
                w->activateWindow();
            }
            // One activation is enough; without this, switching back to the application within the
            // second would raise the window again.
            removeActivationObserver();
        });
    m_activationTimeout->start();
}

bool SettingsWindowController::isWaitingForActivation() const
{
    return bool(m_activationObserver);
}

// Ends the watch from any side: activation, timeout, a new show() or destruction. It may be called
// when nothing is being watched.
void SettingsWindowController::removeActivationObserver()
{
    if (m_activationObserver)
        disconnect(m_activationObserver);
    m_activationObserver = {};
    m_activationTimeout->stop();
}

} // namespace tovi
