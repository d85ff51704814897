/*
 * Builds the About page and runs its hidden greeting. A series of clicks on the icon calls
 * onCelebrate; the page then sets its own flag and passes it to the icon, which shows a happy
 * mascot, and to the family row, which lights its dots in turn. A timer on the page ends the
 * greeting the same way. The icon and the row read the siblings through replaceable callbacks each
 * time they are shown, and the row reports a changed set of icons so that the page can refit its
 * height.
 */
#include "ToviKit/ToviAboutView.h"

#include "Foundation/Defaults.h"
#include "ToviKit/Icons.h"
#include "ToviKit/SpringAnimation.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviRhythm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviZubo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

double monotonicSeconds()
{
    // The timer starts on the first call, so that call returns nearly 0. Only differences between
    // two results mean anything.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(timer.nsecsElapsed()) / 1e9;
}

std::optional<Spring> rhythmSpring(bool entering)
{
    const ToviRhythm rhythm = ToviRhythms::current();
    // The result is empty when motion is reduced. Callers pass that on to
    // SpringAnimation::animate, which then jumps to the end value, or test it themselves.
    return ToviMotion::respectingReduceMotion(entering ? ToviRhythms::enter(rhythm) : ToviRhythms::exit(rhythm));
}

// The text with line breaks at spaces so that no line is wider than `width`.
QString brokenIntoLines(const QString &text, const QFont &font, int width)
{
    const QFontMetrics fm(font);
    QStringList lines;
    QString line;
    // Skipping empty parts turns a run of spaces into one break, and a text of spaces alone gives
    // an empty result.
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + u' ' + word;
        // A word goes to the next line only when the current one already holds something. A single
        // word wider than the limit therefore gets a line of its own and is neither cut nor
        // preceded by an empty line.
        if (!line.isEmpty() && fm.horizontalAdvance(candidate) > width) {
            lines.append(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines.join(u'\n');
}

// An icon of the hicolor theme or the pixmaps folder by name, wherever the data
// folders hold it (the desktop's own theme may not be set, as outside a desktop session).
QIcon installedIcon(const QString &name)
{
    // The order is the preference: scalable first, then the largest bitmap. Data folders are the
    // outer loop, so a 32x32 icon in an earlier folder wins over a scalable one in a later folder.
    static const char *const sizes[] = {"scalable", "256x256", "128x128", "96x96", "64x64", "48x48", "32x32"};
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        for (const char *size : sizes) {
            for (const char *ext : {".svg", ".png"}) {
                const QString path = data + QStringLiteral("/icons/hicolor/") + QLatin1String(size)
                                     + QStringLiteral("/apps/") + name + QLatin1String(ext);
                if (QFileInfo::exists(path))
                    return QIcon(path);
            }
        }
        for (const char *ext : {".svg", ".png", ".xpm"}) {
            const QString path = data + QStringLiteral("/pixmaps/") + name + QLatin1String(ext);
            if (QFileInfo::exists(path))
                return QIcon(path);
        }
    }
    return {};
}

// A tile with the application's initial, when none of its icons can be found.
QIcon monogramIcon(const QString &name, double size, const QColor &ink)
{
    QIcon icon;
    // One pixmap per pixel ratio lets the icon stay sharp on dense screens: a size of 20 gives
    // pixmaps of 20 and 40 pixels, both drawn in the same 20-unit coordinates.
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(int(std::ceil(size * ratio)), int(std::ceil(size * ratio))));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-unit inset puts the one-unit outline within the first row of units instead of
        // half outside the pixmap.
        const QRectF tile(0.5, 0.5, size - 1, size - 1);
        QColor fill = ink;
        fill.setAlphaF(0.14f);
        p.setPen(QPen(QColor(ink.red(), ink.green(), ink.blue(), 90), 1));
        p.setBrush(fill);
        p.drawRoundedRect(tile, size * 0.24, size * 0.24);
        QFont f = ToviTheme::systemFont(size * 0.5, QFont::Bold);
        p.setFont(f);
        p.setPen(ink);
        const QString initial = name.trimmed().left(1).toUpper();
        p.drawText(tile, Qt::AlignCenter, initial.isEmpty() ? QStringLiteral("·") : initial);
        // Painting must have ended before the pixmap is handed to the icon, which shares its data.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A sibling's icon from its desktop entry's Icon= (a path, a theme name, or an
// installed icon of that name), else a tile with its initial.
QIcon siblingIcon(const ToviFamilySibling &sibling, double size, const QColor &ink)
{
    const QString name = sibling.iconName;
    if (!name.isEmpty()) {
        // An absolute path to a file that is gone does not end the search here; it falls through
        // to the name lookups and at last to the initial.
        if (QFileInfo(name).isAbsolute() && QFileInfo::exists(name))
            return QIcon(name);
        const QIcon themed = QIcon::fromTheme(name);
        if (!themed.isNull())
            return themed;
        const QIcon installed = installedIcon(name);
        if (!installed.isNull())
            return installed;
    }
    // The family's names share their first word: the initial of the app's own name.
    return monogramIcon(sibling.app.id.isEmpty() ? sibling.name() : sibling.app.id, size, ink);
}

// A plain button drawing only its icon, with a green dot over its top-trailing
// corner whose scale and opacity follow `level`.
class SiblingButton : public QAbstractButton
{
public:
    SiblingButton(const QIcon &icon, double size, QWidget *parent)
        : QAbstractButton(parent)
        , m_size(size)
    {
        setIcon(icon);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // The button is a fifth larger than its icon to leave room for the dot: an icon of 20
        // gives a button of 24.
        setFixedSize(QSize(int(std::ceil(size * 1.2)), int(std::ceil(size * 1.2))));
    }
    void setLevel(double level)
    {
        m_level = level;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The icon sits at the bottom left, so the spare room is above it and to its right. With
        // size 20, it starts 4 units down.
        const QRectF r(0, height() - m_size, m_size, m_size);
        icon().paint(&p, r.toRect());
        if (m_level > 0.001) {
            // The dot is centred on the icon's corner. At size 20 and level 1 it is 6.4 wide,
            // reaching 3.2 units into the 4 spare ones; the rest covers the icon.
            const double d = 0.32 * m_size * m_level;
            const QPointF c(r.right(), r.top());
            // A spring may carry the level past 1. The diameter follows it, but an opacity must
            // stay within 0 and 1.
            p.setOpacity(std::clamp(m_level, 0.0, 1.0));
            p.setPen(Qt::NoPen);
            p.setBrush(ToviTheme::lively().resolve(palette()));
            p.drawEllipse(c, d / 2, d / 2);
        }
    }

private:
    double m_size;
    double m_level = 0;
};

// A link row: symbol and title on the left, a small arrow on the right;
// clickable over its whole width.
class LinkButton : public QAbstractButton
{
public:
    explicit LinkButton(const ToviAboutInfo::Link &link, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_symbol(link.systemImage)
    {
        setText(link.title);
        setFont(ToviRow::titleFont());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(link.title);
        // The hint: where the link goes.
        setAccessibleDescription(link.url.toString());
        setToolTip(link.url.toString());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // The 48 units cover what paintEvent puts around the title: 15 for the symbol, 8 for the
        // gap and 22 at the right end for the arrow, with 3 left over. Change them together with
        // the numbers there.
        return {fm.horizontalAdvance(text()) + 48, std::max(22, fm.height() + 4)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Hover: the row reads as the link it is, in the accent's ink.
        const bool hovered = underMouse() && !isDown();
        if (isDown())
            p.setOpacity(0.7);
        const QColor primary =
            hovered ? ToviTheme::accentInk(ToviTheme::isDark(palette())) : M::textPrimary().resolve(palette());
        const double symbol = 15;
        const QRectF icon(0, (height() - symbol) / 2, symbol, symbol);
        Icons::paint(p, icon, m_symbol, primary, 1.75);
        p.setPen(primary);
        p.setFont(font());
        // The title starts at 23 and ends 22 units before the right edge, while the arrow begins
        // 12 before it, so 10 units stay free between them.
        p.drawText(QRectF(icon.right() + 8, 0, width() - icon.right() - 30, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
        const double arrow = 10;
        Icons::paint(p, QRectF(width() - arrow - 2, (height() - arrow) / 2, arrow, arrow),
                     QStringLiteral("arrow.up.right"), hovered ? primary : M::textTertiary().resolve(palette()), 2.5);
        if (hasFocus()) {
            QColor ring = ToviTheme::controlAccent(palette());
            ring.setAlphaF(0.6f);
            QPainterPath shape;
            // The path is inset by half of the ring's two-unit width, so the outer edge of the
            // stroke meets the widget's edge and is not clipped.
            shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), ToviRadius::small, ToviRadius::small);
            p.strokePath(shape, QPen(ring, 2));
        }
    }

    void enterEvent(QEnterEvent *event) override
    {
        // The colours depend on underMouse(), so entering and leaving each need a repaint.
        // update() only queues it, and the paint then sees the new state.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    QString m_symbol;
};

} // namespace

// --- Icon ---------------------------------------------------------------------

ToviSecretIcon::ToviSecretIcon(const QIcon &image, double size, Defaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_image(image)
    , m_size(size)
    , m_defaults(&defaults)
    , m_mascot(new ZuboView(ZuboMood::idle, 0.3 * size, this))
    , m_presence(new SpringAnimation(ToviRhythms::enter(ToviRhythms::current()), this))
{
    // Both callbacks are defaults that the owner may replace after construction. They are read
    // when a click or a show happens, not here.
    clock = &monotonicSeconds;
    siblings = &ToviFamily::installedSiblings;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    // The whole icon, mascot included, is decoration for assistive technology.
    setAccessibleName(QString());
    auto *shadow = new QGraphicsDropShadowEffect(m_mascot);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.3f));
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    m_mascot->setGraphicsEffect(shadow);
    m_mascot->hide();
    // The leaving spring can swing below its end value of 0, and a presence must not be negative.
    connect(m_presence, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_mascot->setPresence(std::max(0.0, v.toDouble())); });
    // This signal also comes after an entry. The mascot is hidden only if it is still meant to be
    // off, so one that was switched on again stays.
    connect(m_presence, &QVariantAnimation::finished, this, [this] {
        if (!m_mascotOn)
            m_mascot->hide();
    });
    // The signal reports any changed default; only the mascot's own key matters here.
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(ToviZuboPreference::defaultsKey))
            follow(true);
    });
    // The first state is applied without a transition. The level is still the initial one, since
    // siblings are not read until showEvent.
    follow(false);
}

