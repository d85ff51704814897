#pragma once

#include <QProxyStyle>
#include <QRect>
#include <QSize>

class QMenu;

namespace tovi {

// The kit's look for Qt's own widgets, over Fusion: rounded menus with an
// accent row under the pointer, rounded tooltips, and checkboxes, radio buttons,
// combo boxes, spin boxes, line edits, sliders and scroll bars drawn in the
// kit's colours, each outline at 3:1 or more against the window in both
// appearances.
class ToviStyle : public QProxyStyle
{
    Q_OBJECT
public:
    ToviStyle();

    // Sets the style on the application once, with the tooltip font.
    static void install();

    // Menus and tooltips have rounded corners: a translucent window where a
    // compositor runs; elsewhere the screen beneath is read before the window shows
    // and painted outside the corners.
    static constexpr double menuRadius = 10;
    static constexpr double tooltipRadius = 6;
    // Where a menu of `size` opens for a control at `anchor` (global): below it, left
    // edges aligned, else above it when it fits there better; always inside `screen`.
    static QRect menuPlacement(const QRect &anchor, const QSize &size, const QRect &screen);
    // Shows `menu` for a control at `anchor` (global), at least as wide as the control.
    static void popUp(QMenu *menu, const QRect &anchor);

    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
};

} // namespace tovi
