/*
 * Puts toasts on screen through one reused panel. The controller writes the content and the
 * presented flag into the model, whose signals drive the panel that the factory built around it. A
 * timed toast runs through showAt, presentAt and a scheduled hide; one presented directly has no
 * timeout. m_hideTask holds first the timeout and later the delayed orderOut, so the next toast
 * cancels whichever is pending.
 */
#include "Support/ToastController.h"

#include "Platform/Platform.h"
#include "Platform/ScreenPlacement.h"

namespace tovi {

void ToastModel::setToast(const std::optional<Toast> &toast)
{
    if (m_toast == toast)
        return;
    m_toast = toast;
    Q_EMIT toastChanged();
}

void ToastModel::setPresented(bool presented)
{
    if (m_isPresented == presented)
        return;
    m_isPresented = presented;
    Q_EMIT presentedChanged();
}

ToastController::ToastController(TaskScheduler &scheduler, Platform &platform, PanelFactory factory, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_platform(platform)
    , m_factory(std::move(factory))
{}

ToastController::~ToastController()
{
    m_hideTask.cancel();
    // Another controller may have been installed since; only this one's own registration is
    // cleared.
    if (shared() == this)
        setShared(nullptr);
}

namespace {
ToastController *sharedController = nullptr;
}

ToastController *ToastController::shared()
{
    return sharedController;
}

void ToastController::setShared(ToastController *controller)
{
    sharedController = controller;
}

ToastPanelPort &ToastController::ensurePanel()
{
    if (!m_panel)
        m_panel = m_factory(m_model);
    return *m_panel;
}

void ToastController::present(const Toast &toast, const QPoint &near, std::function<void()> onCancel)
{
    presentAt(toast, QPointF(near), std::move(onCancel));
}

void ToastController::presentAt(const Toast &toast, QPointF near, std::function<void()> onCancel)
{
    // Built before the toast is set, so the panel is already listening when the model signals the
    // change.
    ToastPanelPort &panel = ensurePanel();
    m_hideTask.cancel();
    m_model.setToast(toast);
    const bool cancellable = bool(onCancel);
    m_model.setOnCancel(std::move(onCancel));
    panel.setIgnoresMouse(!cancellable);
    // A toast that replaces one still presented stays where the panel is; only a hidden or
    // departing panel is placed anew.
    if (!panel.isVisible() || !m_model.isPresented()) {
        const std::optional<QRectF> window = m_windowAt ? m_windowAt(near) : std::nullopt;
        panel.moveTo(window ? ScreenPlacement::toastOriginBeside(near, panelSize, *window, m_platform.screenFrames(),
                                                                 m_platform.availableAreas())
                            : ScreenPlacement::toastOrigin(near, panelSize, m_platform.screenFrames(),
                                                           m_platform.availableAreas()));
    }
    panel.orderFront();
    m_model.setPresented(true);
}

void ToastController::show(const Toast &toast, std::chrono::milliseconds duration, std::optional<QPoint> near)
{
    showAt(toast, near ? QPointF(*near) : m_platform.pointerPosition(), duration);
}

void ToastController::showAt(const Toast &toast, QPointF near, Duration duration)
{
    presentAt(toast, near, {});
    // Started after presentAt, which cancels m_hideTask.
    m_hideTask.start(m_scheduler, duration, [this] { hide(); });
    announce(toast);
}

void ToastController::updateProgress(const ToastProgress &progress, const std::optional<QString> &subtitle)
{
    // Progress that arrives after a result has taken over is dropped, so it cannot overwrite that
    // result.
    if (!m_model.toast() || !m_model.toast()->progress)
        return;
    Toast copy = *m_model.toast();
    copy.progress = progress;
    if (subtitle)
        copy.subtitle = subtitle;
    m_model.setToast(copy);
}

void ToastController::hide()
{
    m_hideTask.cancel();
    // The toast stays in the model so that it can still be drawn while it fades; the panel is
    // ordered out 250 ms later, unless a new toast cancels the task first.
    m_model.setPresented(false);
    m_model.setOnCancel({});
    ensurePanel();
    m_hideTask.start(m_scheduler, orderOutDelay, [this] {
        if (m_panel)
            m_panel->orderOut();
    });
}

QString ToastController::announcement(const Toast &toast)
{
    return toast.subtitle ? toast.title + QStringLiteral(", ") + *toast.subtitle : toast.title;
}

void ToastController::announce(const Toast &toast)
{
    ensurePanel().announce(announcement(toast));
}

} // namespace tovi
