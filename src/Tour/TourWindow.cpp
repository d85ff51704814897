/*
 * Shows the tour window: a scrolling page for the current step, a footer with its buttons, and the
 * motions between states. Changes in progress, model or key preferences schedule one rebuild(),
 * which makes a new page, lets startMotions() set start times and followFrames() drive the frames
 * by timer. Files can be dragged out of the page; since a drag runs inside its source's handler,
 * rebuild() waits for a press to end and retire() keeps old pages until the drag is over. The
 * controller owns the model, keeps one window at a time and ends itself when that window closes.
 */
#include "Tour/TourWindow.h"

#include "Foundation/Defaults.h"
#include "Foundation/KeyCombo.h"
#include "Foundation/Localized.h"
#include "Foundation/Preferences.h"
#include "Platform/LoginItem.h"
#include "Settings/SettingsWindowController.h"
#include "Tour/PracticeFiles.h"
#include "Tour/TourInstructions.h"
#include "Tour/TourModel.h"
#include "Tour/TourMotion.h"
#include "Tour/TourProgress.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviAppearance.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviKitText.h"
#include "ToviKit/ToviPill.h"
#include "ToviKit/ToviSpinner.h"
#include "ToviKit/ToviTheme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace tovi {

namespace {

// "**bold**" pairs to rich text, the rest escaped.
QString markdownBold(const QString &text)
{
    // Splitting at the marks makes plain and bold parts alternate: "a **b** c" gives three parts,
    // with the opening tag before the second and the closing tag before the third. Parts are
    // escaped one by one, so markup in the text shows as written while the added tags still work.
    QString out;
    bool bold = false;
    const QStringList parts = text.split(QStringLiteral("**"));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
            bold = !bold;
        }
        out += parts[i].toHtmlEscaped();
    }
    // An odd number of marks leaves a bold part open; it is closed here so the result stays well
    // formed.
    if (bold)
        out += QStringLiteral("</b>");
    return out;
}

// Text shows as written unless rich is set; markdownBold() then turns the bold marks into tags and
// escapes the rest. The colour goes into the label's own palette, so it holds whatever palette the
// window has. The label has no parent until a layout takes it.
QLabel *label(const QString &text, const QFont &font, const QColor &colour, bool rich = false)
{
    auto *l = new QLabel;
    l->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    l->setText(rich ? markdownBold(text) : text);
    l->setFont(font);
    l->setWordWrap(true);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

// A rounded panel of one colour holding a layout.
class TourCard : public QWidget
{
public:
    TourCard(QColor fill, double radius, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_fill(std::move(fill))
        , m_radius(radius)
    {}
    void setFill(const QColor &fill)
    {
        m_fill = fill;
        update();
    }
    const QColor &fill() const { return m_fill; }
    std::optional<QColor> dashed;
    // The fill while the pointer is over the card (a clickable chip).
    std::optional<QColor> hoverFill;

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_hovered && hoverFill ? *hoverFill : m_fill);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
        if (dashed) {
            QPen pen(*dashed, 1.5);
            // Dash lengths count in pen widths: 4 * 1.5 = 6 points of line, then 8/3 * 1.5 = 4
            // points of gap.
            pen.setDashPattern({4, 8.0 / 3});
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // Drawn half a pen width inside the edge, so the 1.5-point line is not cut off by the
            // widget's bounds.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), m_radius, m_radius);
        }
    }

private:
    QColor m_fill;
    double m_radius;
    bool m_hovered = false;
};

class NumberBadge : public QWidget
{
public:
    explicit NumberBadge(int number)
        : m_number(number)
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ToviTheme::accentFill());
        p.drawEllipse(rect());
        p.setPen(Qt::white);
        p.setFont(ToviTheme::systemFont(11, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
};

// A status mark: a filled circle with a check or an arrow, or a small dot.
class StatusMark : public QWidget
{
public:
    enum class Kind { done, underWay, waiting };
    explicit StatusMark(Kind kind)
        : m_kind(kind)
    {
        setFixedSize(22, 22);
    }
    // The waiting dot's frame now.
    std::function<TourMotion::PulseFrame()> pulse;
    // A one-shot motion: scaled about the centre, faded.
    void setFrame(double scale, double opacity)
    {
        // applyMotions() calls this on frame after frame; equal values skip the repaint.
        if (scale == m_scale && opacity == m_opacity)
            return;
        m_scale = scale;
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QPointF c(11, 11);
        p.setOpacity(m_opacity);
        // Moving the centre to the origin, scaling and moving back keeps the mark's middle at (11,
        // 11) at any scale; scaling alone would shift it relative to the top left corner.
        p.translate(c);
        p.scale(m_scale, m_scale);
        p.translate(-c);
        if (m_kind == Kind::waiting) {
            // The dot's radius runs from 4.5 * 0.8 = 3.6 to 4.5 * 1.35 = 6.075 points. With no
            // pulse function set, the small, opaque start of the pulse is drawn.
            const TourMotion::PulseFrame frame = pulse ? pulse() : TourMotion::pulse(0, false);
            QColor dot = ToviTheme::accent();
            // This alpha multiplies with the painter's opacity from setFrame(), so the pulse and a
            // fade of the whole mark work together.
            dot.setAlphaF(float(frame.opacity));
            p.setBrush(dot);
            p.drawEllipse(c, 4.5 * frame.scale, 4.5 * frame.scale);
            return;
        }
        p.setBrush(m_kind == Kind::done ? ToviTheme::statusGranted() : ToviTheme::accent());
        p.drawEllipse(c, 10, 10);
        QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath path;
        if (m_kind == Kind::done) {
            path.moveTo(6.5, 11.5);
            path.lineTo(9.7, 14.5);
            path.lineTo(15.5, 8);
        } else {
            path.moveTo(11, 6);
            path.lineTo(11, 15.5);
            path.moveTo(7, 11.8);
            path.lineTo(11, 15.8);
            path.lineTo(15, 11.8);
        }
        p.drawPath(path);
    }

private:
    Kind m_kind;
    double m_scale = 1;
    double m_opacity = 1;
};

// The old page's picture fading out over the new one as the step changes.
class PageFade : public QWidget
{
public:
    explicit PageFade(QWidget *parent)
        : QWidget(parent)
    {
        // The picture lies over the new page while it fades, so clicks have to pass through it to
        // the buttons and files below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    QPixmap picture;
    double opacity = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(opacity);
        p.drawPixmap(0, 0, picture);
    }
};

QColor mixed(const QColor &from, const QColor &to, double t)
{
    // t has to lie in [0, 1]: beyond it a channel could leave the range QColor::fromRgbF()
    // accepts. Halfway between 0.2 and 0.6 a channel is 0.4.
    auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

// `colour` at `opacity` over the tour's black panel, as one opaque colour.
QColor overPanel(const QColor &colour, double opacity)
{
    // A channel of 200 at opacity 0.2 over a panel channel of 0 becomes 40. Two colours made here
    // are both opaque, so a mix of them by mixed() is opaque too.
    const QColor base = ToviTheme::panel();
    auto mix = [&](int a, int b) { return int(std::lround(a * opacity + b * (1 - opacity))); };
    return QColor(mix(colour.red(), base.red()), mix(colour.green(), base.green()), mix(colour.blue(), base.blue()));
}

// A small yellow light bulb.
class Bulb : public QWidget
{
public:
    Bulb() { setFixedSize(14, 16); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xD6, 0x0A));
        p.drawEllipse(QRectF(1.5, 1, 11, 11));
        p.drawRoundedRect(QRectF(4.5, 10, 5, 4.5), 1.2, 1.2);
    }
};

