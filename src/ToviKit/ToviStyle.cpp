/*
 * Draws menus, tooltips and the common input controls on top of Qt's Fusion style, which still
 * handles what is not caught here. install() sets the style for the application; polish() then
 * prepares each menu and tooltip, and an event filter finishes the window when it is shown. The
 * size and rectangle methods reserve the space that the draw methods paint into, so their numbers
 * have to change together. For a window without translucency the filter leaves a picture of the
 * screen in a widget property, and the panel painting lays it under the rounded shape.
 */
#include "ToviKit/ToviStyle.h"

#include "Platform/Platform.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

constexpr int kMenuPadding = 5;      // inside the menu's border, around the rows
constexpr int kMenuRowHeight = 26;   // one item
constexpr int kMenuSeparator = 9;    // a separator's height
// sizeFromContents() adds this width to the row and drawControl() starts the title after it; if
// the two differ, long titles lose their end.
constexpr int kMenuCheckColumn = 24; // the check mark's column, left of the titles
constexpr int kMenuTrailing = 14;    // after the title or the shortcut
constexpr int kMenuShortcutGap = 28; // between title and shortcut
constexpr double kRowRadius = 6;
constexpr int kIndicator = 16;
constexpr int kScrollBarExtent = 11;

// The dynamic property through which FloatingChrome hands the grabbed image to paintBase().
const char *const kBackdrop = "toviBackdrop";

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

bool darkOf(const QStyleOption *option, const QWidget *widget)
{
    // The option's palette wins, as it is the one being painted with; the widget's and then the
    // application's stand in when there is no option or widget.
    return ToviTheme::isDark(option ? option->palette : widget ? widget->palette() : QGuiApplication::palette());
}

// Colours of the menus and of the controls' outlines, per appearance. Outlines that
// identify a control keep 3:1 against the window and the rows it sits on; the border
// of a menu or a tooltip keeps 3:1 against the window, a row and white, so its edge
// shows over any of them.
struct Colours
{
    QColor menuFill, menuBorder, separator, field, outline, thumb, thumbActive, tipBorder;
};

// Both sets are built on the first call and live until the program ends, so callers may keep the
// reference.
const Colours &colours(bool dark)
{
    static const Colours darkColours{QColor(46, 46, 46), white(0.45), white(0.12), white(0.06),
                                     white(0.45),        white(0.42), white(0.6),  white(0.45)};
    static const Colours lightColours{QColor(252, 252, 252), black(0.5),  black(0.1),  QColor(255, 255, 255),
                                      black(0.45),           black(0.45), black(0.62), black(0.5)};
    return dark ? darkColours : lightColours;
}

QPainterPath rounded(const QRectF &r, double radius)
{
    QPainterPath p;
    // Capped at half the shorter side, so a radius that is too large gives a capsule: 8 asked for
    // on a 40 by 10 rectangle becomes 5.
    const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
    p.addRoundedRect(r, rr, rr);
    return p;
}

QColor focusRing()
{
    QColor ring = ToviTheme::controlAccent();
    ring.setAlphaF(0.6f);
    return ring;
}

