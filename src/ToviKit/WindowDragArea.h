#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

namespace tovi {

// An area that moves its borderless window when dragged. The window manager
// moves the window where it offers to (QWindow::startSystemMove); otherwise
// the window follows the pointer point for point, unconstrained.
class WindowDragArea : public QWidget
{
    Q_OBJECT
public:
    explicit WindowDragArea(QWidget *parent = nullptr);

    // Whether a drag is being followed by hand now.
    bool isDragging() const { return m_start.has_value(); }
    // Lets tests and hosts without a window manager take the manual path.
    void setUseSystemMove(bool on) { m_systemMove = on; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Start
    {
        QPoint pointer;
        QPoint origin;
    };
    std::optional<Start> m_start;
    bool m_systemMove = true;
};

} // namespace tovi