QSize ToviSecretIcon::sizeHint() const
{
    // Room above and to the right for the mascot over the corner.
    const QSizeF figure = ZuboView::frame(0.3 * m_size);
    // The factor 0.14 is the mascot's rise above the icon in resizeEvent, and 0.1 below is its
    // shift to the right. They must change together, or the figure is clipped.
    const int top = int(std::ceil(0.14 * m_size + figure.height() * 0.35));
    const int right = int(std::ceil(0.1 * m_size + 4));
    // For a size of 64, the right margin is 6.4 + 4, rounded up to 11, so the widget is 75 wide.
    return {int(std::ceil(m_size)) + right, int(std::ceil(m_size)) + top};
}

QRect ToviSecretIcon::iconRect() const
{
    // Painting, hit testing and the mascot's position all use this square at the bottom left. The
    // room that sizeHint adds stays above it and to its right.
    const int s = int(std::round(m_size));
    return {0, height() - s, s, s};
}

bool ToviSecretIcon::mascotShown() const
{
    // This turns false as soon as an exit begins, while the mascot widget itself stays visible
    // until the animation has finished.
    return m_mascotOn;
}

void ToviSecretIcon::setCelebrating(bool on)
{
    if (on == m_celebrating)
        return;
    m_celebrating = on;
    // Each start and end replaces the figure and plays its transition.
    m_mascotOn = false;
    // With the flag cleared, follow takes a mascot already on the icon for a newly shown one and
    // runs its entry again.
    follow(true);
}