// Focus alone is not enough for a ring on buttons and sliders: the keyboard must have moved it.
// paintField() tests plain focus instead, since a text field shows where typing goes however it
// was reached.
bool keyboardFocus(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

void paintChevron(QPainter *p, const QRectF &r, bool up, const QColor &colour)
{
    // At most 8 wide and half as tall, centred in the rectangle, whose height only places the
    // chevron and does not limit it. A 10 by 6 rectangle gives a path 8 wide that runs from 2
    // above the centre to 2 below.
    const double w = std::min(r.width(), 8.0), h = w / 2;
    const QPointF c = r.center();
    QPainterPath path;
    path.moveTo(c.x() - w / 2, c.y() + (up ? h / 2 : -h / 2));
    path.lineTo(c.x(), c.y() + (up ? -h / 2 : h / 2));
    path.lineTo(c.x() + w / 2, c.y() + (up ? h / 2 : -h / 2));
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
    p->restore();
}

// A field: rounded, filled, its outline at 3:1, the accent and a ring when focused.
void paintField(QPainter *p, const QRectF &rect, const QStyleOption *option, bool dark, double radius)
{
    const Colours &c = colours(dark);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & QStyle::State_Enabled))
        p->setOpacity(0.5);
    // The inset puts the 1 px outline on whole pixels, from 1 to 2 inside the edge, and leaves
    // room outside it for the focus ring, whose centre line runs 0.5 inside the edge.
    const QRectF r = rect.adjusted(1.5, 1.5, -1.5, -1.5);
    // In the dark the fill is a thin white that lightens whatever is behind it; in the light it is
    // the palette's Base, so a widget's own palette shows through.
    p->fillPath(rounded(r, radius), dark ? c.field : option->palette.color(QPalette::Base));
    const bool focused = option->state & QStyle::State_HasFocus;
    p->strokePath(rounded(r, radius), QPen(focused ? ToviTheme::controlAccent() : c.outline, 1));
    if (focused)
        p->strokePath(rounded(r.adjusted(-1, -1, 1, 1), radius + 1), QPen(focusRing(), 2));
    p->restore();
}

// Gives menus and tooltips their rounded window: translucent where a compositor
// runs, else the screen beneath is read as the window shows and painted outside
// the corners (a mask where it cannot be read).
class FloatingChrome : public QObject
{
public:
    using QObject::QObject;

    // One filter serves all the windows. It is a child of the application object, so that object
    // must exist at the first call, and the reference is dead once the application is destroyed.
    static FloatingChrome &shared()
    {
        static auto *chrome = new FloatingChrome(qApp);
        return *chrome;
    }

protected:
    // Returns false on each path, so the widget still gets its show event; the filter only
    // prepares the window ahead of it.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *w = qobject_cast<QWidget *>(object);
        if (!w || event->type() != QEvent::Show)
            return false;
        // The tooltip's label is a private class of Qt, so it is known by its class name and not
        // by a cast.
        const bool tip = w->inherits("QTipLabel");
        if (tip) {
            // Qt gives tooltips a palette of their own: follow the appearance.
            QPalette p = w->palette();
            const QPalette app = QGuiApplication::palette();
            for (auto role : {QPalette::WindowText, QPalette::ToolTipText})
                p.setColor(role, app.color(QPalette::ToolTipText));
            // The role that PE_PanelTipLabel later fills the tip with.
            p.setColor(QPalette::ToolTipBase, app.color(QPalette::ToolTipBase));
            p.setColor(QPalette::Window, app.color(QPalette::ToolTipBase));
            w->setPalette(p);
        }
        // A translucent window needs neither picture nor mask. The palette is set before this
        // return because tooltips need it in both cases.
        if (w->testAttribute(Qt::WA_TranslucentBackground))
            return false;
        const double radius = tip ? ToviStyle::tooltipRadius : ToviStyle::menuRadius;
        // Qt sends this event just before the window appears, so the picture holds what lies
        // beneath and not the window itself. It is read on each show, as the same menu may open at
        // another place.
        const QImage beneath = Platform::current().grabScreen(w->geometry());
        if (!beneath.isNull()) {
            w->setProperty(kBackdrop, beneath);
            // An earlier show may have failed to read the screen and left a mask; in the other
            // branch a stale picture is dropped for the same reason.
            w->clearMask();
        } else {
            w->setProperty(kBackdrop, QVariant());
            QPainterPath shape = rounded(QRectF(w->rect()), radius);
            // A mask works in whole pixels, so the corners come out stepped where the picture
            // would let them be smooth.
            w->setMask(QRegion(shape.toFillPolygon().toPolygon()));
        }
        return false;
    }
};

