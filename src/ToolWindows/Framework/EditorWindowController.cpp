/*
 * Shows an editor's view on a rounded glass panel in a frameless window that grows out of a screen
 * point and shrinks back into it. present() wires the actions, builds the view and hands it to
 * install(), which frames, places and shows the window. One number, the presence, drives the whole
 * animation: the spring feeds setPresence(), which turns it into scale and opacity for the frame's
 * effect. Closing ends in the window's Close event, whether dismiss() or something else caused it;
 * eventFilter() passes it to windowClosed(), which unlists the controller and schedules its
 * deletion.
 */
#include "ToolWindows/Framework/EditorWindowController.h"

#include "Foundation/Localized.h"
#include "Foundation/ToastSink.h"
#include "Platform/Platform.h"
#include "Platform/ScreenPlacement.h"
#include "Support/ToastController.h"
#include "ToolWindows/Framework/ColorPanel.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorPlacement.h"
#include "ToviKit/FrameExtents.h"
#include "ToviKit/SoftShadow.h"
#include "ToviKit/SpringAnimation.h"
#include "ToviKit/ToviMaterial.h"
#include "ToviKit/ToviTheme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tovi {

namespace {

// Keys go up from the focus widget, never down: focus the chrome inside the
// editor's view, so that Escape and Return reach it before any click.
void focusKeys(QWidget *content)
{
    // findChild() looks at descendants only. A view that is itself an EditorChrome is not found,
    // but the fallback then focuses that same view.
    QWidget *chrome = content->findChild<EditorChrome *>();
    (chrome ? chrome : content)->setFocus(Qt::ActiveWindowFocusReason);
}

// The painted glass, the window mask and the blur region share this radius; their corners would
// not match otherwise.
constexpr double kRadius = 22;
// Room around the glass for its shadow, on translucent windows only.
constexpr int kShadowMargin = 24;
constexpr Spring kPresentSpring{0.42, 0.8};
constexpr int kReducedMs = 150;
constexpr double kHiddenScale = 0.3;
constexpr auto kResultDuration = std::chrono::milliseconds(1800);
constexpr auto kUnchangedDuration = std::chrono::milliseconds(3000);

QList<EditorWindowController *> &openList()
{
    static QList<EditorWindowController *> list;
    return list;
}

ToastSink *&toastOverride()
{
    static ToastSink *sink = nullptr;
    return sink;
}

// The result can be null, so callers test it before showing a toast.
ToastSink *toasts()
{
    if (toastOverride())
        return toastOverride();
    return ToastController::shared();
}

// Draws the window's content scaled about the anchor and faded while it grows
// in or shrinks away; at full presence the content is drawn as it is.
class PresentationEffect : public QGraphicsEffect
{
public:
    using QGraphicsEffect::QGraphicsEffect;