// "Drag me" with a pointing hand above the photo card: shown while the step
// waits, bobbing then unless motion is reduced; room is kept for the rise.
class DragHint : public QWidget
{
public:
    DragHint(const TourView &view, bool waiting)
        : m_view(view)
        , m_waiting(waiting)
        , m_text(tovi::tr("Drag me"))
    {
        setObjectName(QStringLiteral("dragHint"));
        setFont(ToviTheme::systemFont(11, QFont::DemiBold));
        const QFontMetrics metrics(font());
        // The widget is taller than its text by the height of the bob, so the text can rise 4
        // points without leaving the widget and without moving the card below it.
        setFixedHeight(metrics.height() + int(std::ceil(TourMotion::bobLift)));
        setMinimumWidth(iconSide + gap + metrics.horizontalAdvance(m_text) + 2);
        setAccessibleName(m_text);
    }
    // Where the hint's top is drawn now, in points from the widget's top.
    double contentTop() const
    {
        // hintOffset() runs between 0 and -4, so the top runs from 4 at rest to 0 at the highest
        // point. Without a clock the time is 0 and the hint stays at rest.
        return TourMotion::bobLift
               + TourMotion::hintOffset(m_view.clock ? m_view.clock() : 0, m_waiting,
                                        m_view.reduceMotion && m_view.reduceMotion());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // When the step no longer waits, the hint draws nothing but still takes up its room, so
        // the photo card stays where it was.
        if (!m_waiting)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics metrics(font());
        const double top = contentTop();
        const int textWidth = metrics.horizontalAdvance(m_text);
        const double left = std::round((width() - (iconSide + gap + textWidth)) / 2.0);
        Icons::paint(p, QRectF(left, top + (metrics.height() - iconSide) / 2.0, iconSide, iconSide),
                     QStringLiteral("hand.point.up.left.fill"), ToviTheme::accent());
        p.setPen(ToviTheme::accent());
        p.drawText(QRectF(left + iconSide + gap, top, textWidth + 2, metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    static constexpr int iconSide = 12;
    static constexpr int gap = 4;
    const TourView &m_view;
    bool m_waiting;
    QString m_text;
};

QImage iconFor(const QString &path)
{
    return QFileIconProvider().icon(QFileInfo(path)).pixmap(64, 64).toImage();
}

void revealInFileManager(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QStringList uris;
    for (const QString &path : paths)
        uris.append(QUrl::fromLocalFile(path).toString());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes the list of file URIs and a startup id, left empty here.
    call << uris << QString();
    // Asked without waiting: the GUI thread never blocks on the file manager.
    const QString folder = QFileInfo(paths.front()).absolutePath();
    // The call gives up after 1500 ms. An error, which includes that timeout and an absent
    // service, opens the folder of the first file instead. The watcher belongs to the application
    // and not to the view, so the answer is still handled if the tour closes meanwhile.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 1500), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [folder](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
}

} // namespace

// --- SecondaryPill ------------------------------------------------------------

SecondaryPill::SecondaryPill(QString title, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_action(std::move(action))
{
    setFixedSize(160, 38);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_title);
}

bool SecondaryPill::hits(QPointF pos) const
{
    // Follows the drawn capsule: a click in a corner of the 160 × 38 rectangle, outside the round
    // end, does not count. The radius has to match the one in paintEvent().
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    return capsule.contains(pos);
}

QColor SecondaryPill::fill(bool hovered)
{
    // Under the pointer a tenth of the way to white: plainly lit, the white
    // title still far above 4.5:1.
    return hovered ? ToviContrast::over(QColor(255, 255, 255), ToviTheme::surfaceRaised(), 0.1)
                   : ToviTheme::surfaceRaised();
}

void SecondaryPill::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void SecondaryPill::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void SecondaryPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(fill(m_hovered));
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    if (m_hovered) {
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.setBrush(Qt::NoBrush);
        // Half a point in on all sides, with the radius reduced alike, so the outline runs along
        // the capsule's edge and is not clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    p.setPen(ToviTheme::textPrimary());
    p.setFont(ToviTheme::Font::button());
    p.drawText(rect(), Qt::AlignCenter, m_title);
}

void SecondaryPill::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that took the press, even when the pointer has left it,
    // so letting go elsewhere fails hits() and cancels the click.
    if (event->button() == Qt::LeftButton && hits(event->position()) && m_action)
        m_action();
}

// --- Keycap ---------------------------------------------------------------------

namespace {
QFont keycapFont()
{
    return ToviTheme::systemFont(12, QFont::DemiBold);
}
// How far the shadow sits below the cap, in points; size() rounds it up to 2 when it adds room for
// it.
constexpr double keycapShadow = 1.5;
} // namespace

Keycap::Keycap(QString text, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    setFont(keycapFont());
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Keycap::size(const QString &text)
{
    // 9 points either side of the label, at least 30 × 26, and room for the shadow.
    const QFontMetrics metrics(keycapFont());
    // A label 8 points wide would give 26 and is raised to 30; one 20 points wide gives 38.
    // welcomePage() adds these widths up for its badges, so paint() has to draw a cap at the width
    // given here.
    return {std::max(30, metrics.horizontalAdvance(text) + 18), capHeight + int(std::ceil(keycapShadow))};
}

QSize Keycap::sizeHint() const
{
    return size(m_text);
}

void Keycap::paint(QPainter &p, QPointF at, const QString &text)
{
    // The painter may be in use by a caller, so its pen, brush, font and hints are put back at the
    // end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF cap(at, QSizeF(size(text).width(), capHeight));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 128));
    // The shadow goes first: the cap then covers it except for the strip of 1.5 points below.
    p.drawRoundedRect(cap.translated(0, keycapShadow), 6, 6);
    p.setBrush(ToviTheme::surfaceRaised());
    p.drawRoundedRect(cap, 6, 6);
    p.setPen(ToviTheme::textPrimary());
    p.setFont(keycapFont());
    p.drawText(cap, Qt::AlignCenter, text);
    p.restore();
}

void Keycap::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QPointF(0, 0), m_text);
}

// --- FileDragSource -------------------------------------------------------------