// Lays what lies beneath a window without a compositor, or clears a translucent one.
void paintBase(QPainter *p, const QWidget *widget, const QRect &rect)
{
    // A child widget paints on its window's surface, and replacing pixels there would wipe out
    // what its parent has drawn.
    if (!widget || !widget->isWindow())
        return;
    p->save();
    // Source replaces pixels, alpha included. With the default mode a transparent fill would
    // change nothing and old pixels would stay in the corners.
    p->setCompositionMode(QPainter::CompositionMode_Source);
    const QVariant backdrop = widget->property(kBackdrop);
    // The second branch also takes a masked window; its corners lie outside the mask, so what is
    // filled there does not show.
    if (!widget->testAttribute(Qt::WA_TranslucentBackground) && backdrop.canConvert<QImage>())
        p->drawImage(rect.topLeft(), backdrop.value<QImage>());
    else
        p->fillRect(rect, Qt::transparent);
    p->restore();
}

bool isFloating(const QWidget *widget)
{
    return qobject_cast<const QMenu *>(widget) || (widget && widget->inherits("QTipLabel"));
}

} // namespace

// The proxy owns the Fusion style. Fusion asks for metrics and hints through the proxy, so the
// overrides below also affect the parts that Fusion draws.
ToviStyle::ToviStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("tovi"));
}

void ToviStyle::install()
{
    // A repeated call stops here, before a new style is made and the widgets are polished again.
    // setStyle() takes ownership of the object it is given.
    if (qobject_cast<ToviStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new ToviStyle);
    QApplication::setFont(ToviTheme::systemFont(12), "QTipLabel");
}

// Works on plain rectangles and touches no window. With a screen from 0 to 999, an anchor from 900
// to 919 and a menu 200 high, there is room for 76 below and 896 above, so the menu flips and
// covers 696 to 895.
QRect ToviStyle::menuPlacement(const QRect &anchor, const QSize &size, const QRect &screen)
{
    const int gap = 4;
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: an anchor ending at
    // 919 puts the menu at 924, with four free rows between.
    QRect r(QPoint(anchor.left(), anchor.bottom() + 1 + gap), size);
    const int roomBelow = screen.bottom() - anchor.bottom() - gap;
    const int roomAbove = anchor.top() - screen.top() - gap;
    // Flips only when the menu does not fit below and there is more room above. If it fits on
    // neither side, the larger one is taken and the clamps below push the menu over its anchor.
    if (size.height() > roomBelow && roomAbove > roomBelow)
        r.moveBottom(anchor.top() - 1 - gap);
    // Inside the screen, the top-left corner winning when the menu is larger.
    if (r.right() > screen.right())
        r.moveRight(screen.right());
    if (r.bottom() > screen.bottom())
        r.moveBottom(screen.bottom());
    if (r.left() < screen.left())
        r.moveLeft(screen.left());
    if (r.top() < screen.top())
        r.moveTop(screen.top());
    return r;
}

void ToviStyle::popUp(QMenu *menu, const QRect &anchor)
{
    menu->setMinimumWidth(anchor.width());
    // polish() sets the menu's font, so measuring before this call could use the wrong one and
    // give a wrong size.
    menu->ensurePolished();
    menu->adjustSize();
    // Null when the anchor's centre lies on no screen. If there is no primary screen either, the
    // area is a rectangle at the anchor itself, and the clamps pull the menu back onto it.
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), menu->size());
    menu->popup(menuPlacement(anchor, menu->sizeHint(), area).topLeft());
}

void ToviStyle::polish(QWidget *widget)
{
    // The base class goes first, so the font and attributes set below have the last word.
    QProxyStyle::polish(widget);
    if (!isFloating(widget))
        return;
    if (auto *menu = qobject_cast<QMenu *>(widget))
        menu->setFont(ToviTheme::systemFont(13));
    // Before the native window exists: its visual decides translucency.
    if (!widget->testAttribute(Qt::WA_WState_Created) && Platform::current().compositorRuns())
        widget->setAttribute(Qt::WA_TranslucentBackground);
    // A window left opaque above gets its corners from this filter instead. Polishing may happen
    // more than once for a widget, and it must still end up with a single filter.
    widget->removeEventFilter(&FloatingChrome::shared());
    widget->installEventFilter(&FloatingChrome::shared());
}

