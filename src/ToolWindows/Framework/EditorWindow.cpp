/*
 * Builds an editor panel with a title, a close button, the caller's content and a footer, and
 * shows it in a frameless window that stays on top. The content function given to present()
 * receives the close and focus actions, so a view such as EditorChrome can end its window without
 * knowing the controller. Closing runs from dismiss() through a fade to finishClose(), which takes
 * the controller off the shared list, announces the close and schedules its deletion. The
 * controller owns the window and deletes it in its destructor.
 */
#include "ToolWindows/Framework/EditorWindow.h"

#include "Foundation/Localized.h"
#include "Platform/ScreenPlacement.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

constexpr int kFadeMs = 220;
constexpr int kShadowMargin = 18;

// The list is built on first use, so no static initialisation order matters.
QList<EditorWindowController *> &openList()
{
    static QList<EditorWindowController *> list;
    return list;
}

// The header's round close button.
class CloseButton : public QAbstractButton
{
public:
    explicit CloseButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(22, 22);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(tovi::tr("Close"));
        setToolTip(tovi::tr("Close"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isDown() ? 0.7 : 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(M::neutralButtonFill().resolve(palette()));
        p.drawEllipse(QRectF(rect()));
        Icons::paint(p, QRectF(rect()).adjusted(6, 6, -6, -6), QStringLiteral("xmark"),
                     M::textSecondary().resolve(palette()), 2.5);
        if (hasFocus()) {
            QColor ring = ToviTheme::controlAccent(palette());
            ring.setAlphaF(0.6f);
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
};

} // namespace

// --- Chrome -------------------------------------------------------------------

EditorChrome::EditorChrome(const QString &title, const QString &primaryTitle, bool primaryEnabled, bool closesOnEscape,
                           EditorActions actions, std::function<void()> onReset, std::function<void()> onPrimary,
                           QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_closesOnEscape(closesOnEscape)
    , m_content(content ? content : new QWidget)
{
    // The chrome must be able to hold focus itself: keyPressEvent() gets Escape and Return only
    // when it, or a child that ignores them, has the focus.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new ToviLabel(title, M::textPrimary(), ToviTheme::systemFont(13, QFont::DemiBold), this);
    header->addWidget(m_title, 1);
    m_close = new CloseButton(this);
    connect(static_cast<QAbstractButton *>(m_close), &QAbstractButton::clicked, this, [this] {
        if (m_actions.close)
            m_actions.close();
    });
    header->addWidget(m_close, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(header);

    m_content->setParent(this);
    column->addWidget(m_content, 1);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    // Without a reset callback there is no Reset button, and the stretch alone keeps the primary
    // button at the right.
    if (onReset) {
        m_reset = new ToviButton(tovi::tr("Reset"), ToviControlSize::small, this);
        connect(m_reset, &QAbstractButton::clicked, this, [onReset] { onReset(); });
        footer->addWidget(m_reset);
    }
    footer->addStretch(1);
    m_primary = new ToviButton(primaryTitle, ToviControlSize::regular, this);
    m_primary->setEnabled(primaryEnabled);
    if (onPrimary)
        connect(m_primary, &QAbstractButton::clicked, this, [onPrimary] { onPrimary(); });
    footer->addWidget(m_primary);
    column->addLayout(footer);
}

void EditorChrome::setPrimaryEnabled(bool enabled)
{
    m_primary->setEnabled(enabled);
}

void EditorChrome::keyPressEvent(QKeyEvent *event)
{
    // When closing on Escape is off, the key falls through to QWidget, which ignores it and so
    // lets it travel on to the parent.
    if (event->key() == Qt::Key_Escape && m_closesOnEscape) {
        if (m_actions.close)
            m_actions.close();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_primary->isEnabled()) {
        // animateClick() shows the button pressed and emits clicked after a short delay, so the
        // primary callback runs after this handler has returned.
        m_primary->animateClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EditorChrome::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the 1-pixel border on 0.5, so it covers 0 to 1 and is not cut
    // off at the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ToviRadius::card, ToviRadius::card);
    p.fillPath(shape, palette().color(QPalette::Window));
    p.strokePath(shape, QPen(M::rowBorder().resolve(palette()), 1));
}

// --- Window -------------------------------------------------------------------

EditorWindowController::EditorWindowController()
    : m_fade(new QVariantAnimation(this))
{
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_window)
            m_window->setWindowOpacity(v.toDouble());
    });
    connect(m_fade, &QVariantAnimation::finished, this, &EditorWindowController::finishClose);
}

EditorWindowController::~EditorWindowController()
{
    // This repeats the removal in finishClose() for a controller deleted without a fade. The
    // window has no parent, so nothing else would delete it.
    openList().removeAll(this);
    delete m_window;
}

QPoint EditorWindowController::placement(QSize size, QPoint near, const QRect &area)
{
    // Halving in floating point keeps odd sizes exact until the final rounding. A 400x300 window
    // near (1000, 500) starts at (800, 350) before it is clamped into the area.
    const QPointF centred(near.x() - size.width() / 2.0, near.y() - size.height() / 2.0);
    return ScreenPlacement::clampedInto(centred, QSizeF(size), QRectF(area)).toPoint();
}

EditorWindowController *EditorWindowController::present(QSize size, QPoint near,
                                                        const std::function<QWidget *(const EditorActions &)> &content)
{
    auto *controller = new EditorWindowController;
    QPointer<EditorWindowController> weak(controller);
    // The actions hold the controller weakly because the view may keep copies; once the controller
    // is deleted they do nothing.
    controller->m_actions.close = [weak] {
        if (weak)
            weak->dismiss();
    };
    controller->m_actions.focus = [weak] {
        if (weak && weak->m_window) {
            weak->m_window->raise();
            weak->m_window->activateWindow();
        }
    };

    auto *window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    QWidget *view = content ? content(controller->m_actions) : new QWidget;
    view->setFixedSize(size);
    auto *shadow = new QGraphicsDropShadowEffect(view);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
    view->setGraphicsEffect(shadow);
    layout->addWidget(view);
    controller->m_window = window;

    // The shadow needs room on both sides, so 400x300 content gives a 436x336 window.
    const QSize outer = size + QSize(2 * kShadowMargin, 2 * kShadowMargin);
    QScreen *screen = QGuiApplication::screenAt(near);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the area is a rectangle of the window's own size at the origin.
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), outer);
    window->setFixedSize(outer);
    window->move(placement(outer, near, area));
    openList().append(controller);
    window->show();
    window->raise();
    window->activateWindow();
    view->setFocus(Qt::ActiveWindowFocusReason);
    return controller;
}

QList<EditorWindowController *> EditorWindowController::openWindows()
{
    // Callers get their own copy, so a window that closes while they iterate does not disturb
    // them.
    return openList();
}

void EditorWindowController::dismiss()
{
    // The flag is not cleared again, so a second call cannot restart the fade, even between its
    // end and the deferred deletion.
    if (m_closing)
        return;
    m_closing = true;
    m_fade->start();
}

void EditorWindowController::finishClose()
{
    if (m_window)
        m_window->hide();
    // Leaving the list comes before the signal, so slots of closed() no longer find this
    // controller in openWindows(). Deletion is deferred because this runs inside a signal of
    // m_fade, a child of the controller.
    openList().removeAll(this);
    Q_EMIT closed();
    deleteLater();
}

} // namespace tovi
