#pragma once

#include "Foundation/TaskScheduler.h"
#include "Foundation/ToastSink.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

namespace tovi {

class Platform;

// The observable state of the toast on screen. GUI thread only.
class ToastModel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<Toast> &toast() const { return m_toast; }
    bool isPresented() const { return m_isPresented; }
    const std::function<void()> &onCancel() const { return m_onCancel; }

    // Setters notify only on change; onCancel is not observed.
    void setToast(const std::optional<Toast> &toast);
    void setPresented(bool presented);
    void setOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }

Q_SIGNALS:
    void toastChanged();
    void presentedChanged();

private:
    std::optional<Toast> m_toast;
    bool m_isPresented = false;
    std::function<void()> m_onCancel;
};

// What the toast controller asks of its floating panel.
class ToastPanelPort
{
public:
    virtual ~ToastPanelPort() = default;
    virtual bool isVisible() const = 0;
    virtual void moveTo(QPointF topLeft) = 0;
    // Shows the panel above other windows without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Clicks pass through the panel while true.
    virtual void setIgnoresMouse(bool ignores) = 0;
    // Posts the spoken announcement.
    virtual void announce(const QString &text) = 0;
};

// The one channel for progress, results, failures and notices: a small panel near the
// pointer that never takes focus. One panel, reused for every toast of the run.
class ToastController final : public QObject, public ToastSink
{
    Q_OBJECT
public:
    using PanelFactory = std::function<std::unique_ptr<ToastPanelPort>(ToastModel &)>;
    static constexpr QSizeF panelSize{360, 92};
    static constexpr Duration orderOutDelay = std::chrono::milliseconds(250);

    ToastController(TaskScheduler &scheduler, Platform &platform, PanelFactory factory, QObject *parent = nullptr);
    ~ToastController() override;

    // The application's one controller, which the application installs at launch;
    // none before (and in the headless commands).
    static ToastController *shared();
    static void setShared(ToastController *controller);

    ToastModel &model() { return m_model; }
    ToastPanelPort *panel() const { return m_panel.get(); }

    // ToastSink
    void present(const Toast &toast, const QPoint &near, std::function<void()> onCancel) override;
    void updateProgress(const ToastProgress &progress, const std::optional<QString> &subtitle) override;
    void show(const Toast &toast, std::chrono::milliseconds duration,
              std::optional<QPoint> near = std::nullopt) override;
    void announce(const Toast &toast) override;

    // The frame of the window of ours that a toast near `point` speaks of,
    // if any: that toast is placed beside the window, never over it.
    using WindowAt = std::function<std::optional<QRectF>(QPointF point)>;
    void setWindowAt(WindowAt windowAt) { m_windowAt = std::move(windowAt); }

    void presentAt(const Toast &toast, QPointF near, std::function<void()> onCancel);
    void showAt(const Toast &toast, QPointF near, Duration duration);
    void hide();

    // "Title, subtitle" as announced.
    static QString announcement(const Toast &toast);

private:
    ToastPanelPort &ensurePanel();

    TaskScheduler &m_scheduler;
    Platform &m_platform;
    PanelFactory m_factory;
    WindowAt m_windowAt;
    ToastModel m_model;
    std::unique_ptr<ToastPanelPort> m_panel;
    ScheduledTask m_hideTask;
};

} // namespace tovi