int FileDragSource::s_dragging = 0;
// The source under a left press that has neither ended nor become a drag. It is shared by all
// sources, so rebuild() can ask about a press through isHeld() without knowing which widget has
// it.
FileDragSource *FileDragSource::s_held = nullptr;

FileDragSource::FileDragSource(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::OpenHandCursor);
    // No layout places the source: it lies over its parent, takes the mouse for the whole of it,
    // and follows its size through the event filter.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

bool FileDragSource::eventFilter(QObject *watched, QEvent *event)
{
    // Covers the whole of its parent, whenever the parent's layout sizes it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // Brought back on top, so the labels of the card do not lie over it and take the press.
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void FileDragSource::setFile(const QString &path, const QImage &image)
{
    m_path = path;
    m_image = image;
}

void FileDragSource::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_press = event->position().toPoint();
        s_held = this;
    }
}

void FileDragSource::letGo()
{
    // The move, release and double-click handlers all end up here, so a later call finds s_held
    // cleared and stops early. s_held is cleared before onLetGo, because that callback leads to
    // rebuild(), which holds back while a source is held.
    m_press.reset();
    if (s_held != this)
        return;
    s_held = nullptr;
    if (onLetGo)
        onLetGo();
}

FileDragSource::~FileDragSource()
{
    // Left pointing here after the source is gone, the field would go on reporting a press, and
    // rebuild() would keep putting its work off.
    if (s_held == this)
        s_held = nullptr;
}

void FileDragSource::mouseMoveEvent(QMouseEvent *event)
{
    // Without a left press there is nothing to drag. The file is looked up at this moment, as it
    // may have been moved or deleted since the page was made.
    if (!m_press || m_path.isEmpty() || !QFileInfo::exists(m_path))
        return;
    const QPointF moved = event->position() - QPointF(*m_press);
    // The straight distance counts, so 3 points across and 4 down make 5. Shorter moves leave the
    // press as it is, which keeps a slightly shaky double-click from turning into a drag.
    if (std::hypot(moved.x(), moved.y()) <= dragDistance)
        return;
    // Raised before letGo(): a rebuild that was put off can run inside the drag's event loop, and
    // retire() must see the drag to keep this source alive.
    ++s_dragging;
    letGo();
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(m_path)});
    // The drag takes over the mime data, and Qt deletes the drag object once it has finished.
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QImage picture = m_image.isNull() ? iconFor(m_path) : m_image;
    const qreal ratio = devicePixelRatioF();
    // Scaled in device pixels: at a ratio of 2 the picture is fitted into 128 pixels and, with the
    // ratio set on the pixmap, shows within 64 points.
    QPixmap pixmap =
        QPixmap::fromImage(picture.scaled(QSize(64, 64) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    drag->setPixmap(pixmap);
    // pixmap.width() counts device pixels, so 128 at a ratio of 2 gives 32, the middle in points.
    drag->setHotSpot(QPoint(int(pixmap.width() / ratio / 2), int(pixmap.height() / ratio / 2)));
    // Returns after the drop or a cancel. Timers and signals run meanwhile, so the page may have
    // been replaced before the next line. Copy is the one action offered, so a target is not
    // invited to move the file away.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    --s_dragging;
    if (onDragEnded)
        onDragEnded();
}

void FileDragSource::mouseReleaseEvent(QMouseEvent *)
{
    letGo();
}

void FileDragSource::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click arrives here and not in mousePressEvent(), so it neither
    // holds the page nor starts a drag.
    letGo();
    if (event->button() == Qt::LeftButton && !m_path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_path));
}

// --- TourView -------------------------------------------------------------------

TourView::TourView(TourModel &model, TourProgress &progress, Preferences &preferences, std::function<void()> close,
                   QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_progress(progress)
    , m_preferences(preferences)
    , m_close(std::move(close))
    , m_scroll(new QScrollArea(this))
    , m_layout(new QVBoxLayout(this))
{
    showWheelSettings = [] { SettingsWindowController::shared().show(SettingsTab::wheels); };
    reveal = revealInFileManager;
    // The lambda shares ownership of the timer, so zero stays at the view's creation however often
    // the function is copied. clock and reduceMotion are read again for the frames, so replacing
    // either one takes effect on a view already made.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock = [started] { return double(started->nsecsElapsed()) / 1e9; };
    reduceMotion = [] { return ToviMotion::reduceMotion(); };
    m_frames = new QTimer(this);
    connect(m_frames, &QTimer::timeout, this, [this] { followFrames(); });
    // Steps completed before this view existed are not news, so they bring no bounce.
    m_celebrationSeen = progress.celebration();
    setFixedSize(contentSize);
    setAutoFillBackground(true);
    QPalette palette = ToviAppearances::palette(true, ToviTheme::accent());
    palette.setColor(QPalette::Window, ToviTheme::panel());
    palette.setColor(QPalette::Base, ToviTheme::panel());
    setPalette(palette);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(true);
    m_layout->addWidget(m_scroll, 1);
    // A child of the scroll area and not of the page, so replacing the page leaves it in place.
    m_fade = new PageFade(m_scroll);
    // Several signals in one turn make one rebuild. The wait also lets the button or pill that
    // caused the change finish its handler before the page or footer holding it is deleted.
    auto schedule = [this] {
        if (m_rebuildPending)
            return;
        m_rebuildPending = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildPending = false;
            rebuild();
        });
    };
    connect(&progress, &TourProgress::changed, this, schedule);
    connect(&model, &TourModel::changed, this, schedule);
    connect(&preferences, &Preferences::triggersChanged, this, schedule);
    rebuild();
}

QString TourView::bannerMessage(TourStep step, bool done, bool underWay)
{
    // done is tested before underWay, so a finished step keeps its success text even if both are
    // passed as true.
    if (done && step == TourStep::convert)
        return tovi::tr("Nicely done! The new file is next to the original.");
    if (done)
        return tovi::tr("That’s the Tools wheel. Save in the editor to keep a copy.");
    if (underWay)
        return tovi::tr("The wheel is open. Now drop on **%1**.", TourInstructions::dropTarget(step));
    return tovi::tr("Waiting for you to try it…");
}

QString TourView::finishSummary(int done, int total)
{
    if (done == total)
        return tovi::tr("You’ve tried both wheels. Whenever you need them, drag a file and tap the keys.");
    return tovi::tr(
        "You’ve tried %1 of %2. Whenever you want to see this again: Settings → General → Show Introduction "
        "Again.",
        QString::number(done), QString::number(total));
}

void TourView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The frame timer stops while the view is hidden, so the bob and pulse of a waiting step need
    // starting again here.
    followFrames();
}

void TourView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A change of step cut short by hiding jumps to its end, so the page is not found half faded
    // on the next show.
    settleMotions();
}

double TourView::now() const
{
    return clock ? clock() : 0;
}

bool TourView::reduced() const
{
    return reduceMotion && reduceMotion();
}

