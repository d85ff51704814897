/*
 * Animates the mascot and ties its visibility to a stored setting. ZuboView owns three animations
 * and three timers whose callbacks write into one pose and request a repaint; paintEvent() hands
 * that pose and the look to ZuboFigure. Showing the widget calls start() and hiding it calls
 * stop(), and both keep a process-wide count of running figures. ToviZuboCameo wraps a ZuboView,
 * listens for changes to the setting and drives the figure's presence, while ToviZuboToggleRow
 * binds a switch to the same key.
 */
#include "ToviKit/ToviZubo.h"

#include "Foundation/Defaults.h"
#include "ToviKit/SpringAnimation.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace tovi {

namespace {

// Goes up in start() and down in stop(), so the two must stay paired. A plain int suffices because
// widgets live on the GUI thread.
int g_liveBlinkLoops = 0;

constexpr Spring kHopUp{0.22, 0.6};
constexpr Spring kHopDown{0.38, 0.45};
// Time from take-off to the start of the fall. By settlingTime() the rising spring needs about 416
// ms, so the fall begins while it is still moving.
constexpr int kHopHoldMs = 160;
constexpr int kBlinkMs = 70;
// Counted from the start of closing, so with a 70 ms closing the eyes stay shut for about 40 ms.
constexpr int kBlinkHoldMs = 110;
constexpr double kGlowPeriod = 1.6;

QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

const QEasingCurve &easeInOut()
{
    static const QEasingCurve c = bezier(0.42, 0, 0.58, 1);
    return c;
}

const QEasingCurve &easeOut()
{
    static const QEasingCurve c = bezier(0, 0, 0.58, 1);
    return c;
}

} // namespace

ZuboView::ZuboView(ZuboMood mood, double size, QWidget *parent)
    : QWidget(parent)
    , m_phase(new QVariantAnimation(this))
    , m_hop(new SpringAnimation(kHopUp, this))
    , m_blink(new QVariantAnimation(this))
    , m_blinkTimer(new QTimer(this))
    , m_reopenTimer(new QTimer(this))
    , m_landTimer(new QTimer(this))
{
    m_look.mood = mood;
    m_look.size = size;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());

    // The phase swings 0 → 1 → 0 for ever: the animation runs 0 → 2 linearly
    // and each half is eased.
    m_phase->setStartValue(0.0);
    m_phase->setEndValue(2.0);
    m_phase->setLoopCount(-1);
    connect(m_phase, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double x = v.toDouble();
        // Folds 0 → 2 into a there-and-back swing: 0.5 and 1.5 both give 0.5.
        const double half = x <= 1 ? x : 2 - x;
        // The mood is looked up on each tick, so one connection serves every mood.
        const QEasingCurve &curve = m_look.mood == ZuboMood::waiting ? easeOut() : easeInOut();
        m_pose.phase = curve.valueForProgress(std::clamp(half, 0.0, 1.0));
        update();
    });
    connect(m_hop, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pose.hop = v.toDouble();
        update();
    });
    m_blink->setDuration(kBlinkMs);
    m_blink->setEasingCurve(easeInOut());
    connect(m_blink, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pose.blink = v.toDouble();
        update();
    });

    // Single shot, because each blink picks a new random pause; scheduleBlink() arms it again.
    m_blinkTimer->setSingleShot(true);
    m_blinkTimer->setTimerType(Qt::PreciseTimer);
    connect(m_blinkTimer, &QTimer::timeout, this, &ZuboView::blinkOnce);
    m_reopenTimer->setSingleShot(true);
    m_reopenTimer->setInterval(kBlinkHoldMs);
    // The next pause is counted from the moment the eyes begin to open.
    connect(m_reopenTimer, &QTimer::timeout, this, [this] {
        animateBlink(0);
        scheduleBlink();
    });
    m_landTimer->setSingleShot(true);
    m_landTimer->setInterval(kHopHoldMs);
    // Falls from wherever the hop is now rather than from 1, so the figure does not jump if the
    // rise has not finished.
    connect(m_landTimer, &QTimer::timeout, this, [this] { m_hop->animate(m_pose.hop, 0.0, kHopDown); });
}

ZuboView::~ZuboView()
{
    // Keeps the live count right when a figure is destroyed while still running.
    stop();
}