void ToviStyle::unpolish(QWidget *widget)
{
    if (isFloating(widget))
        widget->removeEventFilter(&FloatingChrome::shared());
    QProxyStyle::unpolish(widget);
}

int ToviStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_MenuPanelWidth:
        // The width of the border that PE_FrameMenu strokes.
        return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        return kMenuPadding;
    case PM_MenuDesktopFrameWidth:
        return 0;
    case PM_ToolTipLabelFrameWidth:
        return 5;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        // drawPrimitive() paints the indicators at this fixed size and does not scale them to
        // their rectangle.
        return kIndicator;
    case PM_ScrollBarExtent:
        return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
        // subControlRect() reads this back as the shortest thumb.
        return 24;
    case PM_SliderThickness:
    case PM_SliderControlThickness:
        return 20;
    case PM_SliderLength:
        // Slightly more than the knob of 16 that is drawn, which leaves room for its shadow.
        return 18;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int ToviStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                         QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_Menu_Mask:
    case SH_ToolTip_Mask:
        return 0; // the chrome above shapes them
    case SH_ScrollBar_LeftClickAbsolutePosition:
        // A click in the groove brings the thumb to that point; it does not move by a page.
        return 1;
    case SH_ToolTipLabel_Opacity:
        return 255;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QSize ToviStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                  const QWidget *widget) const
{
    if (type == CT_MenuItem) {
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            if (item->menuItemType == QStyleOptionMenuItem::Separator)
                return {size.width(), kMenuSeparator};
            // Qt puts the shortcut in the item's text after a tab, and drawControl() splits at the
            // same character. For contents 100 wide the row is 24 + 100 + 14 = 138, or 166 with
            // the gap for a shortcut.
            const bool hasShortcut = item->text.contains(QLatin1Char('\t'));
            return {kMenuCheckColumn + size.width() + (hasShortcut ? kMenuShortcutGap : 0) + kMenuTrailing,
                    std::max(kMenuRowHeight, size.height())};
        }
    }
    // What is added here is what the rectangle methods later take from the text: 8 for a line
    // edit, as 4 on each side, 8 for a combo box's title and 4 for a spin box. Without it a text
    // that just fits would be cut.
    const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Room for the padding the titles and text were given.
    if (type == CT_ComboBox || type == CT_LineEdit)
        return base + QSize(8, 0);
    if (type == CT_SpinBox)
        return base + QSize(4, 0);
    return base;
}

QRect ToviStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    const QRect r = QProxyStyle::subElementRect(element, option, widget);
    // Text clear of the rounded outline.
    if (element == SE_LineEditContents)
        return r.adjusted(4, 0, -4, 0);
    return r;
}

