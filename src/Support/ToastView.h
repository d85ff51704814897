#pragma once

#include "Foundation/ToastSink.h"
#include "Support/ToastController.h"
#include "ToviKit/AnimatedValue.h"
#include "ToviKit/SoftShadow.h"
#include "ToviKit/ToviGlass.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QPainter;

namespace tovi {

class FrameExtents;

// One frame of the toast view.
struct ToastFrame
{
    std::optional<Toast> toast;
    std::optional<Toast> leaving;  // the toast being replaced, fading out
    double swap = 1;               // 0 … 1 of the replacement
    double presence = 1;           // 0 hidden … 1 shown
    double bar = 0;                // the determinate bar's shown value
    double indeterminatePhase = 0; // 0 … 1, the moving stripe of an indeterminate bar
    bool reduceMotion = false;
    bool dark = false;
    bool translucent = false; // the material lies on glass
    QImage backdrop;          // our own frosted copy of what lies beneath (window-aligned)
    bool mascotVisible = true;
    double mascotPhase = 0;
    QColor accent{0x0a, 0x84, 0xff};
    enum class Button { normal, hovered, pressed };
    Button cancel = Button::normal; // the progress card's Cancel button
};

// Paints the confirmation pill and the progress card. Holds shadow caches.
class ToastPainter
{
public:
    void paint(QPainter &painter, const ToastFrame &frame);
    // Where the progress card's Cancel button lies (panel coordinates).
    static QRectF cancelRect();
    // The subtitle of a pill as drawn: wrapped onto at most three lines.
    static QStringList subtitleLines(const QString &subtitle);
    // The ideal size of a toast's content.
    static QSizeF contentSize(const Toast &toast);
    // The outline of a toast's pill or card in the panel, grown by `grow` points.
    static QPainterPath outline(const Toast &toast, double grow = 0);

private:
    void paintPill(QPainter &p, const Toast &toast, const ToastFrame &frame);
    void paintCard(QPainter &p, const Toast &toast, const ToastFrame &frame);
    SoftShadow m_shadows;
};

// The toast's floating window: never activates, clicks pass through unless a Cancel
// button is shown.
class ToastPanel final : public QWidget, public ToastPanelPort
{
    Q_OBJECT
public:
    ToastPanel(ToastModel &model);

    static ToastController::PanelFactory factory();

    bool isVisible() const override { return QWidget::isVisible(); }
    void moveTo(QPointF topLeft) override;
    void orderFront() override;
    void orderOut() override
    {
        m_showPending = false;
        hide();
    }
    void setIgnoresMouse(bool ignores) override;
    void announce(const QString &text) override;

    // The frame to paint now; settle() jumps the animations to their ends.
    ToastFrame frame();
    void settle();
    const ToviGlass &glass() const { return m_glass; }
    // The transparent band around the toasts shown (logical pixels).
    QMargins frameMargins() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool overCancel(QPointF at) const;
    void setCancelState(ToastFrame::Button state);
    void onToastChanged();
    // The compositor's blur behind the card (translucent panels only).
    void updateBlur();
    // An opaque window is shaped to the toasts it shows.
    void updateMask();
    // A translucent window announces the band around the toasts it shows.
    void updateFrameExtents();
    // Reads the screen beneath again (a window of ours beneath opened or went
    // away): the window goes and shows again once the screen has been drawn.
    void readBeneathAgain();
    void onPresentedChanged();
    void kick(double milliseconds);
    double now() const { return double(m_clock.nsecsElapsed()) / 1e6; }

    ToastModel &m_model;
    ToastPainter m_painter;
    QElapsedTimer m_clock;
    QVariantAnimation m_ticker;
    AnimatedValue m_presence;
    AnimatedValue m_swap;
    AnimatedValue m_bar;
    std::optional<Toast> m_shown;
    std::optional<Toast> m_leaving;
    ToviGlass m_glass;
    FrameExtents *m_extents = nullptr;
    bool m_showPending = false;
    ToastFrame::Button m_cancel = ToastFrame::Button::normal;
};

} // namespace tovi