QSizeF ZuboView::frame(double size)
{
    return ZuboFigure::frame(size);
}

int ZuboView::liveBlinkLoops()
{
    return g_liveBlinkLoops;
}

void ZuboView::setMood(ZuboMood mood)
{
    // Setting the same mood again leaves the running figure alone and does not replay its hop.
    if (mood == m_look.mood)
        return;
    const bool wasRunning = m_running;
    // Stop and start surround the change because start() reads the mood to choose the loop period
    // and whether to hop. A hidden figure only takes the new mood and starts when shown.
    stop();
    m_look.mood = mood;
    m_pose = ZuboPose{};
    if (wasRunning)
        start();
    update();
}

void ZuboView::setFigureSize(double size)
{
    m_look.size = size;
    updateGeometry();
    update();
}

void ZuboView::setResident(bool on)
{
    m_look.resident = on;
    update();
}

void ZuboView::setGlow(bool on)
{
    if (m_look.glow == on)
        return;
    m_look.glow = on;
    // Glow can decide whether the phase loop runs at all, so a running figure is restarted; that
    // also resets its pose and replays the hop of a hopping mood.
    if (m_running) {
        stop();
        start();
    }
    update();
}

void ZuboView::setHat(bool on)
{
    m_look.hat = on;
    update();
}

void ZuboView::setPresence(double presence)
{
    m_presence = presence;
    update();
}

QSize ZuboView::sizeHint() const
{
    const QSizeF f = frame(m_look.size);
    // Rounded up so that the frame is not cut: size 16 gives 28 × 22.72 and so a hint of 28 × 23.
    return {int(std::ceil(f.width())), int(std::ceil(f.height()))};
}

void ZuboView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events can arrive for a figure that is already running; a second start() would count it
    // twice.
    if (!m_running)
        start();
}

void ZuboView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stop();
}

void ZuboView::start()
{
    // Must come before scheduleBlink(), which does nothing while the figure is not running.
    m_running = true;
    ++g_liveBlinkLoops;
    m_pose = ZuboPose{};
    // Sampled once per start: a change of the setting reaches this figure the next time it starts.
    m_pose.reduceMotion = ToviMotion::reduceMotion();
    scheduleBlink();
    // Blinking is already scheduled, so only the sway and the hop are left out.
    if (m_pose.reduceMotion)
        return;
    double period = ZuboMoods::loopPeriod(m_look.mood);
    // A glowing figure in a mood without a loop of its own still needs the phase, which makes the
    // halo breathe.
    if (period <= 0 && m_look.glow)
        period = kGlowPeriod;
    if (period > 0) {
        // The period covers one way, 0 → 1, and the animation runs there and back: 1.6 s gives
        // 3200 ms.
        m_phase->setDuration(int(std::lround(2 * period * 1000)));
        m_phase->start();
    }
    if (ZuboMoods::hops(m_look.mood)) {
        m_hop->animate(0.0, 1.0, kHopUp);
        m_landTimer->start();
    }
}

void ZuboView::stop()
{
    // Makes repeated calls harmless: hiding and then destroying a figure lowers the count once.
    if (!m_running)
        return;
    m_running = false;
    --g_liveBlinkLoops;
    m_phase->stop();
    m_hop->stop();
    m_landTimer->stop();
    m_blinkTimer->stop();
    m_reopenTimer->stop();
    m_blink->stop();
    // Eyes closed when the loop ends are opened again; the hop comes down.
    m_pose.blink = 0;
    m_pose.hop = 0;
    m_pose.phase = 0;
}

void ZuboView::scheduleBlink()
{
    if (!m_running)
        return;
    // Uniform in [2.5 s, 5.5 s].
    m_blinkTimer->start(2500 + int(QRandomGenerator::global()->bounded(3001)));
}

void ZuboView::blinkOnce()
{
    if (!m_running)
        return;
    // A mood that does not blink keeps the timer going without closing the eyes.
    if (!ZuboMoods::blinks(m_look.mood)) {
        scheduleBlink();
        return;
    }
    animateBlink(1);
    m_reopenTimer->start();
}

