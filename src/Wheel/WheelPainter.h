#pragma once

#include "ToviKit/SoftShadow.h"
#include "Wheel/WheelColors.h"
#include "Wheel/WheelSlot.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

#include <optional>

class QPainter;

namespace tovi {

// Everything one frame of the wheel shows, animation values included. Built by the
// wheel view from the model and its animations; painting reads nothing else.
struct PetalFrame
{
    WheelSlot slot;
    double highlight = 0;     // 0 plain … 1 highlighted (animated mix)
    double presence = 1;      // 0 hidden … 1 shown (scale 0.6 → 1 and opacity)
    double dwellProgress = 0; // progress ring of a page-turn wedge, 0 … 1
    std::optional<QString> badge;
    double badgeOpacity = 0;
    // Page-turn transition of the label: the label leaving and how far the swap is.
    std::optional<WheelSlot> leavingSlot;
    double labelProgress = 1;
};

struct WheelFrame
{
    QList<PetalFrame> petals;
    int page = 0;
    int pageCount = 1;
    double presence = 1; // whole wheel: opacity, and scale 0.55 → 1 unless reduceMotion
    bool reduceMotion = false;
    std::optional<QString> hubSymbol;
    std::optional<QString> leavingHubSymbol;
    double hubSymbolProgress = 1;
    double hubActive = 0;
    QString pillText;
    double pillActive = 0;
    bool dark = false;
    bool translucent = false; // the material lies on glass: tinted translucent material
    // Our own frosted copy of what lies beneath the panel (window-aligned), laid under
    // the disc and the caption pill; null where the compositor blurs or nothing was read.
    QImage backdrop;
    QColor accent{0x34, 0x99, 0xff};
};

// Paints wheel frames into a 416 × 416 logical square. Keeps caches of shadows,
// symbols and label layouts; one painter per view.
class WheelPainter
{
public:
    void paint(QPainter &painter, const WheelFrame &frame);
    // Paints the layers every wheel needs (disc, hub, seven petals plain and lit) once
    // at this ratio so that the first wheel on screen finds them cached.
    void warmUp(qreal ratio, bool dark, bool translucent, const QColor &accent);

private:
    const WheelColors &colors(const WheelFrame &frame);
    void paintDisc(QPainter &p, const WheelFrame &frame);
    void paintPetal(QPainter &p, const WheelFrame &frame, int index);
    void paintLabel(QPainter &p, const WheelFrame &frame, int index, const WheelSlot &slot, const QColor &color,
                    double opacity, double rotationDegrees);
    void paintItemLabel(QPainter &p, const WheelItem &item, QPointF center, double width, const QColor &color,
                        qreal ratio);
    void paintPageTurnLabel(QPainter &p, const WheelFrame &frame, const WheelSlot &slot, QPointF center,
                            double progress, const QColor &color, qreal ratio);
    void paintBadge(QPainter &p, const WheelFrame &frame, int index);
    void paintHub(QPainter &p, const WheelFrame &frame);
    void paintPill(QPainter &p, const WheelFrame &frame);
    const QImage &symbol(const QString &name, double size, const QColor &color, qreal ratio, double stroke);
    // A layer drawn once into an image covering `bounds` (logical) and kept under `key`.
    void drawCached(QPainter &p, const QString &key, const QRectF &bounds, const std::function<void(QPainter &)> &draw);
    void paintDiscLayers(QPainter &p, const WheelFrame &frame);
    void paintPetalBase(QPainter &p, const WheelFrame &frame, const QPainterPath &path, bool empty);

    std::optional<WheelColors> m_colors;
    bool m_colorsDark = false;
    bool m_colorsTranslucent = false;
    QColor m_colorsAccent;
    SoftShadow m_shadows;
    QHash<QString, QImage> m_symbols;
    QHash<QString, QImage> m_layers;
    QHash<QString, QPointF> m_layerOrigins;
};

} // namespace tovi