void TourView::settleMotions()
{
    // NaN stands for no motion in these three start times; a number is the clock reading at which
    // the motion began.
    m_pageAt = m_bannerAt = m_bounceAt = qQNaN();
    followFrames();
}

void TourView::startMotions(bool stepChanged, const QPixmap &leaving)
{
    // Decides which motions begin and from when, and leaves the drawing to applyMotions(). The new
    // page has to be built by now, since building it is what sets m_banner, m_bannerTo and m_mark.
    const double t = now();
    const bool still = reduced() || !isVisible();
    const TourStep step = m_progress.current();
    const bool done = m_progress.completed().contains(step);
    auto *fade = static_cast<PageFade *>(m_fade);
    if (stepChanged) {
        // Without a picture of the old page there is nothing to fade out, so the new one stands in
        // its place at once.
        m_pageAt = still || leaving.isNull() ? qQNaN() : t;
        fade->picture = still ? QPixmap() : leaving;
    }

    // The banner springs when its step's state changes; a rebuild for anything
    // else keeps a spring under way.
    std::optional<std::pair<TourStep, int>> state;
    // Waiting is 0, an open wheel 1 and done 2. The step is kept beside the number, so going from
    // a done step to a waiting one counts as another banner and not as a change of this one.
    if (m_banner)
        state = std::pair{step, done ? 2 : m_progress.isUnderWay() ? 1 : 0};
    if (!state || still || !m_bannerState || m_bannerState->first != step) {
        m_bannerAt = qQNaN();
    } else if (m_bannerState->second != state->second) {
        // m_bannerShown still holds the colour of the old page, as applyMotions() has not yet run
        // for the new one. Starting from it lets a second change in the middle of a spring carry
        // on from what is on screen, without a jump.
        m_bannerFrom = m_bannerShown.isValid() ? m_bannerShown : m_bannerTo;
        m_bannerAt = t;
    }
    m_bannerState = state;

    // The check bounces once per newly completed step; the finish page's seal as it comes in.
    const qint64 celebration = m_progress.celebration();
    const bool celebrated = celebration > m_celebrationSeen;
    // Brought up to date even when nothing may move, so a success counted while the view was
    // hidden does not bounce later.
    m_celebrationSeen = celebration;
    // In order: no motion allowed, a fresh bounce, or the end of a bounce left from the step
    // before. A rebuild that fits none of these lets a running bounce go on.
    if (still)
        m_bounceAt = qQNaN();
    else if ((stepChanged && step == TourStep::finish) || (celebrated && done && m_mark))
        m_bounceAt = t;
    else if (stepChanged)
        m_bounceAt = qQNaN();
}

bool TourView::applyMotions()
{
    // Turns the three start times into what is on screen, all read at one moment so the parts stay
    // in step, and reports whether a one-shot motion is still running. followFrames() keeps its
    // timer going on that answer.
    const double t = now();
    const bool reduce = reduced();
    bool moving = false;
    // Ends a motion once it has settled: NaN is at rest.
    auto running = [&](double &at, double seconds) {
        // The bounce lasts 0.45 seconds: begun at 10.0, it is running at 10.3, and at 10.5 its
        // start becomes NaN, so later calls return false at once. Reduced motion turned on midway
        // ends a motion in the same way.
        if (std::isnan(at))
            return false;
        if (reduce || t - at >= seconds) {
            at = qQNaN();
            return false;
        }
        moving = true;
        return true;
    };

    // Called for what it does to m_pageAt; the next line reads the outcome from there.
    running(m_pageAt, TourMotion::pageChangeSeconds(reduce));
    m_pageFrame = std::isnan(m_pageAt) ? TourMotion::PageFrame{} : TourMotion::pageChange(t - m_pageAt, reduce);
    if (QWidget *content = m_scroll->widget()) {
        // Just x changes: y belongs to the scroll area and holds how far the page is scrolled.
        content->move(int(std::lround(m_pageFrame.offset)), content->y());
        // The effect is made on the first faded frame and taken off at full opacity. Qt deletes an
        // effect when another, or null, takes its place, and a page at rest is then painted
        // directly and not through an offscreen picture.
        if (m_pageFrame.incoming < 1) {
            auto *effect = qobject_cast<QGraphicsOpacityEffect *>(content->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(content);
                content->setGraphicsEffect(effect);
            }
            effect->setOpacity(m_pageFrame.incoming);
        } else if (content->graphicsEffect()) {
            content->setGraphicsEffect(nullptr);
        }
    }
    auto *fade = static_cast<PageFade *>(m_fade);
    if (m_pageFrame.outgoing > 0 && !fade->picture.isNull()) {
        // The fade and the viewport share a parent, so the viewport's geometry fits as it is.
        // raise() puts the old picture above the new page.
        fade->setGeometry(m_scroll->viewport()->geometry());
        fade->opacity = m_pageFrame.outgoing;
        fade->show();
        fade->raise();
        fade->update();
    } else {
        fade->hide();
        // Dropping the picture frees its memory and keeps a finished fade from coming back.
        fade->picture = QPixmap();
    }

    // At rest the blend is 1, the finished look; pages without a banner end up here too, as
    // startMotions() gives them no start time.
    const double blend =
        running(m_bannerAt, TourMotion::bannerSeconds(reduce)) ? TourMotion::bannerBlend(t - m_bannerAt, reduce) : 1;
    if (m_banner) {
        m_bannerShown = blend < 1 ? mixed(m_bannerFrom, m_bannerTo, blend) : m_bannerTo;
        static_cast<TourCard *>(m_banner.data())->setFill(m_bannerShown);
    } else {
        // An invalid colour tells startMotions() that no banner was on show.
        m_bannerShown = QColor();
    }
    const double bounce =
        running(m_bounceAt, TourMotion::bounceSeconds) ? TourMotion::bounce(t - m_bounceAt, reduce) : 1;
    // The mark grows from 0.6 to full size as the banner turns, and the bounce comes on top: a
    // blend of 0.5 with a bounce of 1.1 gives (0.6 + 0.2) * 1.1 = 0.88.
    if (m_mark)
        static_cast<StatusMark *>(m_mark.data())->setFrame((0.6 + 0.4 * blend) * bounce, blend);
    return moving;
}

void TourView::followFrames()
{
    // The pointers turn null when their page is deleted. Those entries go first, so that an empty
    // list means nothing on the page repeats and the timer may stop.
    m_moving.removeAll(nullptr);
    const bool oneShot = applyMotions();
    if (!isVisible() || (m_moving.isEmpty() && !oneShot)) {
        m_frames->stop();
        return;
    }
    // Still frames while motion is reduced, looked at now and then for a change.
    const bool still = reduced() && !oneShot;
    // 16 ms is about 60 frames a second. With motion reduced, four looks a second are enough to
    // notice that the setting has been switched back.
    const int interval = still ? 250 : 16;
    // While still, the widgets are repainted once on entering that state, to draw the held frame,
    // and then left alone. The property is unset at first and reads as false.
    if (!still || m_frames->property("still").toBool() != still) {
        for (const QPointer<QWidget> &w : std::as_const(m_moving))
            w->update();
    }
    m_frames->setProperty("still", still);
    // start() on a running timer begins its wait anew, so the timer is left alone unless the
    // interval changes.
    if (!m_frames->isActive() || m_frames->interval() != interval)
        m_frames->start(interval);
}