    void set(double scale, double opacity, QPointF anchor)
    {
        m_scale = scale;
        // The spring can pass 1, and only the scale may follow it: a presence of 1.1 gives scale
        // 1.07 while opacity stays at 1.
        m_opacity = std::clamp(opacity, 0.0, 1.0);
        m_anchor = anchor;
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        // At rest the source is drawn directly, without going through a resampled pixmap. Both
        // tests are needed, since an overshoot has full opacity but a scale other than 1.
        if (m_opacity >= 1 && std::abs(m_scale - 1) < 1e-3) {
            drawSource(painter);
            return;
        }
        if (m_opacity <= 0)
            return;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        painter->save();
        painter->setOpacity(m_opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Scaling between the two translations keeps the anchor fixed. With the anchor at x = 100
        // and scale 0.3, a point at x = 200 lands at 100 + 0.3 * 100 = 130.
        painter->translate(m_anchor);
        painter->scale(m_scale, m_scale);
        painter->translate(-m_anchor);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double m_scale = 1;
    double m_opacity = 1;
    QPointF m_anchor;
};

} // namespace

// The window's one child: the glass (and its shadow when a compositor draws
// translucent windows) with the editor's view inside it.
class EditorFrame : public QWidget
{
public:
    EditorFrame(QWidget *content, int margin, bool translucent, QWidget *parent)
        : QWidget(parent)
        , m_margin(margin)
        , m_translucent(translucent)
        , m_effect(new PresentationEffect(this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setSpacing(0);
        layout->addWidget(content);
        setGraphicsEffect(m_effect);
    }

    PresentationEffect *effect() const { return m_effect; }
    QRectF glass() const { return QRectF(rect()).adjusted(m_margin, m_margin, -m_margin, -m_margin); }

    QPainterPath shape() const
    {
        QPainterPath path;
        path.addRoundedRect(glass(), kRadius, kRadius);
        return path;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = ToviTheme::isDark(palette());
        const QPainterPath glassShape = shape();
        if (m_translucent) {
            m_shadows.paint(p, QStringLiteral("editor-%1x%2").arg(glass().width()).arg(glass().height()), glassShape,
                            16, {0, 8}, QColor(0, 0, 0, dark ? 110 : 60));
        }
        p.fillPath(glassShape, ToviMaterial::tint(dark, m_translucent));
        // The glass's edge: light inside, and a faint dark line on light glass.
        QPainterPath inner;
        // Insetting by half the 0.8 pen width keeps the light line wholly inside the glass, and
        // the radius shrinks by the same amount to stay concentric.
        inner.addRoundedRect(glass().adjusted(0.4, 0.4, -0.4, -0.4), kRadius - 0.4, kRadius - 0.4);
        p.strokePath(inner, QPen(QColor(255, 255, 255, 64), 0.8));
        if (!dark)
            p.strokePath(glassShape, QPen(QColor(0, 0, 0, 26), 0.5));
    }

private:
    int m_margin;
    bool m_translucent;
    PresentationEffect *m_effect;
    SoftShadow m_shadows;
};

EditorWindowController::EditorWindowController() = default;

EditorWindowController::~EditorWindowController()
{
    // Needed when the controller is deleted without passing through windowClosed(). Deleting the
    // window also deletes the frame and the view, which are its children.
    openList().removeAll(this);
    delete m_window;
}

void EditorWindowController::setToastSink(ToastSink *sink)
{
    // The sink is kept as a bare pointer and not owned, so it must be reset before it is
    // destroyed. Null brings back the shared controller.
    toastOverride() = sink;
}

EditorWindowController *EditorWindowController::present(QSize size, QPoint near, const Content &content)
{
    ColorPanel::installPlacement();
    auto *controller = new EditorWindowController;

    // close, finished and focus reach the controller weakly; failed holds nothing.
    const QPointer<EditorWindowController> weak(controller);
    controller->m_actions.close = [weak] {
        if (weak)
            weak->dismiss();
    };
    // The window closes only if something was saved; otherwise it stays open. The toast does not
    // depend on the controller, so it appears even when the window is already gone.
    controller->m_actions.finished = [weak](const SaveOutcome &outcome) {
        const bool saved = !outcome.saved.isEmpty();
        if (saved && weak)
            weak->dismiss();
        const QString subtitle = outcome.subtitle();
        const Toast toast{saved ? QStringLiteral("checkmark") : QStringLiteral("info.circle"), outcome.title(),
                          subtitle.isEmpty() ? std::nullopt : std::optional<QString>(subtitle), std::nullopt,
                          saved ? QStringLiteral("done") : QString()};
        // Any file left unchanged or not saved gives the longer time: two saved and one unchanged
        // show for 3000 ms, two saved alone for 1800 ms.
        if (ToastSink *sink = toasts())
            sink->show(toast, outcome.unchanged > 0 || outcome.notSaved > 0 ? kUnchangedDuration : kResultDuration);
    };
    controller->m_actions.failed = [](const Error &error) {
        const Toast toast{QStringLiteral("exclamationmark.triangle"),
                          tovi::tr("Couldn’t save"),
                          error.description(),
                          std::nullopt,
                          {}};
        if (ToastSink *sink = toasts())
            sink->show(toast, kResultDuration);
    };
    controller->m_actions.focus = [weak] {
        if (weak)
            weak->focus();
    };

    // The view is built before install(), so close and focus do nothing if called during the
    // build: m_presented is still false and m_window still null.
    QWidget *view = content ? content(controller->m_actions) : nullptr;
    if (!view)
        view = new QWidget;
    controller->install(view, near, size);
    // Appending keeps the list oldest first, which frontmostWindow() relies on.
    openList().append(controller);
    return controller;
}

void EditorWindowController::install(QWidget *content, QPoint near, QSize size)
{
    Platform &platform = Platform::current();
    const bool translucent = platform.compositorRuns();
    const int margin = translucent ? kShadowMargin : 0;

    auto *window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("EditorWindow"));
    window->setAttribute(Qt::WA_TranslucentBackground, translucent);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->installEventFilter(this);
    m_window = window;
    m_content = content;

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setFixedSize(size);
    m_frame = new EditorFrame(content, margin, translucent, window);
    layout->addWidget(m_frame);
    window->setFixedSize(size + QSize(2 * margin, 2 * margin));
    // The shadow's room is no part of the window as others see it.
    (new FrameExtents(window, platform))->setMargins(QMargins(margin, margin, margin, margin));
    if (!translucent) {
        QPainterPath glass;
        glass.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), kRadius, kRadius);
        window->setMask(QRegion(glass.toFillPolygon().toPolygon()));
    }

