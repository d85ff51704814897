/*
 * Builds a tabbed settings window whose size follows the selected pane. A tab click or a call by
 * id ends in didSelect, which switches the page, stores the id, sets the title and emits
 * paneChanged; the window controller answers that signal by resizing. Construction restores the
 * stored pane without emitting anything, so the window controller reads the selection itself for
 * its first title and size. Panes, stacked pages and tab buttons share one index, and that order
 * must stay in step.
 */
#include "ToviKit/ToviSettingsWindow.h"

#include "ToviKit/Icons.h"
#include "ToviKit/SpringAnimation.h"
#include "ToviKit/ToviSettingsMetrics.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

constexpr int kToolbarHeight = 56;
constexpr int kTabWidth = 72;
constexpr double kTabIcon = 20;
// The window's resize: quick and without overshoot.
constexpr Spring kResizeSpring{0.3, 1.0};

// A toolbar tab: the symbol over the title, a rounded highlight when selected.
class TabButton : public QAbstractButton
{
public:
    TabButton(const QString &title, const QString &symbol, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
    {
        setText(title);
        setCheckable(true);
        // Exclusivity works among buttons with the same parent, so all tabs must be children of
        // the toolbar for checking one to uncheck the last.
        setAutoExclusive(true);
        setFocusPolicy(Qt::TabFocus);
        setFont(ToviTheme::systemFont(11));
        setAccessibleName(title);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // A title 40 wide needs 56 and gets the minimum of 72; one 70 wide gets 86. The height of
        // 48 is the toolbar's 56 less its margins of 4 above and below.
        const int width = QFontMetrics(font()).horizontalAdvance(text()) + 16;
        return {std::max(kTabWidth, width), kToolbarHeight - 8};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        // The plate also shows while the tab is held down, before the selection has changed.
        if (isChecked() || isDown()) {
            QPainterPath shape;
            shape.addRoundedRect(r, ToviRadius::small, ToviRadius::small);
            p.fillPath(shape, M::neutralButtonFill().resolve(palette()));
        }
        // The selected symbol in the accent's ink, which reads on the plate in both appearances.
        const QColor ink =
            isChecked() ? ToviTheme::accentInk(ToviTheme::isDark(palette())) : M::textSecondary().resolve(palette());
        // In a 72 × 48 tab the plate spans 2 to 46 vertically, the symbol 7 to 27, and the title
        // starts at 29 with 15 left for it.
        const QRectF icon(r.center().x() - kTabIcon / 2, r.top() + 5, kTabIcon, kTabIcon);
        Icons::paint(p, icon, m_symbol, ink, 1.75);
        p.setPen(M::textPrimary().resolve(palette()));
        p.setFont(font());
        p.drawText(QRectF(r.left(), icon.bottom() + 2, r.width(), r.bottom() - icon.bottom() - 4),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
        if (hasFocus()) {
            QColor ring = ToviTheme::controlAccent(palette());
            ring.setAlphaF(0.6f);
            QPainterPath shape;
            shape.addRoundedRect(r, ToviRadius::small, ToviRadius::small);
            p.strokePath(shape, QPen(ring, 2));
        }
    }

private:
    QString m_symbol;
};

// The toolbar strip: the tabs centred on a band with a hairline under it.
class Toolbar : public QWidget
{
public:
    explicit Toolbar(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(kToolbarHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Fills just the bottom pixel row; the rest of the strip shows the window's background.
        p.fillRect(QRect(0, height() - 1, width(), 1), M::rowBorder().resolve(palette()));
    }
};

} // namespace

// --- Tabs -------------------------------------------------------------------

ToviSettingsTabsController::ToviSettingsTabsController(const QString &appName, const QList<ToviSettingsPane> &panes,
                                                       const ToviPaneMemory &memory, QWidget *parent)
    : QWidget(parent)
    , m_panes(panes)
    , m_memory(memory)
    , m_appName(appName)
    , m_stack(new QStackedWidget(this))
{
    Q_ASSERT_X(!panes.isEmpty(), "ToviSettingsTabsController", "a settings window needs at least one pane");
    // The assertion vanishes in builds without asserts, so this stops those too: the code below
    // takes the first pane unconditionally.
    if (m_panes.isEmpty())
        qFatal("ToviSettingsTabsController: no panes");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *toolbar = new Toolbar(this);
    auto *tabsLayout = new QHBoxLayout(toolbar);
    tabsLayout->setContentsMargins(8, 4, 8, 4);
    tabsLayout->setSpacing(2);
    // This stretch and the equal one added after the last tab share the spare width, which centres
    // the tabs.
    tabsLayout->addStretch(1);
    layout->addWidget(toolbar);
    layout->addWidget(m_stack, 1);

    QStringList ids;
    for (const ToviSettingsPane &pane : m_panes)
        ids.append(pane.id);
    const QString restored = m_memory.restoreIdentifier(ids, m_panes.first().id);

    // While this is set, didSelect returns after switching the page, so nothing is stored or
    // announced during the building of the panes.
    m_configuring = true;
    for (int i = 0; i < m_panes.size(); ++i) {
        const ToviSettingsPane &pane = m_panes[i];
        // A pane without a builder gets an empty widget. A builder that is set must return a
        // widget, as it is used at once.
        QWidget *view = pane.makeView ? pane.makeView() : new QWidget;
        // The fixed size keeps the view's layout still while the window around it is animated.
        view->setFixedSize(pane.contentSize);
        view->setWindowTitle(pane.title);
        // The stack stretches its pages to its own size. This frame takes the stretching, and the
        // view stays at its top left.
        auto *frame = new QWidget;
        auto *frameLayout = new QVBoxLayout(frame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->addWidget(view, 0, Qt::AlignLeft | Qt::AlignTop);
        m_stack->addWidget(frame);

        auto *button = new TabButton(pane.title, pane.systemImage, toolbar);
        button->setObjectName(pane.id);
        tabsLayout->addWidget(button);
        m_buttons.append(button);
        // The index is captured by value and stays right because the pane list and the buttons
        // keep their order after construction.
        connect(button, &QAbstractButton::clicked, this, [this, i] { didSelect(i); });
    }
    tabsLayout->addStretch(1);
    m_configuring = false;

    // An id not in the list gives -1, which becomes 0, the first pane. The selection is set
    // directly, not through didSelect, so no signal, title change or callback happens here.
    m_selected = std::max<int>(0, int(ids.indexOf(restored)));
    m_stack->setCurrentIndex(m_selected);
    m_buttons[m_selected]->setChecked(true);
    // A stale or invalid stored id is replaced at once.
    m_memory.saveIdentifier(m_panes[m_selected].id);
}

void ToviSettingsTabsController::select(const QString &paneID)
{
    // With duplicate ids the first pane wins; a later one can be reached only by its tab.
    for (int i = 0; i < m_panes.size(); ++i) {
        if (m_panes[i].id == paneID) {
            didSelect(i);
            return;
        }
    }
}

QString ToviSettingsTabsController::selectedPaneID() const
{
    return m_panes.value(std::max(0, m_selected)).id;
}

QWidget *ToviSettingsTabsController::paneView(int index) const
{
    // An index out of range gives a null page and so a null result. Otherwise the view is the
    // single item in the page's layout.
    QWidget *frame = m_stack->widget(index);
    if (!frame || !frame->layout() || frame->layout()->count() == 0)
        return nullptr;
    return frame->layout()->itemAt(0)->widget();
}

QAbstractButton *ToviSettingsTabsController::tabButton(int index) const
{
    // Gives null for an index out of range.
    return m_buttons.value(index);
}

int ToviSettingsTabsController::toolbarHeight()
{
    return kToolbarHeight;
}

QString ToviSettingsTabsController::windowTitle(const QString &appName, const ToviSettingsPane &pane, int paneCount,
                                                ToviLanguage language)
{
    if (paneCount == 1)
        return ToviKitStrings::text(ToviKitText::settingsWindowTitle, {appName}, language);
    return pane.title;
}

QString ToviSettingsTabsController::windowTitle(const QString &appName, const ToviSettingsPane &pane, int paneCount)
{
    return windowTitle(appName, pane, paneCount, ToviLanguages::current());
}

void ToviSettingsTabsController::didSelect(int index)
{
    if (index < 0 || index >= m_panes.size())
        return;
    m_selected = index;
    m_stack->setCurrentIndex(index);
    // A clicked tab is already checked; a selection by id is not, and needs this to move the
    // highlight.
    if (!m_buttons[index]->isChecked())
        m_buttons[index]->setChecked(true);
    if (m_configuring)
        return;
    const ToviSettingsPane &pane = m_panes[index];
    // Stored before anything is announced, so listeners run with the new id already saved.
    m_memory.saveIdentifier(pane.id);
    const QString title = windowTitle(m_appName, pane, int(m_panes.size()));
    setWindowTitle(title);
    // A controller without a parent is its own window and has its title already; inside another
    // window, that window needs it too.
    if (QWidget *w = window(); w && w != this)
        w->setWindowTitle(title);
    // The signal goes out before the callback, so the window has already been resized, or begun to
    // animate, when onSelect runs.
    Q_EMIT paneChanged(pane.id, pane.contentSize, title);
    if (onSelect)
        onSelect(pane.id);
}

// --- Window -----------------------------------------------------------------

ToviSettingsWindowController::ToviSettingsWindowController(const QString &appName, const QList<ToviSettingsPane> &panes,
                                                           const ToviPaneMemory &memory, QObject *parent)
    : QObject(parent)
    , m_resize(new SpringAnimation(kResizeSpring, this))
{
    // Titled and closable: no minimise or maximise button, no resize handle.
    m_window =
        new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Closing must only hide the window, since show() brings the same one back with its panes.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Leaves the size to setFixedSize alone. A layout constraint could otherwise hold the window
    // to the panes' minimum size.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_tabs = new ToviSettingsTabsController(appName, panes, memory, m_window);
    layout->addWidget(m_tabs);

    const QString selected = m_tabs->selectedPaneID();
    // The tabs announced nothing while being built, so the restored pane is looked up here. The
    // first pane serves if no id matches.
    const ToviSettingsPane *pane = &panes.first();
    for (const ToviSettingsPane &p : panes) {
        if (p.id == selected) {
            pane = &p;
            break;
        }
    }
    m_window->setWindowTitle(pane->id == selected ? pane->title : appName);
    m_window->setFixedSize(windowSize(pane->contentSize));
    // Without a screen the position is left alone. Centring reads the window's size, so it must
    // follow setFixedSize.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }

    // Each animation step fixes both minimum and maximum size, so the user cannot resize the
    // window even midway.
    connect(m_resize, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_window)
            m_window->setFixedSize(v.toSize());
    });
    connect(m_tabs, &ToviSettingsTabsController::paneChanged, this,
            [this](const QString &, QSize contentSize, const QString &) { resizeToContent(contentSize); });
}

ToviSettingsWindowController::~ToviSettingsWindowController()
{
    // The window has no parent to delete it, so this object owns it. The guarded pointer is null
    // if the window has already gone, and deleting null does nothing.
    delete m_window;
}

QSize ToviSettingsWindowController::windowSize(QSize contentSize)
{
    // The toolbar adds 56 to the height: a 640 × 400 pane needs a 640 × 456 window.
    return {contentSize.width(), contentSize.height() + ToviSettingsTabsController::toolbarHeight()};
}

void ToviSettingsWindowController::resizeToContent(QSize contentSize)
{
    if (!m_window)
        return;
    const QSize target = windowSize(contentSize);
    // A top-left anchored geometry: changing the size keeps the corner.
    const bool animated = m_window->isVisible() && !ToviMotion::reduceMotion();
    if (!animated) {
        // A resize still running would overwrite the size set below with its next step.
        m_resize->stop();
        m_window->setFixedSize(target);
        return;
    }
    // Starts from the present size, so a change of pane during a resize goes on from where the
    // window is.
    m_resize->animate(QVariant::fromValue(m_window->size()), QVariant::fromValue(target), kResizeSpring);
}

void ToviSettingsWindowController::show(const std::optional<QString> &paneID)
{
    // Selecting before showing lets a hidden window take its new size at once, so it appears at
    // that size. An unknown id keeps the current pane.
    if (paneID)
        m_tabs->select(*paneID);
    if (!m_window)
        return;
    m_window->show();
    // Showing a window that is already visible does not bring it forward, hence the raise and the
    // activation.
    m_window->raise();
    m_window->activateWindow();
}

} // namespace tovi