void TourView::rebuild()
{
    // A press on a file that may become a drag keeps its widget: made again on letting go.
    if (FileDragSource::isHeld()) {
        m_rebuildAfterPress = true;
        return;
    }
    // These point into the page about to go; page() fills them again for the new one.
    m_moving.clear();
    m_banner = nullptr;
    m_mark = nullptr;
    const int scroll = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    // The step is stored on the page itself further down, so the page on show can be compared with
    // the progress. The first build finds no page and counts as no change.
    const bool stepChanged =
        m_scroll->widget() && m_scroll->widget()->property("tourStep").toInt() != int(m_progress.current());
    // The old page as it is seen now, to fade out over the new one.
    const QPixmap leaving = stepChanged && isVisible() && !reduced() ? m_scroll->viewport()->grab() : QPixmap();
    // takeWidget() hands the page over to this method. Leaving it to setWidget() would delete the
    // old page at once, even in the middle of a drag from it.
    QWidget *old = m_scroll->takeWidget();
    const bool sameStep = old && !stepChanged;
    retire(old);
    QWidget *content = page(m_progress.current());
    content->setObjectName(QStringLiteral("tourPage"));
    content->setProperty("tourStep", int(m_progress.current()));
    m_scroll->setWidget(content);
    // The same step made anew, for instance after a new result, keeps the user's place; a new step
    // starts at the top.
    if (sameStep)
        m_scroll->verticalScrollBar()->setValue(scroll);
    // The footer is made again only when it changes: a click under way keeps its button.
    const QString footerKey = TourSteps::rawValue(m_progress.current())
                              + (m_progress.completed().contains(m_progress.current()) ? u'+' : u'-');
    // The key is the step's stored name with a sign for done, so "convert-" turns into "convert+"
    // on success. Opening a wheel changes neither part, and the buttons stay.
    if (!m_footer || footerKey != m_footerKey) {
        if (m_footer) {
            m_layout->removeWidget(m_footer);
            retire(m_footer);
        }
        m_footer = footer();
        m_footerKey = footerKey;
        m_layout->addWidget(m_footer);
    }
    // Laid out and shown now, not on a later turn: a click that arrives next lands
    // on the buttons where they are drawn.
    m_layout->activate();
    if (m_footer->layout())
        m_footer->layout()->activate();
    if (isVisible())
        m_footer->show();
    // followFrames() applies the first frame at once, so the start times have to be set before it;
    // the other way round, the new page could show at full strength before fading in.
    startMotions(stepChanged, leaving);
    followFrames();
}

void TourView::retire(QWidget *old)
{
    if (!old)
        return;
    if (!FileDragSource::isDragging()) {
        delete old;
        return;
    }
    // A drag from this page runs in a nested event loop inside its source's
    // handler: the source stays alive, hidden, until the drag has ended.
    old->hide();
    // The view becomes the owner, so a page still waiting here is deleted with the view at the
    // latest.
    old->setParent(this);
    m_retired.append(old);
}

void TourView::afterPress()
{
    // Does nothing unless rebuild() was put off during the press; the exchange clears the note in
    // the same move. The rebuild waits for a later turn because this runs inside the source's own
    // mouse handler, and rebuilding may delete that source.
    if (!std::exchange(m_rebuildAfterPress, false))
        return;
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

void TourView::dropRetired()
{
    // Another drag may have begun since this call was queued; the end of that one queues the call
    // again.
    if (FileDragSource::isDragging())
        return;
    // The list is emptied before the deleting starts. Entries whose page is already gone are null,
    // and deleting null does nothing.
    for (const QPointer<QWidget> &w : std::exchange(m_retired, {}))
        delete w.data();
}

QWidget *TourView::page(TourStep step)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(32, 40, 32, 8);
    column->setSpacing(18);
    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(label(step == TourStep::welcome ? tovi::tr("Welcome to Tovi Convert") : TourSteps::title(step),
                            ToviTheme::Font::title(), ToviTheme::textPrimary()));
    header->addWidget(label(TourSteps::summary(step), ToviTheme::systemFont(14), ToviTheme::textDetail()));
    column->addLayout(header);
    switch (step) {
    case TourStep::welcome:
        column->addWidget(welcomePage());
        break;
    case TourStep::convert:
    case TourStep::tools:
        column->addWidget(practicePage(step));
        break;
    case TourStep::finish:
        column->addWidget(finishPage());
        break;
    }
    // Takes up the spare height, so a short page stays at the top and its parts do not spread out.
    column->addStretch(1);
    return page;
}

QWidget *TourView::welcomePage()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(
        label(tovi::tr("Everything starts with a drag. Drag any file, keep holding the mouse button, and tap a key:"),
              ToviTheme::systemFont(13), ToviTheme::textPrimary()));
    struct Gesture
    {
        WheelKind kind;
        QString detail;
    };
    const Gesture gestures[] = {
        {WheelKind::convert, tovi::tr("Turn it into JPG, PNG, PDF, DOCX, MP4, ZIP…")},
        {WheelKind::tools, tovi::tr("Crop, compress, trim, split PDFs…")},
    };
    // Both badges as wide as the wider chord's keycaps, so the rows' texts line up.
    constexpr int keySpacing = 6;
    int badgeWidth = 52;
    for (const Gesture &g : gestures) {
        // 16 is the badge's margin of 8 points on both sides. Two caps of 40 and 30 points make 16
        // + 70 + 6 = 92; a result below 52 leaves the badge at 52.
        int width = 16;
        const QStringList keys = TourInstructions::keys(m_preferences, g.kind);
        for (const QString &key : keys)
            width += Keycap::size(key).width();
        // With no keys the count less one would be -1 and take a gap away, so it stops at 0.
        width += int(std::max<qsizetype>(0, keys.size() - 1)) * keySpacing;
        badgeWidth = std::max(badgeWidth, width);
    }
    for (const Gesture &g : gestures) {
        auto *row = new TourCard(ToviTheme::surface(), 16);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 10, 10, 10);
        line->setSpacing(12);
        auto *badge = new TourCard(overPanel(ToviTheme::accent(), 0.2), 10);
        badge->setObjectName(QStringLiteral("chordBadge"));
        badge->setFixedSize(badgeWidth, 40);
        auto *badgeLine = new QHBoxLayout(badge);
        badgeLine->setContentsMargins(8, 0, 8, 0);
        badgeLine->setSpacing(keySpacing);
        badgeLine->addStretch(1);
        for (const QString &key : TourInstructions::keys(m_preferences, g.kind))
            badgeLine->addWidget(new Keycap(key));
        badgeLine->addStretch(1);
        line->addWidget(badge);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(
            label(WheelKinds::title(g.kind), ToviTheme::systemFont(13, QFont::DemiBold), ToviTheme::textPrimary()));
        texts->addWidget(label(g.detail, ToviTheme::systemFont(12), ToviTheme::textSecondary()));
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    auto *status = new QHBoxLayout;
    status->setSpacing(8);
    // One of three states shows: the photo is ready, making it failed, or it is still being made.
    // TourModel::changed brings a rebuild, which is how the spinner gives way to the outcome.
    if (m_model.isReady()) {
        status->addWidget(new StatusMark(StatusMark::Kind::done));
        status->addWidget(label(tovi::tr("Everything happens on your computer: no file is uploaded to the internet."),
                                ToviTheme::systemFont(12), ToviTheme::textSecondary()),
                          1);
    } else if (m_model.failure()) {
        auto *warning = label(QStringLiteral("⚠"), ToviTheme::systemFont(14), QColor(0xFF, 0x9F, 0x0A));
        warning->setWordWrap(false);
        status->addWidget(warning);
        status->addWidget(label(*m_model.failure(), ToviTheme::systemFont(12), ToviTheme::textSecondary()), 1);
    } else {
        auto *busy = new ToviSpinner(16);
        busy->setObjectName(QStringLiteral("practiceSpinner"));
        status->addWidget(busy);
        status->addWidget(
            label(tovi::tr("Making the practice photo…"), ToviTheme::systemFont(12), ToviTheme::textSecondary()), 1);
    }
    column->addLayout(status);
    return body;
}