    // Centred on the point, inside the visible area of the screen holding it.
    const std::vector<QRectF> frames = platform.screenFrames();
    const std::vector<QRectF> areas = platform.availableAreas();
    std::optional<QRectF> visible;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (ScreenPlacement::areaContaining(near, {frames[i]})) {
            // Frames and areas are matched by index; a screen without a matching area falls back
            // to its full frame.
            visible = i < areas.size() ? areas[i] : frames[i];
            break;
        }
    }
    if (!visible && !areas.empty())
        visible = areas.front();
    const QRectF frame = EditorPlacement::frame(QSizeF(size), QPointF(near), visible);
    // The anchor is taken from the final frame, so a window pushed in from a screen edge still
    // grows from the point and not from its centre.
    m_anchor = EditorPlacement::anchor(QPointF(near), frame);
    // The frame describes the glass, so the window starts one margin further out: glass at (800,
    // 350) puts a window with a shadow at (776, 326).
    window->move(frame.topLeft().toPoint() - QPoint(margin, margin));

    // Must come before show(), or the first paint could show the panel at full size before it
    // starts to grow.
    setPresence(0);
    window->show();
    // This waits until after show() because windowHandle() is null until the native window exists.
    // The region is offset by the margin to leave the shadow's room out of the blur.
    if (translucent) {
        QPainterPath glass;
        glass.addRoundedRect(QRectF(margin, margin, size.width(), size.height()), kRadius, kRadius);
        platform.requestBlurBehind(window->windowHandle(), QRegion(glass.toFillPolygon().toPolygon()));
    }
    focus();
    focusKeys(content);
    animatePresence(true);
}

void EditorWindowController::setContent(QWidget *view)
{
    if (!view)
        return;
    if (!m_frame || !m_content) {
        delete view;
        return;
    }
    QWidget *old = m_content;
    view->setFixedSize(old->size());
    // replaceWidget() returns the old layout item, which the caller must free; deleting it does
    // not delete the old view.
    delete m_frame->layout()->replaceWidget(old, view);
    m_content = view;
    old->hide();
    old->deleteLater();
    view->show();
    // Focus set while the window is not active takes effect when it is.
    focusKeys(view);
    Q_EMIT contentChanged();
}

QList<EditorWindowController *> EditorWindowController::openWindows()
{
    return openList();
}

QWidget *EditorWindowController::frontmostWindow()
{
    // The active window wins at once; otherwise the last visible one in the list remains. With A
    // and B visible, C hidden and none active, the result is B.
    QWidget *newest = nullptr;
    for (EditorWindowController *controller : openList()) {
        QWidget *window = controller->m_window;
        if (!window || !window->isVisible())
            continue;
        if (window->isActiveWindow())
            return window;
        newest = window;
    }
    return newest;
}

