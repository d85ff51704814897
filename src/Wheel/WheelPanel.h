#pragma once

#include "ToviKit/ToviGlass.h"
#include "Wheel/WheelAnimator.h"
#include "Wheel/WheelController.h"
#include "Wheel/WheelPainter.h"
#include "Wheel/WheelPanelPort.h"

#include <QMargins>
#include <QStringList>
#include <QWidget>

class QMimeData;

#include <cstdint>
#include <functional>
#include <optional>

namespace tovi {

class Platform;

// The floating window of the wheel and its drop view: a frameless tool window above
// other windows, built once and reused, shown without activation during drags and
// given the keyboard in keyboard mode. It reports wedges and dropped files through
// callbacks and paints the wheel model.
class WheelPanel final : public QWidget, public WheelPanelPort
{
    Q_OBJECT
public:
    WheelPanel(const WheelModel &model, Platform &platform);
    ~WheelPanel() override;

    std::function<void(std::optional<int> wedge, const QStringList &paths)> onHover;
    std::function<void(int wedge, const QStringList &paths)> onDrop;
    std::function<void()> onAbsorbedDrop;
    std::function<void()> onDragWithoutFiles;
    std::function<void(std::optional<int> wedge)> onPointerMoved;
    std::function<void(std::optional<int> wedge)> onClick;
    std::function<bool(const WheelKeyEvent &event)> keyHandler;
    std::function<void()> onResignKey;
    // The panel has painted for the first time since it was ordered front.
    std::function<void()> onShownPainted;

    // A factory for WheelController that builds this panel wired to the controller.
    static WheelController::PanelFactory factory(Platform &platform);
    // The transparent band around everything the wheel draws (its disc and caption),
    // where its shadow lies.
    static QMargins frameMargins();

    // WheelPanelPort
    bool isVisible() const override { return QWidget::isVisible(); }
    QRectF frame() const override { return QRectF(geometry()); }
    void moveTo(QPointF topLeft) override;
    void orderFront() override;
    void orderOut() override;
    void prewarm() override;
    void setDropTargets(const WheelGeometry &geometry, const QSet<int> &emptySlots) override;
    void setAbsorbingDrop(bool absorbing) override;
    void setDragFiles(const QStringList &paths) override;
    void setKeyboardMode(bool on) override;
    void setAcceptsKeyboard(bool accepts) override { m_acceptsKeyboard = accepts; }
    bool makeKey() override;
    bool isKey() const override { return isActiveWindow(); }
    void resignKey() override;

    // The file paths a drag offers (local files only).
    static QStringList localFiles(const QMimeData *data);
    const ToviGlass &glass() const { return m_glass; }

    WheelAnimator &animator() { return m_animator; }
    const WheelGeometry &dropGeometry() const { return m_geometry; }
    std::optional<int> wedgeAt(QPointF position) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    std::optional<int> dropWedge(QPointF position) const;
    void updateMask();
    // Reads what lies beneath the panel (not where the compositor blurs) before it shows.
    void captureBackdrop();
    // The compositor's blur behind the disc (translucent panels only).
    void updateBlur();
    bool handleKeyEvent(QKeyEvent *event, bool press);
    // The drag's files: those read when it began, else what it offers the drop target.
    QStringList filesOf(const QMimeData *data) const;
    std::uint64_t dragSerial() const;

    const WheelModel &m_model;
    Platform &m_platform;
    WheelAnimator m_animator;
    WheelPainter m_painter;
    WheelGeometry m_geometry;
    QSet<int> m_emptySlots;
    QStringList m_hoveredFiles;
    QStringList m_dragFiles;
    std::uint64_t m_dragFilesSerial = 0;
    bool m_absorbing = false;
    bool m_keyboardMode = false;
    bool m_acceptsKeyboard = false;
    ToviGlass m_glass;
    bool m_firstPaintPending = false;
};

} // namespace tovi
