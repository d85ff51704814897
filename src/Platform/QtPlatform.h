#pragma once

#include "Platform/Platform.h"

namespace tovi {

// Qt's own answers; the base of the display backends.
class QtPlatform : public Platform
{
public:
    QPointF pointerPosition() const override;
    ModifierFlags keyboardModifiers() const override;
    std::vector<QRectF> screenFrames() const override;
    std::vector<QRectF> availableAreas() const override;
    bool activateWindow(QWindow *window) override;
    // TOVI_COMPOSITOR=1 or 0 forces the answer; otherwise none.
    bool compositorRuns() const override;

protected:
    // The forced answer of TOVI_COMPOSITOR, if set.
    static std::optional<bool> forcedCompositor();
};

} // namespace tovi