// Brings the mascot in line with the setting, the greeting and the level. It may be called at any
// time: m_mascotOn remembers the last wanted state, so a transition runs only when that state
// changes.
void ToviSecretIcon::follow(bool animated)
{
    // The greeting shows the mascot even when the setting is off. m_defaults becomes null if the
    // settings object is destroyed, and then only the greeting counts.
    const bool visible = (m_defaults && ToviZuboPreference::isVisible(*m_defaults, true)) || m_celebrating;
    // The greeting overrides the mood alone; glow and hat keep to the family's level.
    m_mascot->setMood(m_celebrating ? ZuboMood::happy : ToviFamilyLevels::mood(m_level));
    m_mascot->setGlow(ToviFamilyLevels::glow(m_level));
    m_mascot->setHat(ToviFamilyLevels::hat(m_level));
    const bool changed = visible != m_mascotOn;
    m_mascotOn = visible;
    if (visible) {
        // Shown before the entry starts, because a hidden widget would play it unseen. An animated
        // call without a change leaves the presence as it is.
        m_mascot->show();
        if (animated && changed)
            m_presence->animate(0.2, 1.0, rhythmSpring(true));
        else if (!animated)
            m_mascot->setPresence(1);
    } else if (animated && changed && m_mascot->isVisible()) {
        // isVisible() is also false while a parent is hidden. The exit is then skipped and the
        // mascot is hidden at once below.
        m_presence->animate(1.0, 0.0, rhythmSpring(false));
    } else {
        // Stopping an animation midway does not emit finished, so the mascot has to be hidden here
        // and not by that signal's handler.
        m_presence->stop();
        m_mascot->hide();
    }
}

