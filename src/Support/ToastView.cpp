/*
 * Measures and paints toasts and hosts them in a small frameless window. Model signals reach
 * ToastPanel, which retargets its animations and starts a ticker; each tick repaints, and
 * paintEvent has frame() sample the animations into a ToastFrame that ToastPainter draws. Painter
 * geometry starts from contentSize, and the window's mask, blur region and margins follow from
 * outline, so the sizes used for measuring and for drawing must change together. Where the
 * compositor does not blur, the panel works from a copy of the screen taken before it shows, so
 * moving it means hiding and showing it again.
 */
#include "Support/ToastView.h"

#include "Foundation/Defaults.h"
#include "Foundation/Localized.h"
#include "Platform/Platform.h"
#include "Support/ToastColors.h"
#include "ToviKit/FrameExtents.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviMaterial.h"
#include "ToviKit/ToviTheme.h"
#include "ToviKit/ZuboFigure.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tovi {

namespace {
constexpr double kInset = 4;
// The 244 of the progress track plus 12 of padding on either side.
constexpr double kCardWidth = 244 + 24;
const Spring kPresenceSpring{0.32, 0.75};
const Spring kSwapSpring{0.25, 0.8};

QFont titleFont()
{
    return ToviTheme::systemFont(12, QFont::DemiBold);
}

QFont subtitleFont(bool monospacedDigits)
{
    QFont f = ToviTheme::systemFont(11);
    if (monospacedDigits) {
        // Digits of equal width keep a counting subtitle from jittering.
        f.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    }
    return f;
}

constexpr double kSubtitleWidth = 220;
constexpr int kSubtitleLines = 3;

ToastColors colorsOf(const ToastFrame &frame)
{
    return ToastColors::of(frame.dark, frame.translucent, frame.accent);
}

std::optional<ZuboMood> moodOf(const Toast &toast)
{
    return toast.zubo.isEmpty() ? std::nullopt : ZuboMoods::fromRawValue(toast.zubo);
}

double lineHeight(const QFont &font)
{
    const QFontMetricsF m(font);
    return std::ceil(m.ascent() + m.descent());
}

void drawLine(QPainter &p, const QFont &font, const QColor &color, QPointF topLeft, const QString &text)
{
    const QFontMetricsF m(font);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QPointF(topLeft.x(), topLeft.y() + m.ascent()), text);
}

void paintMaterial(QPainter &p, SoftShadow &shadows, const QPainterPath &shape, const QString &key, double radius,
                   QPointF offset, const ToastFrame &frame)
{
    shadows.paint(p, key, shape, radius, offset, QColor(0, 0, 0, 46));
    ToviMaterial::paintBackdrop(p, shape, frame.backdrop);
    p.fillPath(shape, colorsOf(frame).material);
    p.strokePath(shape, QPen(QColor(255, 255, 255, 89), 0.8));
    if (!frame.dark)
        p.strokePath(shape, QPen(QColor(0, 0, 0, 20), 0.5));
}
} // namespace

// MARK: Painter

QSizeF ToastPainter::contentSize(const Toast &toast)
{
    const QFontMetricsF title(titleFont());
    if (toast.progress) {
        double rowHeight = lineHeight(titleFont());
        if (toast.subtitle)
            rowHeight += 2 + lineHeight(subtitleFont(true));
        // A row is at least as tall as the 16-point cancel button. Such a row makes the card 12 +
        // 16 + 9 + 5 + 12 = 54 high: padding, row, gap, track, padding. paintCard adds up the same
        // row and must stay in step.
        rowHeight = std::max(rowHeight, 16.0);
        return {kCardWidth, 12 + rowHeight + 9 + 5 + 12};
    }
    double textWidth = title.horizontalAdvance(toast.title);
    double textHeight = lineHeight(titleFont());
    if (toast.subtitle) {
        const QFontMetricsF sub(subtitleFont(false));
        const QStringList lines = subtitleLines(*toast.subtitle);
        for (const QString &line : lines)
            textWidth = std::max(textWidth, std::min(kSubtitleWidth, sub.horizontalAdvance(line)));
        textHeight += 1 + lines.size() * lineHeight(subtitleFont(false));
    }
    // The slot depends on the toast alone, not on whether the mascot may be shown, so that
    // preference does not change the pill's size.
    const bool mascot = moodOf(toast).has_value();
    const double figure = mascot ? 32 : 30;
    // Text 100 wide and 30 high beside a symbol gives 9 + 30 + 10 + 100 + 14 = 163 by 8 + 30 + 8 =
    // 46. Lower text still gets the height of the 30-point disc.
    return {std::ceil(9 + figure + 10 + textWidth + 14), std::ceil(8 + std::max(30.0, textHeight) + 8)};
}