QRect ToviStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                const QWidget *widget) const
{
    if (control == CC_ComboBox && sub == SC_ComboBoxEditField) {
        // The title clear of the capsule's round end.
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        const QRect r = QProxyStyle::subControlRect(control, option, sub, widget);
        // An editable combo box is drawn as a field with small corners, so a smaller shift is
        // enough.
        return combo && !combo->editable ? r.adjusted(8, 0, 0, 0) : r.adjusted(3, 0, 0, 0);
    }
    if (control == CC_SpinBox && sub == SC_SpinBoxEditField)
        return QProxyStyle::subControlRect(control, option, sub, widget).adjusted(4, 0, 0, 0);
    // These rectangles serve both the painting and Qt's hit tests, so a click lands on what is
    // seen. A bar 200 long with a range of 0 to 900 and a page of 100 gets a thumb of 200 * 100 /
    // 1000 = 20, raised to 24. At 450 it starts at 88, with 88 left on either side.
    if (control == CC_ScrollBar) {
        // No arrow buttons: the groove is the whole bar.
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
            const QRect r = bar->rect;
            const bool horizontal = bar->orientation == Qt::Horizontal;
            const int length = horizontal ? r.width() : r.height();
            const int range = bar->maximum - bar->minimum;
            int thumb = length;
            if (range > 0)
                thumb = int(double(length) * bar->pageStep / (range + bar->pageStep));
            // The lower bound is itself held to the bar's length: for a bar shorter than the
            // minimum, std::clamp would otherwise get its bounds in the wrong order, which is
            // undefined.
            thumb = std::clamp(thumb, std::min(length, pixelMetric(PM_ScrollBarSliderMin, option, widget)), length);
            // The thumb travels over the length it does not fill, so at the maximum its end meets
            // the end of the bar.
            const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb,
                                                      bar->upsideDown);
            auto along = [&](int from, int span) {
                return horizontal ? QRect(r.left() + from, r.top(), span, r.height())
                                  : QRect(r.left(), r.top() + from, r.width(), span);
            };
            switch (sub) {
            case SC_ScrollBarGroove:
                return r;
            case SC_ScrollBarSlider:
                return along(start, thumb);
            case SC_ScrollBarSubPage:
                return along(0, start);
            case SC_ScrollBarAddPage:
                return along(start + thumb, length - start - thumb);
            default:
                // The arrow buttons get an empty rectangle, so they can be neither seen nor
                // clicked.
                return {};
            }
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

void ToviStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const
{
    const bool dark = darkOf(option, widget);
    const Colours &c = colours(dark);
    switch (element) {
    case PE_PanelMenu: {
        // Has to come before the fill, because it replaces the pixels of the whole rectangle. Only
        // the corners outside the rounded shape keep what it lays down.
        paintBase(painter, widget, option->rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(rounded(QRectF(option->rect), menuRadius), c.menuFill);
        painter->restore();
        return;
    }
    case PE_FrameMenu: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Half a pixel in, the 1 px pen covers just the outermost pixels and is not smeared over
        // two. The radius shrinks by the same half, so the border follows the fill's corners.
        painter->strokePath(rounded(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), menuRadius - 0.5),
                            QPen(c.menuBorder, 1));
        painter->restore();
        return;
    }
    case PE_PanelTipLabel: {
        paintBase(painter, widget, option->rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Filled to the window's edge, so the border's pixels lie on the tip, not on
        // what is beneath it.
        painter->fillPath(rounded(QRectF(option->rect), tooltipRadius), option->palette.color(QPalette::ToolTipBase));
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->strokePath(rounded(r, tooltipRadius - 0.5), QPen(c.tipBorder, 1));
        painter->restore();
        return;
    }
    case PE_FrameFocusRect:
        // A checkbox or radio button shows focus as the ring on its indicator.
        if (widget && (widget->inherits("QCheckBox") || widget->inherits("QRadioButton")))
            return;
        break;
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton: {
        const bool radio = element == PE_IndicatorRadioButton;
        // The partly checked state counts as on: it gets the accent fill, with a dash where the
        // tick would be.
        const bool on = option->state & (State_On | State_NoChange);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!(option->state & State_Enabled))
            painter->setOpacity(0.4);
        // A fixed box centred in the option's rectangle, whatever the size of that rectangle.
        const QRectF box = QRectF(QPointF(0, 0), QSizeF(kIndicator, kIndicator))
                               .translated(QRectF(option->rect).center() - QPointF(kIndicator / 2.0, kIndicator / 2.0));
        const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = radio ? kIndicator / 2.0 : 4;
        // For a radio button the radius of 8 meets a box 15 wide, and rounded() caps it at 7.5,
        // which makes a circle.
        const QPainterPath shape = rounded(inner, radius);
        if (on) {
            QColor fill = ToviTheme::controlAccent();
            if (option->state & State_Sunken)
                fill = fill.darker(115);
            painter->fillPath(shape, fill);
            // This pen is for the dash and the tick; the radio button's dot is a filled circle and
            // drops it.
            painter->setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (radio) {
                painter->setBrush(Qt::white);
                painter->setPen(Qt::NoPen);
                painter->drawEllipse(box.center(), 3, 3);
            } else if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + 4.5, box.center().y()),
                                  QPointF(box.right() - 4.5, box.center().y()));
            } else {
                QPainterPath tick;
                // In a box from 0 to 16 the tick goes from (4, 8.5) down to (7, 11.5) and up to
                // (12.5, 4.5).
                tick.moveTo(box.left() + 4, box.center().y() + 0.5);
                tick.lineTo(box.left() + 7, box.bottom() - 4.5);
                tick.lineTo(box.right() - 3.5, box.top() + 4.5);
                painter->drawPath(tick);
            }
        } else {
            painter->fillPath(shape, dark ? c.field : option->palette.color(QPalette::Base));
            QColor edge = c.outline;
            if (option->state & State_MouseOver)
                edge = ToviTheme::controlAccent();
            painter->strokePath(shape, QPen(edge, 1));
        }
        // The ring covers the band from 0.75 to 3.25 outside the box, so it stays clear of the
        // indicator's own outline.
        if (keyboardFocus(option))
            painter->strokePath(rounded(box.adjusted(-2, -2, 2, 2), radius + 2), QPen(focusRing(), 2.5));
        painter->restore();
        return;
    }
    case PE_PanelLineEdit:
        // A line width of zero means a line edit without a frame, such as the editor inside a
        // combo or spin box. Its field is drawn by drawComplexControl(), and a second one here
        // would nest two outlines.
        if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option); frame && frame->lineWidth > 0)
            paintField(painter, QRectF(option->rect), option, dark, kRowRadius);
        return;
    case PE_FrameLineEdit:
        return; // the panel draws its own outline
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ToviStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                            const QWidget *widget) const
{
    const bool dark = darkOf(option, widget);
    const Colours &c = colours(dark);
    switch (element) {
    // Leaves the space beyond the items as PE_PanelMenu filled it.
    case CE_MenuEmptyArea:
        return;
    case CE_MenuItem: {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item)
            break;
        const QRect r = item->rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            painter->fillRect(QRectF(r.left() + 8, r.center().y(), r.width() - 16, 1), c.separator);
            painter->restore();
            return;
        }
        const bool enabled = item->state & State_Enabled;
        // A disabled row stays plain even while it is the current one.
        const bool selected = enabled && (item->state & State_Selected);
        if (selected)
            painter->fillPath(rounded(QRectF(r), kRowRadius), ToviTheme::controlAccent());
        const QColor ink = selected  ? QColor(Qt::white)
                           : enabled ? M::textPrimary().resolve(dark)
                                     : M::textDisabled().resolve(dark);
        // For the shortcut and the submenu's chevron: softer than the title on a plain row, the
        // same as the title on a highlighted or disabled one.
        const QColor quiet = selected ? QColor(Qt::white) : enabled ? M::textSecondary().resolve(dark) : ink;
        const QRect check(r.left(), r.top(), kMenuCheckColumn, r.height());
        // The mark and the icon share one column, and a checked item shows only its mark. In a row
        // 26 high the margins of 6 above and below and 5 at the sides leave a square of 14.
        if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
            Icons::paint(*painter, QRectF(check).adjusted(5, (r.height() - 14) / 2.0, -5, -(r.height() - 14) / 2.0),
                         QStringLiteral("checkmark"), ink, 2.4);
        } else if (!item->icon.isNull()) {
            const int s = 16;
            item->icon.paint(painter, QRect(check.center() - QPoint(s / 2, s / 2), QSize(s, s)));
        }
        QString title = item->text;
        QString shortcut;
        if (const int tab = int(title.indexOf(QLatin1Char('\t'))); tab >= 0) {
            shortcut = title.mid(tab + 1);
            title = title.left(tab);
        }
        painter->setFont(item->font);
        // Title and shortcut are drawn into the same rectangle, one from the left and one from the
        // right; the gap reserved in sizeFromContents() keeps them apart.
        const QRect text = r.adjusted(kMenuCheckColumn, 0, -kMenuTrailing + 4, 0);
        painter->setPen(ink);
        // The ampersand of a mnemonic is taken out of the title in either case; the hint only
        // decides whether the letter is underlined. The shortcut is drawn without these flags, so
        // an ampersand in it stays.
        const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic
                          | (styleHint(SH_UnderlineShortcut, item, widget) ? 0 : Qt::TextHideMnemonic);
        painter->drawText(text, flags | Qt::AlignLeft, title);
        if (!shortcut.isEmpty()) {
            painter->setPen(quiet);
            painter->drawText(text, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, shortcut);
        }
        if (item->menuItemType == QStyleOptionMenuItem::SubMenu)
            paintChevron(painter, QRectF(r.right() - 14, r.top(), 10, r.height()), false, quiet);
        painter->restore();
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ToviStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                   const QWidget *widget) const
{
    const bool dark = darkOf(option, widget);
    const Colours &c = colours(dark);
    switch (control) {
    case CC_ScrollBar: {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            break;
        const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        // With nothing to scroll the bar draws nothing at all, and no groove is painted in the
        // other case either.
        if (handle.isEmpty() || bar->minimum == bar->maximum)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Only the thumb itself reacts; a pointer over the rest of the bar does not brighten it.
        const bool active =
            (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_MouseOver | State_Sunken));
        // On a bar 11 wide this leaves a thumb of 6, so the radius of 3 gives it round ends.
        const QRectF thumb = QRectF(handle).adjusted(2.5, 2.5, -2.5, -2.5);
        painter->fillPath(rounded(thumb, 3), active ? c.thumbActive : c.thumb);
        painter->restore();
        return;
    }
    case CC_Slider: {
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!slider)
            break;
        const QRect groove = subControlRect(control, option, SC_SliderGroove, widget);
        const QRect handle = subControlRect(control, option, SC_SliderHandle, widget);
        const bool horizontal = slider->orientation == Qt::Horizontal;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!(slider->state & State_Enabled))
            painter->setOpacity(0.4);
        const double thickness = 4;
        const QPointF centre = QRectF(handle).center();
        // The centres come from QRectF, since QRect::center() rounds to whole pixels and the track
        // could then sit beside the middle of the knob.
        QRectF track =
            horizontal
                ? QRectF(groove.left() + 2, QRectF(groove).center().y() - thickness / 2, groove.width() - 4, thickness)
                : QRectF(QRectF(groove).center().x() - thickness / 2, groove.top() + 2, thickness, groove.height() - 4);
        painter->fillPath(rounded(track, thickness / 2), M::switchOffTrack().resolve(dark));
        // The accent runs from the left end to the knob, or from the knob down to the bottom when
        // vertical. It stops at the knob's centre, and the knob painted later hides that end.
        QRectF filled = track;
        if (horizontal)
            filled.setRight(centre.x());
        else
            filled.setTop(centre.y());
        painter->fillPath(rounded(filled, thickness / 2), ToviTheme::controlAccent());
        const double d = 16;
        const QRectF knob(centre.x() - d / 2, centre.y() - d / 2, d, d);
        painter->setPen(Qt::NoPen);
        // The shadow is half a pixel larger than the knob and shifted down, and is painted first
        // so that only its rim shows.
        painter->setBrush(black(dark ? 0.35 : 0.18));
        painter->drawEllipse(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
        painter->setBrush(slider->state & State_Sunken ? QColor(236, 236, 236) : QColor(Qt::white));
        painter->drawEllipse(knob);
        // A white knob hardly stands out from a light window, so there it gets a thin edge.
        if (!dark) {
            painter->setPen(QPen(black(0.25), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        if (keyboardFocus(slider)) {
            painter->setPen(QPen(focusRing(), 2.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(knob.adjusted(-2.5, -2.5, 2.5, 2.5));
        }
        painter->restore();
        return;
    }
    case CC_ComboBox: {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (!combo)
            break;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!(combo->state & State_Enabled))
            painter->setOpacity(0.4);
        const QRectF r = QRectF(combo->rect).adjusted(1, 1, -1, -1);
        if (combo->editable) {
            // paintField() sets an opacity of its own, which replaces the one above and does not
            // multiply with it: in a disabled editable combo box the field is painted at 0.5 and
            // the chevrons, after its restore, at 0.4.
            paintField(painter, QRectF(combo->rect), option, dark, kRowRadius);
        } else {
            // As the kit's picker: a capsule with the chevrons.
            const QPainterPath shape = rounded(r, r.height() / 2);
            painter->fillPath(shape, dark ? c.field : option->palette.color(QPalette::Base));
            painter->fillPath(shape, M::pickerPillFill().resolve(dark));
            painter->strokePath(rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2), QPen(c.outline, 1));
            if (keyboardFocus(combo))
                painter->strokePath(rounded(r.adjusted(-1, -1, 1, 1), r.height() / 2 + 1), QPen(focusRing(), 2.5));
        }
        const QRectF arrow = subControlRect(control, option, SC_ComboBoxArrow, widget);
        const QPointF mid = arrow.center();
        const QColor chevron = M::textSecondary().resolve(dark);
        // The two boxes meet at the arrow's centre. Each chevron is 4 high in a box of 6, so the
        // paths run from 5 to 1 above the centre and from 1 to 5 below.
        paintChevron(painter, QRectF(mid.x() - 5, mid.y() - 6, 10, 6), true, chevron);
        paintChevron(painter, QRectF(mid.x() - 5, mid.y(), 10, 6), false, chevron);
        painter->restore();
        return;
    }
    case CC_SpinBox: {
        const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
        if (!spin)
            break;
        // Comes before the save and the opacity below, as paintField() saves the painter and dims
        // a disabled field itself.
        if (spin->frame)
            paintField(painter, QRectF(spin->rect), option, dark, kRowRadius);
        painter->save();
        if (!(spin->state & State_Enabled))
            painter->setOpacity(0.4);
        const QRect up = subControlRect(control, option, SC_SpinBoxUp, widget);
        const QRect down = subControlRect(control, option, SC_SpinBoxDown, widget);
        const QColor enabled = M::textSecondary().resolve(dark), off = M::textDisabled().resolve(dark);
        // Any other symbol setting gets the chevrons, plus and minus included. Each one dims by
        // itself when its step is not possible, such as the upper one at the maximum of a box that
        // does not wrap.
        if (spin->buttonSymbols != QAbstractSpinBox::NoButtons) {
            painter->fillRect(QRectF(up.left() - 1, spin->rect.top() + 5, 1, spin->rect.height() - 10), c.separator);
            paintChevron(painter, QRectF(up).adjusted(0, 2, -2, 0), true,
                         spin->stepEnabled & QAbstractSpinBox::StepUpEnabled ? enabled : off);
            paintChevron(painter, QRectF(down).adjusted(0, 0, -2, -2), false,
                         spin->stepEnabled & QAbstractSpinBox::StepDownEnabled ? enabled : off);
        }
        painter->restore();
        return;
    }
    default:
        break;
    }
    // Also reached by a control handled above whose option is of another type, so Fusion still
    // gets to draw it.
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace tovi
