/*
 * Gives a floating panel the pixels it needs to look like glass: the screen beneath its frame is
 * grabbed, a frosted copy is derived, and both are kept for painting. Where the compositor blurs,
 * no copy is taken. A process-wide event filter notes each hidden top-level window, which feeds
 * the wait to observe before a capture. When the hidden window belonged to a registered panel, the
 * other panels patch their copies from what it had read, so no new grab is needed.
 */
#include "ToviKit/ToviGlass.h"

#include "Platform/Platform.h"
#include "ToviKit/ToviMaterial.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace tovi {

namespace {

// What lay under a window is drawn again within this time of its going away.
constexpr qint64 kSettleMs = 150;

// Glasses that follow a panel's window.
std::vector<ToviGlass *> &panels()
{
    static std::vector<ToviGlass *> all;
    return all;
}

ToviGlass *panelOf(const QWindow *window)
{
    for (ToviGlass *glass : panels()) {
        if (glass->window() && glass->window()->windowHandle() == window)
            return glass;
    }
    return nullptr;
}

// Where and when windows of this process were last hidden.
class HiddenWindows final : public QObject
{
public:
    static HiddenWindows &shared()
    {
        // Never deleted, so the filter outlives the application object it is installed on.
        static auto *tracker = new HiddenWindows;
        return *tracker;
    }

    int settleMs(const QRect &frame) const
    {
        // The longest remaining wait among overlapping windows wins: one hidden 40 ms ago leaves
        // 150 - 40 = 110. Expired entries give zero or less and are clamped to 0.
        qint64 wait = 0;
        for (const Hidden &hidden : m_hidden) {
            if (hidden.frame.intersects(frame))
                wait = std::max(wait, kSettleMs - (m_clock.elapsed() - hidden.atMs));
        }
        return int(std::max<qint64>(0, wait));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide) {
            if (auto *window = qobject_cast<QWindow *>(watched); window && !window->parent()) {
                const qint64 now = m_clock.elapsed();
                // Expired entries are dropped only here, so the list stays short without a timer.
                std::erase_if(m_hidden, [now](const Hidden &h) { return now - h.atMs >= kSettleMs; });
                m_hidden.push_back({window->frameGeometry(), now});
                if (const ToviGlass *gone = panelOf(window)) {
                    // `changed` callbacks run inside this loop, so they must not register or
                    // destroy a glass: that would alter the list being walked.
                    for (ToviGlass *glass : panels()) {
                        if (glass != gone)
                            glass->takeBeneath(*gone);
                    }
                }
            }
        }
        return false;
    }

private:
    HiddenWindows() { m_clock.start(); }

    struct Hidden
    {
        QRect frame;
        qint64 atMs;
    };
    QElapsedTimer m_clock;
    std::vector<Hidden> m_hidden;
};

// Follows hides from the start, before any panel exists.
void trackHiddenWindows()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(&HiddenWindows::shared());
}
Q_COREAPP_STARTUP_FUNCTION(trackHiddenWindows)

} // namespace

ToviGlass::ToviGlass(Platform &platform)
    : m_platform(platform)
    , m_kind(!platform.compositorRuns()   ? Kind::composited
             : platform.compositorBlurs() ? Kind::compositorBlur
                                          : Kind::translucent)
{}

ToviGlass::~ToviGlass()
{
    // The list holds raw pointers, so a glass must leave it before it dies.
    std::erase(panels(), this);
}

void ToviGlass::follow(QWidget *window, std::function<void()> changed)
{
    m_window = window;
    m_changed = std::move(changed);
    if (std::find(panels().begin(), panels().end(), this) == panels().end())
        panels().push_back(this);
}

bool ToviGlass::isPanel(const QWindow *window)
{
    // The null test matters: a followed widget without a native window yet has a null handle,
    // which would match.
    return window && panelOf(window);
}

void ToviGlass::takeBeneath(const ToviGlass &gone)
{
    // Only a copy still where it was read, on a shown window.
    if (!hasBackdrop() || !gone.hasBackdrop() || !m_window || !m_window->isVisible()
        || m_window->geometry().topLeft() != m_frame.topLeft())
        return;
    const QRect shared = m_frame & gone.m_frame;
    if (shared.isEmpty())
        return;
    {
        // The scope ends the painter before the image is frosted. Offsets are relative to this
        // frame: with origins (100, 100) here and (150, 120) for `gone`, its image lands at (50,
        // 20).
        QPainter p(&m_backdrop);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setClipRect(shared.translated(-m_frame.topLeft()));
        p.drawImage(gone.m_frame.topLeft() - m_frame.topLeft(), gone.m_backdrop);
    }
    m_frosted = ToviMaterial::frost(m_backdrop);
    if (m_changed)
        m_changed();
}

int ToviGlass::settleMs(const QRect &frame) const
{
    return m_kind == Kind::compositorBlur ? 0 : HiddenWindows::shared().settleMs(frame);
}

bool ToviGlass::capture(const QRect &frame)
{
    if (m_kind == Kind::compositorBlur)
        return false;
    QElapsedTimer timer;
    timer.start();
    m_frame = frame;
    m_backdrop = m_platform.grabScreen(frame);
    m_frosted = ToviMaterial::frost(m_backdrop);
    m_captureMs = double(timer.nsecsElapsed()) / 1e6;
    return hasBackdrop();
}

void ToviGlass::clear()
{
    m_backdrop = QImage();
    m_frosted = QImage();
}

void ToviGlass::paintBase(QPainter &painter, const QRect &rect, const QColor &fallback) const
{
    painter.save();
    // Source mode replaces pixels; with normal blending, a transparent fill would leave the
    // previous paint in place.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (translucentWindow())
        painter.fillRect(rect, Qt::transparent);
    else if (hasBackdrop())
        painter.drawImage(rect.topLeft(), m_backdrop);
    else
        painter.fillRect(rect, fallback);
    painter.restore();
}

} // namespace tovi
