#pragma once

#include "Wheel/WheelGeometry.h"

#include <QRectF>
#include <QSet>
#include <QStringList>

namespace tovi {

// What the wheel controller asks of its floating panel and drop view. The widget
// panel implements it; tests use a fake. Rectangles are logical screen coordinates.
class WheelPanelPort
{
public:
    virtual ~WheelPanelPort() = default;

    virtual bool isVisible() const = 0;
    virtual QRectF frame() const = 0;
    // Moves the panel's top-left corner without repainting.
    virtual void moveTo(QPointF topLeft) = 0;
    // Shows the panel above other windows without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Shows the panel invisibly, paints it once and hides it again.
    virtual void prewarm() = 0;

    // Hit-testing of the page shown: the ring and the wedges that take no drop.
    virtual void setDropTargets(const WheelGeometry &geometry, const QSet<int> &emptySlots) = 0;
    // Swallow the coming drop anywhere on the (nearly invisible) panel.
    virtual void setAbsorbingDrop(bool absorbing) = 0;
    // The files of the drag the panel is shown for, read when the drag began; empty
    // when only the drop target can learn them. The drop view takes these instead of
    // asking the drag source again (a source whose drag was cancelled may not answer).
    virtual void setDragFiles(const QStringList &paths) = 0;
    // Report pointer moves and clicks instead of drags.
    virtual void setKeyboardMode(bool on) = 0;
    // Whether the panel may take keyboard focus.
    virtual void setAcceptsKeyboard(bool accepts) = 0;
    // Raises the panel and gives it keyboard focus; true when it has it.
    virtual bool makeKey() = 0;
    virtual bool isKey() const = 0;
    virtual void resignKey() = 0;
};

} // namespace tovi
