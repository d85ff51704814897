#pragma once

// The family's settings window: one toolbar tab per pane (symbol over title),
// the window sized to the pane shown and grown or shrunk from its top-left
// corner, reopening on the pane shown last.

#include "ToviKit/ToviKitText.h"
#include "ToviKit/ToviPaneMemory.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QStackedWidget;

namespace tovi {

class SpringAnimation;

// One tab: its id (stored in the memory), title, toolbar symbol, the size of
// the window's content while it shows, and the builder of its view.
struct ToviSettingsPane
{
    QString id;
    QString title;
    QString systemImage;
    QSize contentSize;
    std::function<QWidget *()> makeView;
};

// The toolbar and the panes. Builds every pane's view when made, restores
// the stored pane (the first one when the stored id is missing or unknown)
// and stores it back at once; every later change of pane is stored, retitles
// and resizes the window, then calls onSelect.
class ToviSettingsTabsController : public QWidget
{
    Q_OBJECT
public:
    // `panes` must not be empty.
    ToviSettingsTabsController(const QString &appName, const QList<ToviSettingsPane> &panes,
                               const ToviPaneMemory &memory, QWidget *parent = nullptr);

    const QList<ToviSettingsPane> &panes() const { return m_panes; }
    const ToviPaneMemory &memory() const { return m_memory; }
    const QString &appName() const { return m_appName; }

    // Selects the first pane with this id; an unknown id changes nothing.
    void select(const QString &paneID);
    QString selectedPaneID() const;
    int selectedIndex() const { return m_selected; }
    // The pane's view (built when the controller was made).
    QWidget *paneView(int index) const;
    QAbstractButton *tabButton(int index) const;
    // The toolbar's height above the content.
    static int toolbarHeight();

    // With one pane the kit's "%@ Settings" for the application, else the
    // pane's title.
    static QString windowTitle(const QString &appName, const ToviSettingsPane &pane, int paneCount,
                               ToviLanguage language);
    static QString windowTitle(const QString &appName, const ToviSettingsPane &pane, int paneCount);

    // Called after every change of pane made after construction.
    std::function<void(const QString &)> onSelect;

Q_SIGNALS:
    // The pane changed after construction: its content size and title.
    void paneChanged(const QString &paneID, QSize contentSize, const QString &title);

private:
    void didSelect(int index);
    QList<ToviSettingsPane> m_panes;
    ToviPaneMemory m_memory;
    QString m_appName;
    QStackedWidget *m_stack;
    QList<QAbstractButton *> m_buttons;
    int m_selected = 0;
    bool m_configuring = false;
};

// The window around the tabs: titled and closable, not resizable by the user,
// kept (only hidden) when closed, centred when made.
class ToviSettingsWindowController : public QObject
{
    Q_OBJECT
public:
    ToviSettingsWindowController(const QString &appName, const QList<ToviSettingsPane> &panes,
                                 const ToviPaneMemory &memory, QObject *parent = nullptr);
    ~ToviSettingsWindowController() override;

    QWidget *window() const { return m_window; }
    ToviSettingsTabsController *tabs() const { return m_tabs; }

    // Selects the pane when given, then shows, raises and activates the window.
    void show(const std::optional<QString> &paneID = std::nullopt);

    // The window's size for a pane's content size.
    static QSize windowSize(QSize contentSize);
    // Resizes to the content size keeping the top-left corner: animated when
    // the window is visible and motion is not reduced, else at once.
    void resizeToContent(QSize contentSize);

private:
    QPointer<QWidget> m_window;
    ToviSettingsTabsController *m_tabs;
    SpringAnimation *m_resize;
};

} // namespace tovi