void ZuboView::animateBlink(double to)
{
    m_blink->stop();
    // Starts from the present eyelid position, so reopening before the eyes are fully shut shows
    // no jump.
    m_blink->setStartValue(m_pose.blink);
    m_blink->setEndValue(to);
    m_blink->start();
}

void ZuboView::paintEvent(QPaintEvent *)
{
    if (m_presence <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // At 1 or above the figure is drawn plainly, so a spring that overshoots does not enlarge it.
    // At 0.5 the scale is 0.65 and the opacity 0.5.
    if (m_presence < 1) {
        // Grow from the bottom centre of the figure's frame.
        const double scale = 0.3 + 0.7 * m_presence;
        const QPointF anchor(centre.x(), centre.y() + frame(m_look.size).height() / 2);
        p.translate(anchor);
        p.scale(scale, scale);
        p.translate(-anchor);
        p.setOpacity(std::clamp(m_presence, 0.0, 1.0));
    }
    ZuboFigure::paint(p, centre, m_look, m_pose);
}

// --- Cameo ------------------------------------------------------------------

ToviZuboCameo::ToviZuboCameo(ZuboMood mood, double size, bool defaultVisible, QWidget *parent)
    : ToviZuboCameo(mood, size, defaultVisible, Defaults::standard(), parent)
{}

ToviZuboCameo::ToviZuboCameo(ZuboMood mood, double size, bool defaultVisible, Defaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_defaults(&defaults)
    , m_default(defaultVisible)
    , m_figure(new ZuboView(mood, size, this))
    , m_presence(new SpringAnimation(ToviMotion::morph, this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *shadow = new QGraphicsDropShadowEffect(m_figure);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.25f));
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    m_figure->setGraphicsEffect(shadow);
    connect(m_presence, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_figure->setPresence(v.toDouble()); });
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        // The signal reports every key, so others are filtered out here.
        if (key == QLatin1String(ToviZuboPreference::defaultsKey))
            follow(true);
    });
    // The first state is applied without animation, and the layout gets the right size hint from
    // the start.
    follow(false);
}

QSize ToviZuboCameo::sizeHint() const
{
    return m_shown ? m_figure->sizeHint() : QSize(0, 0);
}

void ToviZuboCameo::follow(bool animated)
{
    // The guarded pointer turns null if the settings object is destroyed first; the mascot then
    // counts as hidden.
    const bool visible = m_defaults && ToviZuboPreference::isVisible(*m_defaults, m_default);
    // Only animated calls may return early: the constructor's call must get through even when the
    // setting is off, since m_shown already starts as false and the figure still has to be hidden.
    if (visible == m_shown && animated)
        return;
    m_shown = visible;
    updateGeometry();
    if (!visible) {
        // Stopped first, so that an entrance still under way cannot raise the presence again.
        m_presence->stop();
        m_figure->setPresence(0);
        m_figure->hide();
        return;
    }
    m_figure->show();
    if (animated)
        m_presence->animate(0.0, 1.0, ToviMotion::respectingReduceMotion(ToviMotion::morph));
    else
        m_figure->setPresence(1);
}

void ToviZuboCameo::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the figure, so it is fitted to the cameo by hand.
    m_figure->setGeometry(rect());
}

// --- Toggle row -------------------------------------------------------------

ToviZuboToggleRow::ToviZuboToggleRow(bool defaultVisible, QWidget *parent)
    : ToviZuboToggleRow(defaultVisible, Defaults::standard(), ToviLanguages::current(), parent)
{}

ToviZuboToggleRow::ToviZuboToggleRow(bool defaultVisible, Defaults &defaults, QWidget *parent)
    : ToviZuboToggleRow(defaultVisible, defaults, ToviLanguages::current(), parent)
{}

ToviZuboToggleRow::ToviZuboToggleRow(bool defaultVisible, Defaults &defaults, ToviLanguage language, QWidget *parent)
    : ToviToggleRow(ToviKitStrings::text(ToviKitText::showZubo, language),
                    ToviKitStrings::text(ToviKitText::showZuboDetail, language),
                    new ToviStoredBool(defaults, QString::fromLatin1(ToviZuboPreference::defaultsKey), defaultVisible),
                    parent)
{
    // The binding is created for the base constructor, before this row can be a parent; adopting
    // it here lets it be destroyed with the row.
    toggle()->binding()->setParent(this);
}

} // namespace tovi
