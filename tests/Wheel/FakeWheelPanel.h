/*
 * Stands in for the wheel's panel without opening a window. Calls from the controller change plain
 * public fields or raise counters, and the queries answer from those same fields, so a test can
 * set a state beforehand and read the outcome afterwards.
 */
#pragma once

#include "Wheel/WheelPanelPort.h"

namespace tovi::test {

// Records what the controller asks of its panel.
class FakeWheelPanel final : public WheelPanelPort
{
public:
    bool visible = false;
    QRectF rect{0, 0, 416, 416};
    WheelGeometry geometry;
    QSet<int> emptySlots;
    bool absorbing = false;
    QStringList dragFiles;
    bool keyboardMode = false;
    bool acceptsKeyboard = false;
    bool key = false;
    // Set to false to play a window system that refuses the focus although the panel accepts the
    // keyboard.
    bool keySucceeds = true;
    int orderFronts = 0;
    int orderOuts = 0;
    int prewarms = 0;
    int moves = 0;

    bool isVisible() const override { return visible; }
    QRectF frame() const override { return rect; }
    void moveTo(QPointF topLeft) override
    {
        rect.moveTopLeft(topLeft);
        ++moves;
    }
    void orderFront() override
    {
        visible = true;
        ++orderFronts;
    }
    void orderOut() override
    {
        // A hidden panel cannot keep the keyboard, so the key state goes with it.
        visible = false;
        key = false;
        ++orderOuts;
    }
    void prewarm() override { ++prewarms; }
    void setDropTargets(const WheelGeometry &g, const QSet<int> &empty) override
    {
        geometry = g;
        emptySlots = empty;
    }
    void setAbsorbingDrop(bool on) override { absorbing = on; }
    void setDragFiles(const QStringList &paths) override { dragFiles = paths; }
    void setKeyboardMode(bool on) override { keyboardMode = on; }
    void setAcceptsKeyboard(bool on) override { acceptsKeyboard = on; }
    bool makeKey() override
    {
        // The panel becomes visible even when the focus is refused, and orderFronts does not count
        // this.
        visible = true;
        key = acceptsKeyboard && keySucceeds;
        return key;
    }
    bool isKey() const override { return key; }
    void resignKey() override { key = false; }
};

} // namespace tovi::test