QWidget *TourView::practicePage(TourStep step)
{
    // Exactly one of the three is true, as done wins over an open wheel. The hint, the card's
    // outline, the banner and the mark take their looks from them, so these parts agree with each
    // other.
    const bool done = m_progress.completed().contains(step);
    const bool underWay = !done && m_progress.isUnderWay();
    const bool waiting = !done && !underWay;

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto *top = new QHBoxLayout;
    top->setSpacing(28);
    auto *instructions = new QVBoxLayout;
    instructions->setSpacing(12);
    int number = 0;
    for (const TourInstruction &instruction : TourInstructions::steps(m_preferences, step)) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new NumberBadge(++number), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(8);
        texts->addWidget(label(instruction.text, ToviTheme::systemFont(13), ToviTheme::textPrimary(), true));
        if (!instruction.keys.isEmpty()) {
            auto *caps = new QHBoxLayout;
            caps->setSpacing(6);
            for (const QString &key : instruction.keys)
                caps->addWidget(new Keycap(key));
            caps->addStretch(1);
            texts->addLayout(caps);
        }
        row->addLayout(texts, 1);
        instructions->addLayout(row);
    }
    if (const std::optional<QString> tip = TourInstructions::tip(step)) {
        auto *box = new TourCard(ToviTheme::surface(), 10);
        auto *line = new QHBoxLayout(box);
        line->setContentsMargins(10, 10, 10, 10);
        line->setSpacing(8);
        line->addWidget(new Bulb, 0, Qt::AlignTop);
        line->addWidget(label(*tip, ToviTheme::systemFont(12), ToviTheme::textDetail(), true), 1);
        instructions->addWidget(box);
    }
    top->addLayout(instructions, 1);

    // The photo card.
    auto *tray = new QVBoxLayout;
    tray->setSpacing(8);
    auto *hint = new DragHint(*this, waiting);
    tray->addWidget(hint);
    // Widgets in m_moving keep the frame timer running, so the hint joins just while it bobs.
    if (waiting)
        m_moving.append(hint);
    auto *card = new TourCard(ToviTheme::surface(), 16);
    QColor dash = ToviTheme::accent();
    dash.setAlphaF(waiting ? 0.7f : 0.25f);
    card->dashed = dash;
    card->setFixedWidth(180);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(14, 14, 14, 14);
    cardColumn->setSpacing(6);
    auto *picture = new QLabel;
    picture->setFixedSize(96, 96);
    picture->setAlignment(Qt::AlignCenter);
    const QString photo = m_model.photoPath();
    const QImage thumbnail = m_model.thumbnail(photo);
    if (!m_model.isReady()) {
        auto *busy = new ToviSpinner(32, picture);
        busy->setObjectName(QStringLiteral("practiceSpinner"));
        busy->move((picture->width() - busy->width()) / 2, (picture->height() - busy->height()) / 2);
    } else {
        // A photo without a thumbnail shows the icon of its file type.
        const QImage shown = thumbnail.isNull() ? iconFor(photo) : thumbnail;
        QPixmap pixmap = QPixmap::fromImage(
            shown.scaled(QSize(96, 96) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        picture->setPixmap(pixmap);
    }
    cardColumn->addWidget(picture, 0, Qt::AlignHCenter);
    auto *name = label(PracticeFiles::photoName(), ToviTheme::systemFont(12, QFont::Medium), ToviTheme::textPrimary());
    name->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(name);
    auto *kind = label(tovi::tr("Photo"), ToviTheme::systemFont(11), ToviTheme::textSecondary());
    kind->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(kind);
    // No source is made before the photo is ready, so the card cannot be dragged until then. The
    // source covers the card's labels, so a press on the picture, the name or the margin starts
    // the drag alike.
    if (m_model.isReady()) {
        auto *source = new FileDragSource(card);
        // Put off to a later turn: the call comes from inside the source's move handler, and the
        // source may sit on one of the pages to be deleted.
        source->onDragEnded = [this] { QTimer::singleShot(0, this, [this] { dropRetired(); }); };
        source->onLetGo = [this] { afterPress(); };
        source->setObjectName(QStringLiteral("practicePhoto"));
        source->setFile(photo, thumbnail);
        source->setToolTip(
            tovi::tr("Drag %1, then tap the keys while you’re still holding it.", PracticeFiles::photoName()));
        source->setAccessibleName(tovi::tr("Practice file %1. Drag it.", PracticeFiles::photoName()));
    }
    tray->addWidget(card);
    top->addLayout(tray);
    column->addLayout(top);

    // The banner.
    QColor fill = ToviTheme::surface();
    if (done)
        fill = overPanel(ToviTheme::statusGranted(), 0.16);
    else if (underWay)
        fill = overPanel(ToviTheme::accent(), 0.18);
    auto *banner = new TourCard(fill, 10);
    banner->setObjectName(QStringLiteral("statusBanner"));
    m_banner = banner;
    // The end colour of a change. The banner is made in it, and applyMotions() sets a mix with
    // m_bannerFrom instead while a spring runs.
    m_bannerTo = fill;
    banner->setFixedHeight(44);
    auto *bannerLine = new QHBoxLayout(banner);
    bannerLine->setContentsMargins(14, 0, 14, 0);
    bannerLine->setSpacing(10);
    auto *mark = new StatusMark(done       ? StatusMark::Kind::done
                                : underWay ? StatusMark::Kind::underWay
                                           : StatusMark::Kind::waiting);
    mark->setObjectName(QStringLiteral("statusMark"));
    m_mark = mark;
    if (waiting) {
        // Read at paint time, so a plain update() from followFrames() is enough to move the dot
        // on.
        mark->pulse = [this] { return TourMotion::pulse(clock ? clock() : 0, reduceMotion && reduceMotion()); };
        m_moving.append(mark);
    }
    bannerLine->addWidget(mark);
    bannerLine->addWidget(label(bannerMessage(step, done, underWay),
                                ToviTheme::systemFont(13, waiting ? QFont::Normal : QFont::DemiBold),
                                waiting ? ToviTheme::textSecondary() : ToviTheme::textPrimary(), true),
                          1);
    column->addWidget(banner);

    // What was made so far.
    if (!m_model.results().isEmpty()) {
        auto *header = new QHBoxLayout;
        header->addWidget(
            label(tovi::tr("Made so far"), ToviTheme::systemFont(11, QFont::DemiBold), ToviTheme::textSecondary()));
        header->addStretch(1);
        auto *showAll =
            new QLabel(QStringLiteral("<a href=\"#\" style=\"color:%1;text-decoration:none\">%2</a>")
                           .arg(ToviTheme::accentBright().name(), tovi::tr("Show in File Manager").toHtmlEscaped()));
        showAll->setFont(ToviTheme::systemFont(11));
        // A copy, so the link shows the files known when this page was made, even if the model's
        // list changes before the next rebuild.
        const QStringList results = m_model.results();
        connect(showAll, &QLabel::linkActivated, this, [this, results] { reveal(results); });
        header->addWidget(showAll);
        column->addLayout(header);
        auto *chips = new QHBoxLayout;
        chips->setSpacing(8);
        // Four chips share the row; fewer get room for whole names.
        const qsizetype shown = std::min<qsizetype>(4, results.size());
        const int nameWidth = shown < 4 ? 170 : 120;
        for (qsizetype i = 0; i < shown; ++i) {
            const QString path = results[i];
            auto *chip = new TourCard(ToviTheme::surface(), 15);
            chip->setObjectName(QStringLiteral("resultChip"));
            chip->hoverFill = ToviContrast::over(QColor(255, 255, 255), ToviTheme::surface(), 0.1);
            chip->setFixedHeight(30);
            // Margins of 8 + 8, the 22-point icon and the spacing of 6 use 44 of the 50 points
            // beside the name.
            chip->setMaximumWidth(nameWidth + 50);
            chip->setToolTip(tovi::tr("Show %1 in File Manager", QFileInfo(path).fileName()));
            auto *line = new QHBoxLayout(chip);
            line->setContentsMargins(8, 0, 8, 0);
            line->setSpacing(6);
            auto *icon = new QLabel;
            const QImage image = m_model.thumbnail(path).isNull() ? iconFor(path) : m_model.thumbnail(path);
            icon->setPixmap(QPixmap::fromImage(image.scaled(22, 22, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            line->addWidget(icon);
            auto *text = new QLabel;
            text->setTextFormat(Qt::PlainText);
            text->setFont(ToviTheme::systemFont(11));
            QPalette palette = text->palette();
            palette.setColor(QPalette::WindowText, ToviTheme::textPrimary());
            text->setPalette(palette);
            // Cutting in the middle keeps both the start of the name and the file's ending in
            // view; the tooltip has the whole name.
            text->setText(text->fontMetrics().elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle, nameWidth));
            line->addWidget(text);
            // A chip drags and opens its file just as the photo card does. It needs the same two
            // callbacks: without onLetGo, a rebuild put off during a press on the chip would not
            // be made up for.
            auto *source = new FileDragSource(chip);
            source->onDragEnded = [this] { QTimer::singleShot(0, this, [this] { dropRetired(); }); };
            source->onLetGo = [this] { afterPress(); };
            source->setFile(path, m_model.thumbnail(path));
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
    }
    return body;
}

QWidget *TourView::finishPage()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    auto *seal = new StatusMark(StatusMark::Kind::done);
    seal->setObjectName(QStringLiteral("statusMark"));
    // This page has no banner, so the blend stays at 1 and the seal shows the bounce alone.
    m_mark = seal;
    top->addWidget(seal, 0, Qt::AlignTop);
    top->addWidget(label(finishSummary(m_progress.practiceDoneCount(), int(TourSteps::practice().size())),
                         ToviTheme::systemFont(13), ToviTheme::textPrimary()),
                   1);
    column->addLayout(top);

    auto row = [&](const QString &title, QWidget *control) {
        auto *card = new TourCard(ToviTheme::surface(), 16);
        card->setFixedHeight(52);
        auto *line = new QHBoxLayout(card);
        line->setContentsMargins(14, 0, 14, 0);
        line->addWidget(label(title, ToviTheme::Font::rowTitle(), ToviTheme::textPrimary()), 1);
        line->addWidget(control);
        column->addWidget(card);
    };
    auto *change = new SecondaryPill(tovi::tr("Change…"), [this] {
        if (showWheelSettings)
            showWheelSettings();
    });
    change->setToolTip(tovi::tr("Change the keys that open each wheel, and the shortcut."));
    row(tovi::tr("Wheel keys"), change);
    SecondaryPill *photo = nullptr;
    // The row offers what fits the photo: removing it while it is there, making it otherwise. The
    // choice is made as the page is built, so it changes with the next rebuild.
    if (m_model.isReady()) {
        photo = new SecondaryPill(tovi::tr("Move to Trash"), [this] {
            PracticeFiles::remove(m_model.folder());
            m_model.stop();
            m_model.forgetFolder();
        });
        photo->setToolTip(tovi::tr("Moves the practice folder, and everything made in it, to the Trash."));
    } else {
        photo = new SecondaryPill(tovi::tr("Make It Again"), [this] { m_model.restore(); });
    }
    row(tovi::tr("Practice photo"), photo);
    auto *state = new ToviBoolState(LoginItem().status() == LoginItem::Status::enabled, this);
    auto *toggle = new ToviToggle(state);
    // Setting the switch back emits valueChanged again, and the flag makes that inner call return.
    // Without it, correcting a failed registration would go on to call unregisterItem(). Both
    // lambda and flag are shared by pointer, so the flag outlives this method.
    auto correcting = std::make_shared<bool>(false);
    connect(state, &ToviBoolBinding::valueChanged, this, [state, correcting](bool on) {
        if (*correcting)
            return;
        LoginItem item;
        try {
            if (on)
                item.registerItem();
            else
                item.unregisterItem();
        } catch (const std::exception &) {
            // Back to what the system really has.
            *correcting = true;
            state->setValue(item.status() == LoginItem::Status::enabled);
            *correcting = false;
        }
    });
    row(tovi::tr("Open Tovi Convert at login"), toggle);
    return body;
}

QWidget *TourView::footer()
{
    // From the progress this reads the step and whether it is done, the two parts of footerKey in
    // rebuild(). Anything else from the progress that is to show here has to join that key, or the
    // old footer stays on screen after a change.
    const TourStep step = m_progress.current();
    const qsizetype i = TourSteps::all().indexOf(step);
    const bool done = m_progress.completed().contains(step);
    const ToviLanguage language = ToviLanguages::current();
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("tourFooter"));
    bar->setFixedHeight(70);
    auto *line = new QHBoxLayout(bar);
    line->setContentsMargins(28, 0, 28, 0);
    line->setSpacing(12);
    if (step != TourStep::finish) {
        auto *skip = new QPushButton(ToviKitStrings::text(ToviKitText::skip, language));
        skip->setFlat(true);
        skip->setFont(ToviTheme::Font::button());
        skip->setCursor(Qt::PointingHandCursor);
        skip->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                                .arg(ToviTheme::textSecondary().name()));
        skip->setToolTip(tovi::tr("Close the introduction. It’s in Settings → General whenever you want it."));
        connect(skip, &QPushButton::clicked, this, [this] { m_close(); });
        line->addWidget(skip);
    }
    line->addStretch(1);
    line->addWidget(new ToviStepDots(int(TourSteps::all().size()), int(i)));
    line->addStretch(1);
    if (step == TourStep::convert || step == TourStep::tools)
        line->addWidget(new SecondaryPill(ToviKitStrings::text(ToviKitText::back, language), [this] { next(-1); }));
    if (step == TourStep::welcome) {
        line->addWidget(
            new ToviPillButton(ToviKitStrings::text(ToviKitText::getStarted, language), true, [this] { next(1); }));
    } else if (step == TourStep::finish) {
        line->addWidget(new ToviPillButton(tovi::tr("Done"), true, [this] { m_close(); }));
    } else if (done) {
        line->addWidget(
            new ToviPillButton(ToviKitStrings::text(ToviKitText::continue_, language), true, [this] { next(1); }));
    } else {
        // Going on this way does not count the step as done: next() just shows the one after it.
        auto *skipStep = new SecondaryPill(tovi::tr("Skip This Step"), [this] { next(1); });
        skipStep->setToolTip(tovi::tr("Go on without trying this one."));
        line->addWidget(skipStep);
    }
    return bar;
}

QStringList TourView::footerTitles() const
{
    QStringList titles;
    if (!m_footer)
        return titles;
    // Looks at direct children alone, not at what lies inside them, and passes over those that are
    // neither a button nor a pill.
    for (QWidget *w : m_footer->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            titles.append(button->text());
        else if (auto *pill = qobject_cast<SecondaryPill *>(w))
            titles.append(pill->title());
    }
    return titles;
}

void TourView::next(int direction)
{
    // From convert, at index 1, a direction of -1 gives 0, which is welcome. Past either end, as
    // with finish plus one, the step stays as it is.
    const qsizetype i = TourSteps::all().indexOf(m_progress.current()) + direction;
    if (i >= 0 && i < TourSteps::all().size())
        m_progress.show(TourSteps::all()[i]);
}

// --- TourWindowController ---------------------------------------------------------

namespace {
// The controller of the open tour window, or null. closed() clears it, so the next present()
// builds a new window.
TourWindowController *currentController = nullptr;
const QString frameKey = QStringLiteral("ToviConvertIntroduction");
} // namespace

TourWindowController::TourWindowController()
    : m_model(new TourModel(PracticeFiles::defaultFolder(), this))
{
    auto *window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                            | Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The window deletes itself on closing, so code that outlasts it goes through guarded
    // pointers, which turn null and do not dangle.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(tovi::tr("Introduction to Tovi Convert"));
    window->setFixedSize(TourView::contentSize);
    window->setPalette(ToviAppearances::palette(true, ToviTheme::accent()));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> weak(window);
    layout->addWidget(new TourView(*m_model, TourProgress::shared(), Preferences::shared(), [weak] {
        if (weak)
            weak->close();
    }));
    window->installEventFilter(this);
    m_window = window;

    // The place is stored as x and y with a space between, such as "120 80". With nothing stored
    // the split gives a single part, the size test fails and the window is centred.
    const QStringList saved = Defaults::standard().string(frameKey).value_or(QString()).split(u' ');
    bool placed = false;
    if (saved.size() == 2) {
        bool okX = false, okY = false;
        const QPoint at(saved[0].toInt(&okX), saved[1].toInt(&okY));
        // A point 40 in and 40 down from the corner has to lie on a screen, so a place on a
        // monitor since removed is not used.
        if (okX && okY && QGuiApplication::screenAt(at + QPoint(40, 40))) {
            window->move(at);
            placed = true;
        }
    }
    if (!placed) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
    }
}