void ToviSecretIcon::click(double at, bool altHeld)
{
    // Clicks that do not yet complete the series end here. m_taps judges them by their times, so
    // `at` must come from the same clock for all of them.
    if (!m_taps.tap(at))
        return;
    // Alt without a callback for it falls through to the ordinary greeting.
    if (altHeld && onOptionSecret) {
        onOptionSecret();
        return;
    }
    if (onCelebrate)
        onCelebrate(true);
}

void ToviSecretIcon::mousePressEvent(QMouseEvent *event)
{
    // Only a left press inside the icon's square counts. Presses in the margin left for the mascot
    // go to the default handling.
    if (event->button() != Qt::LeftButton || !iconRect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A replaced clock controls the times used for counting, and an empty one falls back to the
    // built-in clock.
    click(clock ? clock() : monotonicSeconds(), event->modifiers() & Qt::AltModifier);
}

void ToviSecretIcon::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Read again at each show, so an application installed or removed since then changes the
    // level. Without a callback the count is 0. follow then applies the new mood, glow and hat
    // with no transition.
    m_level = ToviFamilyLevels::forSiblings(siblings ? int(siblings().size()) : 0);
    follow(false);
}

void ToviSecretIcon::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSizeF figure = ZuboView::frame(0.3 * m_size);
    const QRect icon = iconRect();
    // Top-trailing corner of the figure at the icon's, moved right and up.
    const double right = icon.right() + 1 + 0.1 * m_size;
    // For a size of 64, the figure's top lies 8.96 units above the icon, and its right edge 6.4
    // units beyond the icon's.
    const double top = icon.top() - 0.14 * m_size;
    m_mascot->setGeometry(QRectF(right - figure.width(), top, figure.width(), figure.height()).toAlignedRect());
}

void ToviSecretIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    m_image.paint(&p, iconRect());
}

// --- Family row ---------------------------------------------------------------

ToviFamilyRow::ToviFamilyRow(double iconSize, QWidget *parent)
    : QWidget(parent)
    , m_iconSize(iconSize)
{
    provider = &ToviFamily::installedSiblings;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The stretch stays the last item and keeps the icons together at the left. reload inserts its
    // buttons in front of it.
    layout->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ToviFamilyRow::reload()
{
    const QList<ToviFamilySibling> now = provider ? provider() : QList<ToviFamilySibling>();
    // An unchanged list keeps the buttons and any dot animation in progress, and does not call
    // onChanged. A first read that finds nothing also ends here.
    if (now == m_siblings && m_buttons.size() == now.size())
        return;
    // Buttons, animations and timers go together in one call. The animations' handlers hold plain
    // button pointers and indexes, so none of them may outlive the buttons.
    for (QAbstractButton *b : std::as_const(m_buttons))
        delete b;
    qDeleteAll(m_dots);
    qDeleteAll(m_delays);
    m_buttons.clear();
    m_dots.clear();
    m_delays.clear();
    m_levels.clear();
    m_siblings = now;
    // The constructor installs this horizontal layout, which makes the cast valid. Deleting the
    // buttons has already taken them out of it.
    auto *box = static_cast<QHBoxLayout *>(layout());
    const QColor ink = M::textSecondary().resolve(palette());
    for (int i = 0; i < m_siblings.size(); ++i) {
        const ToviFamilySibling sibling = m_siblings[i];
        auto *button = new SiblingButton(siblingIcon(sibling, m_iconSize, ink), m_iconSize, this);
        button->setToolTip(sibling.name());
        button->setAccessibleName(sibling.name());
        // The sibling is captured by value because m_siblings is replaced at the next change.
        connect(button, &QAbstractButton::clicked, this, [sibling] {
            // Started through its desktop entry; a failure shows nothing.
            QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), sibling.url});
        });
        box->insertWidget(i, button);
        m_buttons.append(button);
        // Icons that appear while the greeting runs start fully lit, without a delay or a
        // transition.
        m_levels.append(m_celebrating ? 1 : 0);
        button->setLevel(m_levels.last());
        auto *dot = new SpringAnimation(ToviRhythms::enter(ToviRhythms::current()), this);
        // The index and the button stay valid because the lists are only ever rebuilt together.
        // m_levels keeps the current glow, from which the next transition starts.
        connect(dot, &QVariantAnimation::valueChanged, this, [this, i, button](const QVariant &v) {
            m_levels[i] = v.toDouble();
            button->setLevel(m_levels[i]);
        });
        m_dots.append(dot);
        // The timer has no handler yet; setCelebrating connects one for each change.
        auto *delay = new QTimer(this);
        delay->setSingleShot(true);
        m_delays.append(delay);
    }
    updateGeometry();
    if (onChanged)
        onChanged();
}

