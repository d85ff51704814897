#pragma once

#include "Platform/Platform.h"
#include "Platform/fake/FakeGlobalInput.h"

#include <functional>

namespace tovi {

// A platform whose answers the test sets.
class FakePlatform final : public Platform
{
public:
    QPointF pointer;
    ModifierFlags modifiers = 0;
    std::vector<QRectF> frames{QRectF(0, 0, 1440, 900)};
    std::vector<QRectF> available{QRectF(0, 25, 1440, 800)};
    bool activationSucceeds = true;
    int activations = 0;
    bool compositor = false;
    bool blurs = false;
    // What grabScreen reads (global logical coordinates from the origin); null: nothing.
    QImage screen;
    mutable int grabs = 0;
    // Every blur request, in order.
    std::vector<QRegion> blurRequests;
    FakeGlobalInput input;
    bool hasGlobalInput = true;

    QPointF pointerPosition() const override { return pointer; }
    ModifierFlags keyboardModifiers() const override { return modifiers; }
    std::vector<QRectF> screenFrames() const override { return frames; }
    std::vector<QRectF> availableAreas() const override { return available; }
    bool activateWindow(QWindow *) override
    {
        ++activations;
        return activationSucceeds;
    }
    bool compositorRuns() const override { return compositor; }
    void requestBlurBehind(QWindow *, const QRegion &region) override { blurRequests.push_back(region); }
    bool compositorBlurs() const override { return compositor && blurs; }
    QImage grabScreen(const QRect &rect) const override
    {
        ++grabs;
        return screen.isNull() ? QImage() : screen.copy(rect);
    }
    // Called whenever the global input is asked for (tests watch the launch order with it).
    std::function<void()> onGlobalInputAsked;

    GlobalInput *globalInput() override
    {
        if (onGlobalInputAsked)
            onGlobalInputAsked();
        return hasGlobalInput ? &input : nullptr;
    }
};

} // namespace tovi