TourWindowController::~TourWindowController() = default;

void TourWindowController::present(bool startingOver)
{
    TourProgress &progress = TourProgress::shared();
    // Done before a window is made, so a new view builds its first page from the cleared progress;
    // a view already open hears changed() and rebuilds.
    if (startingOver) {
        progress.startOver();
    }
    // A tour already open keeps its window, which is then brought to the front.
    if (!currentController)
        currentController = new TourWindowController;
    currentController->m_model->start();
    // record() ignores what the user does until this is set.
    progress.setActive(true);
    QWidget *window = currentController->m_window;
    window->show();
    window->raise();
    window->activateWindow();
}

void TourWindowController::review()
{
    Defaults &defaults = Defaults::standard();
    const QString key = QStringLiteral("introductionShown");
    defaults.remove(key);
    if (!defaults.boolean(key).value_or(false)) {
        defaults.setBoolean(key, true);
        present(true);
    }
}

QWidget *TourWindowController::window()
{
    return currentController ? currentController->m_window.data() : nullptr;
}

bool TourWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the close before the window does, so the position can still be read; passing
    // the event on lets the window close as usual.
    if (watched == m_window && event->type() == QEvent::Close)
        closed();
    return QObject::eventFilter(watched, event);
}

void TourWindowController::closed()
{
    // Undoes what present() switched on, so use of the wheels after the tour no longer counts
    // towards it.
    TourProgress::shared().setActive(false);
    m_model->stop();
    if (m_window)
        Defaults::standard().setString(frameKey,
                                       QString::number(m_window->x()) + u' ' + QString::number(m_window->y()));
    if (currentController == this)
        currentController = nullptr;
    // The call comes from inside eventFilter() of this same object, so deletion waits for the
    // event loop. The model is a child of the controller and goes with it.
    deleteLater();
}

} // namespace tovi