QRect EditorWindowController::contentFrame() const
{
    if (!m_window || !m_content)
        return {};
    return QRect(m_content->mapToGlobal(QPoint(0, 0)), m_content->size());
}

void EditorWindowController::animatePresence(bool presented)
{
    m_presented = presented;
    if (!m_animation) {
        m_animation = new SpringAnimation(kPresentSpring, this);
        connect(m_animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) { setPresence(value.toDouble()); });
    }
    auto *spring = static_cast<SpringAnimation *>(m_animation);
    const double target = presented ? 1 : 0;
    // Without a compositor nothing around the glass can be seen through: no animation.
    if (!Platform::current().compositorRuns() && presented) {
        spring->animate(m_presence, target, std::nullopt);
        return;
    }
    if (ToviMotion::reduceMotion()) {
        spring->stop();
        spring->setEasingCurve(QEasingCurve::OutCubic);
        spring->setDuration(kReducedMs);
        // Starting from the current presence avoids a jump when the direction changes midway: a
        // window dismissed at 0.6 fades from 0.6 to 0.
        spring->setStartValue(m_presence);
        spring->setEndValue(target);
        spring->start();
        return;
    }
    spring->animate(m_presence, target, kPresentSpring);
}

void EditorWindowController::setPresence(double presence)
{
    m_presence = presence;
    if (m_frame) {
        const bool scales = !ToviMotion::reduceMotion();
        // Presence 0 maps to scale 0.3, 0.5 to 0.65 and 1 to 1. Under reduced motion the scale
        // stays 1 and only the opacity changes.
        const double scale = scales ? kHiddenScale + (1 - kHiddenScale) * presence : 1.0;
        const QRectF glass = m_frame->glass();
        // Turns the fractions into frame coordinates: for 400x300 glass at (24, 24), an anchor of
        // (0.5, 0.5) becomes (224, 174).
        const QPointF anchor(glass.left() + m_anchor.x() * glass.width(), glass.top() + m_anchor.y() * glass.height());
        m_frame->effect()->set(scale, presence, anchor);
    }
    Q_EMIT presenceChanged(presence);
}

void EditorWindowController::dismiss()
{
    if (!m_presented)
        return;
    // Without a compositor the shrinking glass would show as an opaque slab the
    // window's size: it goes at once.
    if (!Platform::current().compositorRuns()) {
        m_presented = false;
        if (m_window)
            m_window->close();
        return;
    }
    animatePresence(false);
    const QPointer<EditorWindowController> weak(this);
    // The close follows this timer and not the end of the animation. The reduced-motion fade takes
    // 150 ms, so it fits within the 220 ms.
    QTimer::singleShot(closeDelayMs, this, [weak] {
        if (weak && weak->m_window)
            weak->m_window->close();
    });
}

void EditorWindowController::focus()
{
    if (!m_window)
        return;
    m_window->raise();
    if (!m_window->isActiveWindow()) {
        m_window->activateWindow();
        if (QWindow *handle = m_window->windowHandle())
            Platform::current().activateWindow(handle);
    }
}

bool EditorWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // The work is deferred to the event loop so that the window finishes handling its Close event
    // first. The event is not consumed, and the timer is dropped if the controller dies before it
    // fires.
    if (watched == m_window && event->type() == QEvent::Close)
        QTimer::singleShot(0, this, [this] { windowClosed(); });
    return QObject::eventFilter(watched, event);
}

void EditorWindowController::windowClosed()
{
    // Several Close events may each queue a call; only the first one acts.
    if (m_closed)
        return;
    m_closed = true;
    m_presented = false;
    if (m_animation)
        m_animation->stop();
    if (m_window)
        m_window->hide();
    // Unlisting comes before the signal, so slots of closed() see only the windows that remain.
    openList().removeAll(this);
    Q_EMIT closed();
    deleteLater();
}

} // namespace tovi