namespace {
// The last line of a subtitle: whole when it fits, else cut after the last word that
// fits before "…" (a single word too long for the line is cut where it must be).
QString lastLine(const QString &rest, const QFontMetricsF &metrics)
{
    if (metrics.horizontalAdvance(rest) <= kSubtitleWidth)
        return rest;
    const QString ellipsis = QStringLiteral("…");
    QString kept;
    // Each candidate is measured with the ellipsis already attached. If "failed to…" fits and
    // "failed to open…" does not, "failed to…" is the result.
    for (const QString &word : rest.split(u' ', Qt::SkipEmptyParts)) {
        const QString candidate = kept.isEmpty() ? word : kept + u' ' + word;
        if (metrics.horizontalAdvance(candidate + ellipsis) > kSubtitleWidth)
            break;
        kept = candidate;
    }
    if (kept.isEmpty())
        return metrics.elidedText(rest, Qt::ElideRight, kSubtitleWidth);
    // No dangling punctuation before the ellipsis.
    while (!kept.isEmpty() && (kept.back() == u',' || kept.back() == u';' || kept.back() == u':'))
        kept.chop(1);
    return kept + ellipsis;
}
} // namespace

QStringList ToastPainter::subtitleLines(const QString &subtitle)
{
    // The whole reason, wrapped at word boundaries onto at most three lines; only
    // what still does not fit is cut, at the end of the last line.
    const QFont font = subtitleFont(false);
    const QFontMetricsF metrics(font);
    QTextLayout layout(subtitle, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before textLength can be read, since it is what breaks the line.
        line.setLineWidth(kSubtitleWidth);
        // On the third line the layout's own break is ignored: everything from that line's start
        // is joined into one run of words and handed to lastLine, which cuts it if needed.
        if (lines.size() == kSubtitleLines - 1) {
            const QString rest = subtitle.mid(line.textStart()).simplified();
            lines.append(lastLine(rest, metrics));
            break;
        }
        lines.append(subtitle.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// Rect and radius grow by the same amount, so the corners stay concentric and a pill stays a
// capsule: 46 high with radius 23, grown by 22, becomes 90 high with radius 45. The inset is part
// of the path, which is therefore in window coordinates.
QPainterPath ToastPainter::outline(const Toast &toast, double grow)
{
    const QSizeF size = contentSize(toast);
    const QRectF rect = QRectF(kInset, kInset, size.width(), size.height()).adjusted(-grow, -grow, grow, grow);
    const double radius = (toast.progress ? 16 : size.height() / 2) + grow;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A card starts at the inset, so the button needs no toast to be found: it covers 16 to 32 on both
// axes, for painting and for hit testing alike.
QRectF ToastPainter::cancelRect()
{
    return {kInset + 12, kInset + 12, 16, 16};
}

void ToastPainter::paint(QPainter &p, const ToastFrame &frame)
{
    if (frame.presence <= 0.001)
        return;
    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    // Grows from 0.85 at its top-left corner and drops in from 6 points above.
    ToviMaterial::applyOpening(p, frame.presence, frame.reduceMotion, QPointF(kInset, kInset), 0.85, 6);
    auto draw = [&](const Toast &toast, double opacity) {
        if (opacity <= 0.001)
            return;
        p.save();
        p.setOpacity(p.opacity() * opacity);
        if (toast.progress)
            paintCard(p, toast, frame);
        else
            paintPill(p, toast, frame);
        p.restore();
    };
    // A spring can overshoot, and opacities must stay within 0 and 1. At 0.25 the leaving toast is
    // drawn at 0.75 and the new one over it at 0.25; with nothing leaving, the toast is drawn in
    // full.
    const double t = std::clamp(frame.swap, 0.0, 1.0);
    if (frame.leaving && t < 1)
        draw(*frame.leaving, 1 - t);
    if (frame.toast)
        draw(*frame.toast, frame.leaving ? t : 1.0);
    p.restore();
}

void ToastPainter::paintPill(QPainter &p, const Toast &toast, const ToastFrame &frame)
{
    const QSizeF size = contentSize(toast);
    const QRectF rect(kInset, kInset, size.width(), size.height());
    QPainterPath capsule;
    capsule.addRoundedRect(rect, size.height() / 2, size.height() / 2);
    // The shadow's shape lies at the origin and the painter is moved instead, as the key names
    // only a size and no position.
    QPainterPath shadowShape;
    shadowShape.addRoundedRect(QRectF(QPointF(0, 0), size), size.height() / 2, size.height() / 2);
    p.save();
    p.translate(rect.topLeft());
    shadowShape.setFillRule(Qt::WindingFill);
    m_shadows.paint(p, QStringLiteral("pill-%1x%2").arg(size.width()).arg(size.height()), shadowShape, 10, {0, 4},
                    QColor(0, 0, 0, 46));
    p.restore();
    ToviMaterial::paintBackdrop(p, capsule, frame.backdrop);
    const ToastColors colors = colorsOf(frame);
    p.fillPath(capsule, colors.material);
    p.strokePath(capsule, QPen(QColor(255, 255, 255, 89), 0.8));
    if (!frame.dark)
        p.strokePath(capsule, QPen(QColor(0, 0, 0, 20), 0.5));

    const auto mood = moodOf(toast);
    const bool mascot = mood && frame.mascotVisible;
    // Same slot as in contentSize. When the mascot is hidden by preference, the disc is centred in
    // its 32-wide slot and the text does not shift.
    const double figureWidth = mood ? 32 : 30;
    const QPointF figureCenter(rect.left() + 9 + figureWidth / 2, rect.center().y());
    if (mascot) {
        QPainterPath ground;
        ground.addEllipse(QPointF(0, 0), 10, 3.5);
        p.save();
        p.translate(figureCenter + QPointF(0, 12));
        m_shadows.paint(p, QStringLiteral("zubo-ground"), ground, 4, {0, 0}, QColor(0, 0, 0, 70));
        p.restore();
        ZuboPose pose;
        pose.reduceMotion = frame.reduceMotion;
        pose.phase = frame.mascotPhase;
        ZuboFigure::paint(p, figureCenter, ZuboLook{*mood, 18, true, false, false}, pose);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(ToastColors::symbolDisc(toast.systemImage, frame.accent));
        p.drawEllipse(figureCenter, 15, 15);
        Icons::paint(p, QRectF(figureCenter.x() - 8.5, figureCenter.y() - 8.5, 17, 17), toast.systemImage, Qt::white,
                     2.4);
    }

    const double textLeft = rect.left() + 9 + figureWidth + 10;
    const QStringList lines = toast.subtitle ? subtitleLines(*toast.subtitle) : QStringList();
    // The same sum as in contentSize, so the block centres within the height that was measured for
    // it.
    double textHeight = lineHeight(titleFont());
    if (toast.subtitle)
        textHeight += 1 + lines.size() * lineHeight(subtitleFont(false));
    double y = rect.center().y() - textHeight / 2;
    drawLine(p, titleFont(), colors.primary, QPointF(textLeft, y), toast.title);
    y += lineHeight(titleFont()) + 1;
    for (const QString &line : lines) {
        drawLine(p, subtitleFont(false), colors.secondary, QPointF(textLeft, y), line);
        y += lineHeight(subtitleFont(false));
    }
}

void ToastPainter::paintCard(QPainter &p, const Toast &toast, const ToastFrame &frame)
{
    const QSizeF size = contentSize(toast);
    const QRectF rect(kInset, kInset, size.width(), size.height());
    QPainterPath card;
    card.addRoundedRect(rect, 16, 16);
    QPainterPath shadowShape;
    shadowShape.addRoundedRect(QRectF(QPointF(0, 0), size), 16, 16);
    p.save();
    p.translate(rect.topLeft());
    paintMaterial(p, m_shadows, shadowShape, QStringLiteral("card-%1").arg(size.height()), 12, {0, 5}, frame);
    p.restore();
    Q_UNUSED(card);

    // Cancel button.
    const ToastColors colors = colorsOf(frame);
    const QRectF cancel = cancelRect();
    const QColor primary = colors.primary;
    QColor disc = colors.cancelDisc;
    // Hover and press raise the disc's opacity: 38 of 255, about 0.15 on a dark toast, becomes
    // 0.25 hovered and 0.39 pressed. The cap keeps the result a valid alpha.
    if (frame.cancel != ToastFrame::Button::normal)
        disc.setAlphaF(std::min(1.0f, disc.alphaF() * (frame.cancel == ToastFrame::Button::pressed ? 2.6f : 1.7f)));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(cancel);
    Icons::paint(p, cancel.adjusted(4, 4, -4, -4), QStringLiteral("xmark"),
                 frame.cancel == ToastFrame::Button::normal ? colors.cancelSymbol : colors.primary, 3.2);

    // Title and subtitle.
    const double textLeft = cancel.right() + 9;
    double y = rect.top() + 12;
    drawLine(p, titleFont(), primary, QPointF(textLeft, y), toast.title);
    double rowHeight = lineHeight(titleFont());
    if (toast.subtitle) {
        y += lineHeight(titleFont()) + 2;
        drawLine(p, subtitleFont(true), colors.secondary, QPointF(textLeft, y), *toast.subtitle);
        rowHeight += 2 + lineHeight(subtitleFont(true));
    }
    rowHeight = std::max(rowHeight, 16.0);

    // Progress bar.
    const QRectF track(rect.left() + 12, rect.top() + 12 + rowHeight + 9, 244, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.track);
    p.drawRoundedRect(track, 2.5, 2.5);
    p.setBrush(colors.bar);
    if (toast.progress->isDeterminate()) {
        // The eased value from the frame, not the toast's own, fills the track. Zero draws
        // nothing; anything more is at least 5 wide, the track's height, so both ends stay round:
        // 1 % of 244 would be 2.44.
        const double value = std::clamp(frame.bar, 0.0, 1.0);
        if (value > 0)
            p.drawRoundedRect(
                QRectF(track.left(), track.top(), std::max(track.height(), track.width() * value), track.height()), 2.5,
                2.5);
    } else {
        const double segment = track.width() * 0.3;
        // The segment is 73.2 wide and starts just outside the left edge at phase 0, sits centred
        // at 0.5 (85.4 from the left) and has left on the right at 1, so the wrap back to 0 is not
        // seen. The clip hides what sticks out.
        const double x = track.left() - segment + (track.width() + segment) * frame.indeterminatePhase;
        p.save();
        p.setClipRect(track);
        p.drawRoundedRect(QRectF(x, track.top(), segment, track.height()), 2.5, 2.5);
        p.restore();
    }
}

// MARK: Panel

ToastPanel::ToastPanel(ToastModel &model)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_model(model)
    , m_glass(Platform::current())
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, m_glass.translucentWindow());
    setAttribute(Qt::WA_OpaquePaintEvent, !m_glass.translucentWindow());
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(int(ToastController::panelSize.width()), int(ToastController::panelSize.height()));
    setWindowTitle(QStringLiteral("Tovi Convert"));
    m_clock.start();
    m_ticker.setStartValue(0.0);
    m_ticker.setEndValue(1.0);
    // The handler ignores the ticker's value: it only asks for repaints, and positions are worked
    // out from the time in frame().
    connect(&m_ticker, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&model, &ToastModel::toastChanged, this, &ToastPanel::onToastChanged);
    connect(&model, &ToastModel::presentedChanged, this, &ToastPanel::onPresentedChanged);
    m_glass.follow(this, [this] { update(); });
    // Installed on the application, as it is other windows whose coming and going makes the screen
    // copy stale.
    if (m_glass.kind() != ToviGlass::Kind::compositorBlur)
        qApp->installEventFilter(this);
    if (m_glass.translucentWindow())
        m_extents = new FrameExtents(this, Platform::current());
}

// Another window of ours that opens beneath the toast or goes away from beneath or
// over it changes what the copy of the screen should show. (Menus and tooltips that
// open lie over it: reading then would take them in. A panel with glass opens over
// it, and when it goes it hands over what it read beneath itself instead.)
bool ToastPanel::eventFilter(QObject *watched, QEvent *event)
{
    const bool shown = event->type() == QEvent::Show;
    if ((shown || event->type() == QEvent::Hide) && QWidget::isVisible()) {
        // An application-wide filter sees events of widgets too; the cast keeps native windows,
        // and the checks keep top-level ones that overlap the toast. The reread is queued because
        // a filter runs before the window itself has handled the event.
        auto *window = qobject_cast<QWindow *>(watched);
        if (window && !window->parent() && window != windowHandle() && !ToviGlass::isPanel(window)
            && !(shown && (window->type() == Qt::Popup || window->type() == Qt::ToolTip))
            && window->frameGeometry().intersects(frameGeometry()))
            QTimer::singleShot(0, this, &ToastPanel::readBeneathAgain);
    }
    return QWidget::eventFilter(watched, event);
}

void ToastPanel::readBeneathAgain()
{
    if (!QWidget::isVisible())
        return;
    // orderFront reads the screen only while the panel is hidden, hence the hide. A toast already
    // on its way out is not shown again.
    hide();
    if (m_model.isPresented())
        orderFront();
}

ToastController::PanelFactory ToastPanel::factory()
{
    return [](ToastModel &model) -> std::unique_ptr<ToastPanelPort> { return std::make_unique<ToastPanel>(model); };
}

void ToastPanel::moveTo(QPointF topLeft)
{
    const QPoint to(int(std::lround(topLeft.x())), int(std::lround(topLeft.y())));
    // The copy of the screen beneath belongs where it was read: a shown window goes
    // and shows again over a new one (orderFront follows).
    if (QWidget::isVisible() && to != pos() && m_glass.kind() != ToviGlass::Kind::compositorBlur)
        hide();
    move(to);
}

void ToastPanel::orderFront()
{
    if (!QWidget::isVisible()) {
        // A window of ours that just went away (the wheel, a tool window) may still
        // be on the screen beneath: show once it has been drawn over.
        if (const int wait = m_glass.settleMs(geometry()); wait > 0) {
            if (!m_showPending) {
                m_showPending = true;
                // The flag is cleared before the retry, so orderFront can ask for the wait again
                // and queue another timer if needed. If the flag was cleared in the meantime,
                // nothing is shown.
                QTimer::singleShot(wait, this, [this] {
                    if (std::exchange(m_showPending, false))
                        orderFront();
                });
            }
            return;
        }
        // What lies beneath, read before the window covers it.
        m_glass.capture(geometry());
        updateMask();
        updateBlur();
        show();
    }
    raise();
}

void ToastPanel::updateBlur()
{
    if (m_glass.kind() != ToviGlass::Kind::compositorBlur)
        return;
    winId(); // the hint needs the native window
    QRegion region;
    if (const auto &toast = m_model.toast())
        region = QRegion(ToastPainter::outline(*toast).toFillPolygon().toPolygon());
    Platform::current().requestBlurBehind(windowHandle(), region);
}

QMargins ToastPanel::frameMargins() const
{
    QRectF drawn;
    // During a swap both toasts are drawn, so the frame has to enclose both.
    for (const std::optional<Toast> &toast : {m_model.toast(), m_leaving}) {
        if (toast)
            drawn |= ToastPainter::outline(*toast).boundingRect();
    }
    if (drawn.isEmpty())
        return {};
    const QRect inside = drawn.toAlignedRect() & rect();
    // QRect's right and bottom name the last pixel inside, hence the 1. A 163 by 46 pill at the
    // inset ends at pixels 166 and 49, which leaves 193 and 42 in a window of 360 by 92.
    return {inside.left(), inside.top(), width() - 1 - inside.right(), height() - 1 - inside.bottom()};
}

void ToastPanel::updateFrameExtents()
{
    if (m_extents && (m_model.toast() || m_leaving))
        m_extents->setMargins(frameMargins());
}

void ToastPanel::updateMask()
{
    if (m_glass.translucentWindow())
        return;
    // With a backdrop of our own the shape takes in the shadow, drawn over the screen
    // as it was, out to where its blur ends; else it is the toast's own outline.
    const double grow = m_glass.shapesWindow() ? 22 : 0;
    QRegion region;
    // The leaving toast is taken in too, or a larger one would be cut off while it fades.
    for (const std::optional<Toast> &toast : {m_model.toast(), m_leaving}) {
        if (toast)
            region += QRegion(ToastPainter::outline(*toast, grow).toFillPolygon().toPolygon());
    }
    region &= QRegion(rect());
    // An empty mask would show the whole window.
    setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
}

void ToastPanel::setIgnoresMouse(bool ignores)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
    // The input shape of the native window, without recreating it.
    if (QWindow *window = windowHandle())
        window->setFlag(Qt::WindowTransparentForInput, ignores);
}

void ToastPanel::announce(const QString &text)
{
    // The name is set first because the alert itself carries no text: assistive tools read it from
    // the object.
    setAccessibleName(text);
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void ToastPanel::kick(double milliseconds)
{
    const bool indeterminate = m_model.toast() && m_model.toast()->progress
                               && !m_model.toast()->progress->isDeterminate() && m_model.isPresented();
    m_ticker.stop();
    // An indeterminate bar has no end, so the ticker loops until the next kick. Otherwise it runs
    // once, for the animation's length plus about one frame, so the resting state gets painted:
    // 200 ms becomes 216.
    m_ticker.setLoopCount(indeterminate ? -1 : 1);
    m_ticker.setDuration(indeterminate ? 1200 : std::max(1, int(std::ceil(milliseconds)) + 16));
    m_ticker.start();
    update();
}

void ToastPanel::onToastChanged()
{
    const double t = now();
    const auto &toast = m_model.toast();
    // Subtitle and progress value are not compared: a toast that differs only in them is the same
    // card updated in place, without a cross-fade.
    auto sameCard = [](const std::optional<Toast> &a, const std::optional<Toast> &b) {
        return a && b && a->title == b->title && a->systemImage == b->systemImage && a->zubo == b->zubo
               && a->progress.has_value() == b->progress.has_value();
    };
    // A hidden panel has nothing to fade from. presentAt sets the toast before the presented flag,
    // so the first toast after a pause skips the swap and just opens.
    if (!sameCard(m_shown, toast) && m_shown && m_model.isPresented()) {
        m_leaving = m_shown;
        m_swap.set(0);
        m_swap.springTo(1, kSwapSpring, t);
    }
    if (toast && toast->progress && toast->progress->isDeterminate()) {
        const double target = std::clamp(toast->progress->value, 0.0, 1.0);
        if (!(m_shown && m_shown->progress && m_shown->progress->isDeterminate()))
            m_bar.set(target);
        else
            m_bar.easeTo(std::isnan(target) ? 0 : target, AnimatedValue::Curve::easeOut, 0.2, t);
    }
    // Replaced only now, as the steps above compare the old toast with the new one. The mask comes
    // after them, since it covers m_leaving too.
    m_shown = toast;
    updateMask();
    updateFrameExtents();
    if (QWidget::isVisible())
        updateBlur();
    kick(std::max(m_swap.durationMs, 200.0));
}

void ToastPanel::onPresentedChanged()
{
    const double t = now();
    // Read before springTo sets a new target. When the panel opens from nothing, a toast left over
    // from an earlier swap must not appear.
    if (m_model.isPresented() && m_presence.value(t) < 0.01)
        m_leaving.reset();
    m_presence.springTo(m_model.isPresented() ? 1 : 0, kPresenceSpring, t);
    kick(m_presence.durationMs);
}

void ToastPanel::settle()
{
    m_presence.set(m_presence.to);
    m_swap.set(1);
    m_bar.set(m_bar.to);
    m_leaving.reset();
    updateFrameExtents();
}

ToastFrame ToastPanel::frame()
{
    const double t = now();
    ToastFrame frame;
    frame.toast = m_model.toast();
    frame.presence = m_presence.value(t);
    frame.swap = m_swap.value(t);
    // A swap that has come to rest releases the old toast here, so taking a frame can change the
    // panel's state.
    if (m_leaving && !m_swap.isSettled(t)) {
        frame.leaving = m_leaving;
    } else if (m_leaving) {
        m_leaving.reset();
        updateFrameExtents();
    }
    frame.bar = m_bar.value(t);
    // At t = 1500 the bar is a quarter into its sweep of 1200 and the mascot halfway through its
    // cycle of 1000.
    frame.indeterminatePhase = std::fmod(t / 1200.0, 1.0);
    frame.mascotPhase = std::fmod(t / 1000.0, 1.0);
    frame.reduceMotion = ToviMotion::reduceMotion();
    frame.dark = ToviTheme::isDark(palette());
    frame.translucent = m_glass.onGlass();
    frame.backdrop = m_glass.frosted();
    frame.mascotVisible = ToviZuboPreference::isVisible(Defaults::standard(), true);
    frame.accent = ToviTheme::controlAccent(palette());
    frame.cancel = m_cancel;
    return frame;
}

void ToastPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    m_glass.paintBase(p, rect(), palette().window().color());
    m_painter.paint(p, frame());
}

bool ToastPanel::overCancel(QPointF at) const
{
    const auto &toast = m_model.toast();
    // Only progress toasts have the button. The target is 4 larger on each side than the drawing,
    // 24 by 24 instead of 16 by 16.
    return toast && toast->progress && ToastPainter::cancelRect().adjusted(-4, -4, 4, 4).contains(at);
}

void ToastPanel::setCancelState(ToastFrame::Button state)
{
    if (m_cancel == state)
        return;
    m_cancel = state;
    update();
}

// Cancel acts like a button: pressed on press, run on a release over it.
void ToastPanel::mousePressEvent(QMouseEvent *event)
{
    if (overCancel(event->position())) {
        setCancelState(ToastFrame::Button::pressed);
        return;
    }
    QWidget::mousePressEvent(event);
}

void ToastPanel::mouseMoveEvent(QMouseEvent *event)
{
    const bool over = overCancel(event->position());
    // With the button held, the pressed look survives only while the pointer stays over it.
    // Sliding off drops to normal, and sliding back does not arm it again, so the release then
    // runs nothing.
    if (m_cancel == ToastFrame::Button::pressed || (event->buttons() & Qt::LeftButton))
        setCancelState(over && m_cancel == ToastFrame::Button::pressed ? ToastFrame::Button::pressed
                                                                       : ToastFrame::Button::normal);
    else
        setCancelState(over ? ToastFrame::Button::hovered : ToastFrame::Button::normal);
    QWidget::mouseMoveEvent(event);
}

void ToastPanel::mouseReleaseEvent(QMouseEvent *event)
{
    // Decided before setCancelState overwrites the pressed state.
    const bool run = m_cancel == ToastFrame::Button::pressed && overCancel(event->position());
    setCancelState(overCancel(event->position()) ? ToastFrame::Button::hovered : ToastFrame::Button::normal);
    if (run) {
        // hide() empties the callback while the toast is still fading, so a click in that time
        // does nothing.
        if (const auto &cancel = m_model.onCancel())
            cancel();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ToastPanel::leaveEvent(QEvent *event)
{
    setCancelState(ToastFrame::Button::normal);
    QWidget::leaveEvent(event);
}

} // namespace tovi
