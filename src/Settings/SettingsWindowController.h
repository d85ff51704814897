#pragma once

// The one settings window of the run, with its four tabs. Every way into
// Settings goes through show(tab).

#include "Settings/SettingsServices.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace tovi {

class ToviSettingsWindowController;
struct ToviSettingsPane;

enum class SettingsTab { general, wheels, output, about };

namespace SettingsTabs {
inline constexpr std::array<SettingsTab, 4> all{SettingsTab::general, SettingsTab::wheels, SettingsTab::output,
                                                SettingsTab::about};
QString paneID(SettingsTab tab);
std::optional<SettingsTab> fromPaneID(const QString &id);
// Localized at each call.
QString title(SettingsTab tab);
QString systemImage(SettingsTab tab);
// Points added to the measured height of the pane.
int extraHeight(SettingsTab tab);
// A new view of the pane (its sections, without the scrolling page).
QWidget *content(SettingsTab tab, const SettingsServices &services);
} // namespace SettingsTabs

class SettingsWindowController : public QObject
{
    Q_OBJECT
public:
    static inline const QString appName = QStringLiteral("Tovi Convert");
    static constexpr int paneWidth = 460;
    static constexpr int measureWidth = 428;

    // The application's one controller, over SettingsServices::standard()
    // until the application sets its services.
    static SettingsWindowController &shared();

    explicit SettingsWindowController(SettingsServices services, QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // Takes effect when the window is built (at the first show).
    void setServices(const SettingsServices &services);
    const SettingsServices &services() const { return m_services; }

    // Opens the window (built on first use), selects the tab when given (the
    // pane shown last otherwise) and brings the window to the front.
    void show(std::optional<SettingsTab> tab = std::nullopt);

    // The kit's window; null before the first show.
    ToviSettingsWindowController *controller() const { return m_controller.get(); }
    QWidget *window() const;
    // The content widget of a tab's pane; null before the first show.
    QWidget *paneContent(SettingsTab tab) const;

    // The four panes in tab order, each sized by measuring its content.
    static QList<ToviSettingsPane> makePanes(const SettingsServices &services);
    // 460 wide; the measured height plus 32 and the tab's extra, within 120 … 720.
    static QSize contentSize(double measuredHeight, int extraHeight);
    // The height of a pane's content laid out 428 wide.
    static double measure(QWidget *content);

    // Whether the window waits for the application to become active.
    bool isWaitingForActivation() const;
    // Asked after showing: is the application active now? (tests replace it)
    std::function<bool()> isApplicationActive;

private:
    void removeActivationObserver();
    SettingsServices m_services;
    std::unique_ptr<ToviSettingsWindowController> m_controller;
    QMetaObject::Connection m_activationObserver;
    QTimer *m_activationTimeout;
};

} // namespace tovi
