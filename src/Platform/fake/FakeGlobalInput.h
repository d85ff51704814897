#pragma once

#include "Platform/GlobalInput.h"

#include <QList>

#include <optional>
#include <utility>

namespace tovi {

// Global input whose state the test sets; it records grabs and copy requests.
class FakeGlobalInput final : public GlobalInput
{
public:
    bool button = false;
    ModifierFlags held = 0;
    QSet<std::uint32_t> keysDown;
    QSet<std::uint32_t> keysPressed;
    std::uint64_t serial = 0;
    DragOffer offer;
    QStringList windowClass;
    // Grabs that succeed; every other combination counts as held by another program.
    bool grabSucceeds = true;
    std::optional<std::pair<std::uint32_t, ModifierFlags>> grabbed;
    int grabAttempts = 0;
    int nudges = 0;
    // Calls of takeKeysPressed: the drag monitor makes one per sample.
    int samples = 0;
    QList<std::function<void(const SelectionCopy &)>> pendingCopies;

    bool leftButtonDown() const override { return button; }
    ModifierFlags modifiers() const override { return held; }
    bool isKeyDown(std::uint32_t code) const override { return keysDown.contains(code); }
    QSet<std::uint32_t> takeKeysPressed() override
    {
        ++samples;
        return std::exchange(keysPressed, {});
    }
    std::uint64_t dragSerial() const override { return serial; }
    DragOffer dragOffer() const override { return offer; }
    bool grabHotKey(std::uint32_t code, ModifierFlags modifiers) override
    {
        ++grabAttempts;
        grabbed.reset();
        if (!grabSucceeds)
            return false;
        grabbed = std::pair(code, modifiers);
        return true;
    }
    void ungrabHotKey() override { grabbed.reset(); }
    QStringList activeWindowClass() const override { return windowClass; }
    void copySelection(std::function<void(const SelectionCopy &)> done) override
    {
        pendingCopies.append(std::move(done));
    }
    void nudgePointer() override { ++nudges; }

    // Test helpers: a press, a new drag, a key tap.
    void pressButton()
    {
        button = true;
        if (onLeftButtonPressed)
            onLeftButtonPressed();
    }
    void beginDrag(DragOffer what)
    {
        ++serial;
        offer = std::move(what);
        if (onInputChanged)
            onInputChanged();
    }
    // Answers the oldest copy request.
    void finishCopy(const SelectionCopy &copy)
    {
        if (!pendingCopies.isEmpty())
            pendingCopies.takeFirst()(copy);
    }
};

} // namespace tovi
