#pragma once

#include <QMargins>
#include <QObject>

class QWidget;

namespace tovi {

class Platform;

// The band around a floating panel that its window leaves transparent for the
// panel's own shadow, announced to the window manager and the compositor
// (Platform::setFrameExtents): they then neither shadow the whole window nor
// place it by its transparent edge. Announced again whenever the native window
// is made, moves to a screen of another device pixel ratio, or the band changes.
class FrameExtents : public QObject
{
public:
    // Follows `window` (a top-level widget); it owns this object.
    FrameExtents(QWidget *window, Platform &platform);

    // In logical pixels; empty margins withdraw the announcement.
    void setMargins(const QMargins &margins);
    QMargins margins() const { return m_margins; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QWidget *m_window;
    Platform &m_platform;
    QMargins m_margins;
    // What the native window was last told, to skip telling it again.
    quintptr m_appliedWindow = 0;
    qreal m_appliedRatio = 0;
    QMargins m_appliedMargins;
};

} // namespace tovi
