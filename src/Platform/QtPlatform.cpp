/*
 * Answers the platform questions through Qt alone and holds the process-wide choice of backend,
 * which falls back to the Qt one until setCurrent() is called.
 */
#include "Platform/QtPlatform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace tovi {

QPointF QtPlatform::pointerPosition() const
{
    return QCursor::pos();
}

ModifierFlags QtPlatform::keyboardModifiers() const
{
    // Asks the window system for the present state; keyboardModifiers() would only reflect the
    // last event Qt received.
    return ModifierBits::fromQt(QGuiApplication::queryKeyboardModifiers());
}

std::vector<QRectF> QtPlatform::screenFrames() const
{
    std::vector<QRectF> frames;
    for (const QScreen *screen : QGuiApplication::screens())
        frames.emplace_back(screen->geometry());
    return frames;
}

std::vector<QRectF> QtPlatform::availableAreas() const
{
    std::vector<QRectF> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.emplace_back(screen->availableGeometry());
    return areas;
}

bool QtPlatform::activateWindow(QWindow *window)
{
    if (!window)
        return false;
    window->requestActivate();
    // Activation is only requested above, so this can still be false if the window system grants
    // it later.
    return window->isActive();
}

std::optional<bool> QtPlatform::forcedCompositor()
{
    if (const QByteArray forced = qgetenv("TOVI_COMPOSITOR"); !forced.isEmpty())
        return forced == "1";
    return std::nullopt;
}

bool QtPlatform::compositorRuns() const
{
    return forcedCompositor().value_or(false);
}

namespace {
Platform *installed = nullptr;
}

Platform &Platform::qt()
{
    static QtPlatform platform;
    return platform;
}

Platform &Platform::current()
{
    return installed ? *installed : qt();
}

void Platform::setCurrent(Platform &platform)
{
    // Only the address is kept, so the platform must outlive later calls of current().
    installed = &platform;
}

} // namespace tovi