void ToviFamilyRow::setCelebrating(bool on)
{
    if (on == m_celebrating)
        return;
    m_celebrating = on;
    // The same entry spring serves both lighting the dots and putting them out.
    const std::optional<Spring> spring = rhythmSpring(true);
    for (int i = 0; i < m_buttons.size(); ++i) {
        const double target = on ? 1 : 0;
        // The handler of an earlier change must go first. Otherwise it would run alongside the new
        // one and send the dot to its old target too.
        m_delays[i]->disconnect();
        m_delays[i]->stop();
        // With motion reduced, all dots change at once, with no spring and no stagger. Any
        // animation still running is stopped so that it cannot overwrite the level.
        if (!spring) {
            m_dots[i]->stop();
            m_levels[i] = target;
            static_cast<SiblingButton *>(m_buttons[i])->setLevel(target);
            continue;
        }
        // The starting level is read when the timer fires, not now, so a dot caught halfway
        // continues from where it is.
        connect(m_delays[i], &QTimer::timeout, this,
                [this, i, target, spring] { m_dots[i]->animate(m_levels[i], target, spring); });
        // The stagger is in seconds and the timer takes milliseconds. The first dot starts with no
        // delay, and the fourth waits three staggers.
        m_delays[i]->start(int(std::lround(i * ToviFamilyGreeting::stagger * 1000)));
    }
}

void ToviFamilyRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reload();
}

// --- Page ---------------------------------------------------------------------

ToviAboutView::ToviAboutView(const ToviAboutInfo &info, ToviLanguage language, std::function<void()> onCheckForUpdates,
                             bool canCheckForUpdates, const QList<QWidget *> &updatesExtra, QWidget *parent)
    : ToviAboutView(info, language, std::move(onCheckForUpdates), canCheckForUpdates, updatesExtra,
                    Defaults::standard(), QApplication::windowIcon(), &ToviFamily::installedSiblings, parent)
{}

