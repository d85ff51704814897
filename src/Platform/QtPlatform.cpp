#include "Platform/Platform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace tovi {

namespace {
class QtPlatform final : public Platform {
public:
    QPointF pointerPosition() const override { return QCursor::pos(); }

    ModifierFlags keyboardModifiers() const override
    {
        return ModifierBits::fromQt(QGuiApplication::queryKeyboardModifiers());
    }

    std::vector<QRectF> screenFrames() const override
    {
        std::vector<QRectF> frames;
        for (const QScreen *screen : QGuiApplication::screens())
            frames.emplace_back(screen->geometry());
        return frames;
    }

    std::vector<QRectF> availableAreas() const override
    {
        std::vector<QRectF> areas;
        for (const QScreen *screen : QGuiApplication::screens())
            areas.emplace_back(screen->availableGeometry());
        return areas;
    }

    bool activateWindow(QWindow *window) override
    {
        if (!window)
            return false;
        window->requestActivate();
        return window->isActive();
    }
};
} // namespace

Platform &Platform::qt()
{
    static QtPlatform platform;
    return platform;
}

} // namespace tovi