ToviAboutView::ToviAboutView(const ToviAboutInfo &info, ToviLanguage language, std::function<void()> onCheckForUpdates,
                             bool canCheckForUpdates, const QList<QWidget *> &updatesExtra, Defaults &defaults,
                             const QIcon &icon, const ToviSiblingsProvider &siblings, QWidget *parent)
    : QWidget(parent)
{
    // Set as a default and looked up at each click, so a replacement made after construction
    // applies to the links already built.
    openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // 1. Identity, updates, the caller's rows.
    m_first = new ToviSection(this);
    auto *identity = new QWidget;
    auto *identityLayout = new QHBoxLayout(identity);
    identityLayout->setContentsMargins(0, 4, 0, 4);
    identityLayout->setSpacing(14);
    m_icon = new ToviSecretIcon(icon, 64, defaults, identity);
    m_icon->siblings = siblings;
    // The icon only asks for the greeting. The page changes its own flag first and then hands the
    // state back to the icon and on to the row.
    m_icon->onCelebrate = [this](bool on) {
        setCelebrating(on);
        // Every greeting ends four seconds after its own start.
        QTimer::singleShot(int(ToviFamilyGreeting::duration * 1000), this, [this] { setCelebrating(false); });
    };
    identityLayout->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QWidget(identity);
    auto *textsLayout = new QVBoxLayout(texts);
    textsLayout->setContentsMargins(0, 0, 0, 0);
    textsLayout->setSpacing(2);
    auto *name = new ToviLabel(info.appName, M::textPrimary(), ToviTheme::systemFont(22, QFont::DemiBold), texts);
    auto *tagline = new ToviLabel(info.tagline, M::textSecondary(), ToviTheme::systemFont(13), texts);
    // Broken into lines here: a card's row takes its hinted height, which
    // knows nothing of the width a wrapping label will get.
    tagline->setText(brokenIntoLines(info.tagline, tagline->font(), 300));
    m_version = new ToviLabel(info.versionLine(language), M::textTertiary(), ToviRow::subtitleFont(), texts);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_family = new ToviFamilyRow(20, texts);
    // The icon and the row use the same source, so the mascot's level and the icons shown come
    // from the same kind of list. It must be set before reload, which would otherwise use the
    // default.
    m_family->provider = siblings;
    // Read now, so that the page's measured height has room for the icons.
    m_family->reload();
    textsLayout->addWidget(name);
    textsLayout->addWidget(tagline);
    textsLayout->addWidget(m_version);
    textsLayout->addSpacing(4);
    textsLayout->addWidget(m_family);
    identityLayout->addWidget(texts, 1);
    // The row takes the height of its texts, family icons included once they are read.
    auto fitIdentity = [identity, textsLayout, this] {
        // The layout caches its size hint; without this the height could be computed from the
        // icons of before.
        textsLayout->invalidate();
        // The taller of the icon and the texts decides. The 8 added are the layout's margins of 4
        // above and 4 below.
        identity->setMinimumHeight(std::max(m_icon->sizeHint().height(), textsLayout->sizeHint().height()) + 8);
    };
    // The first reload ran before onChanged was set, so the height is fitted once by hand. Later
    // reloads do it through the callback.
    fitIdentity();
    m_family->onChanged = fitIdentity;
    m_first->addRow(identity);

    // An empty callback means no update row at all, and updateButton() then stays null.
    if (onCheckForUpdates) {
        m_updateButton = new ToviButton(ToviKitStrings::text(ToviKitText::checkForUpdatesButton, language));
        m_updateButton->setEnabled(canCheckForUpdates);
        connect(m_updateButton, &QAbstractButton::clicked, this, [onCheckForUpdates] { onCheckForUpdates(); });
        m_first->addRow(new ToviRowWithControl(ToviKitStrings::text(ToviKitText::updates, language),
                                               ToviKitStrings::text(ToviKitText::updatesDetail, language),
                                               m_updateButton));
    }
    for (QWidget *row : updatesExtra)
        m_first->addRow(row);
    column->addWidget(m_first);

    // 2. Links.
    m_links = new ToviSection(ToviKitStrings::text(ToviKitText::linksHeader, language), {}, this);
    for (const ToviAboutInfo::Link &link : info.links(language)) {
        auto *button = new LinkButton(link);
        // The address is captured by value, since the list of links lives only as long as this
        // loop.
        connect(button, &QAbstractButton::clicked, this, [this, url = link.url] {
            if (openURL)
                openURL(url);
        });
        m_links->addRow(button);
        m_linkButtons.append(button);
    }
    column->addWidget(m_links);

    // 3. Credits.
    auto *credits = new QWidget(this);
    auto *creditsLayout = new QVBoxLayout(credits);
    creditsLayout->setContentsMargins(0, 2, 0, 0);
    creditsLayout->setSpacing(6);
    for (const QString &line : {info.creditLine(language), ToviAboutInfo::signatureLine(language)}) {
        auto *label = new ToviLabel(line, M::textTertiary(), ToviTheme::systemFont(11), credits);
        label->setAlignment(Qt::AlignHCenter);
        // Unlike the tagline, these lines sit outside a section's rows and may wrap to the width
        // they get.
        label->setWordWrap(true);
        creditsLayout->addWidget(label);
    }
    column->addWidget(credits);
}

void ToviAboutView::setCelebrating(bool on)
{
    // A repeated request stops here, so asking for the greeting while it runs does not restart the
    // mascot or the dots. Both children keep their own flag, and this call keeps the three in
    // step.
    if (on == m_celebrating)
        return;
    m_celebrating = on;
    m_icon->setCelebrating(on);
    m_family->setCelebrating(on);
}

} // namespace tovi
