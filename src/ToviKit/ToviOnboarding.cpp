/*
 * Builds a frameless panel at the top edge of a screen, and the rows that show a permission inside
 * it. The controller asks a callback for the content, wraps it in the chrome, places that window
 * and keeps it until it is closed or replaced. The chrome adopts the content as its child, so both
 * go together. A row gets its granted state once, at construction; a changed permission needs a
 * new row.
 */
#include "ToviKit/ToviOnboarding.h"

#include "ToviKit/Icons.h"
#include "ToviKit/ToviAppearance.h"
#include "ToviKit/ToviTheme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace tovi {

namespace {

// The radius is half the shorter side, so the short ends are full half circles: 60 × 26 gives 13.
QPainterPath capsule(const QRectF &r)
{
    QPainterPath path;
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The status dot: green with a check mark, or red with an exclamation mark.
class StatusDot : public QWidget
{
public:
    StatusDot(bool granted, QWidget *parent)
        : QWidget(parent)
        , m_granted(granted)
    {
        setFixedSize(16, 16);
        // Clicks on the dot go to the row beneath it, as if the dot were not there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_granted ? ToviTheme::statusGranted() : ToviTheme::statusDenied());
        p.drawEllipse(QRectF(rect()));
        // The 8 × 8 mark inset by 4 sits in the centre of the 16 × 16 dot.
        Icons::paint(p, QRectF(4, 4, 8, 8), m_granted ? QStringLiteral("checkmark") : QStringLiteral("exclamationmark"),
                     QColor::fromRgbF(0, 0, 0, 0.7f), 3.5);
    }

private:
    bool m_granted;
};

// The grant button: a raised capsule, at least 60 × 26.
class GrantButton : public QAbstractButton
{
public:
    GrantButton(const QString &title, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(title);
        setFont(ToviTheme::Font::grantLabel());
        // Tab reaches the button, but a click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Ten points of padding on each side: a title 70 wide gives 90, while one 30 wide gives 50
        // and is raised to 60. The fixed size policy makes this hint the actual size in a layout.
        const int w = QFontMetrics(font()).horizontalAdvance(text()) + 20;
        return {std::max(60, w), 26};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Set before any drawing so that the capsule and its title fade together: 0.6 disabled,
        // 0.8 while pressed.
        p.setOpacity(isEnabled() ? (isDown() ? 0.8 : 1.0) : 0.6);
        p.fillPath(capsule(QRectF(rect())), ToviTheme::surfaceRaised());
        p.setPen(ToviTheme::textPrimary());
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

// --- Controller ---------------------------------------------------------------

ToviOnboardingPanelController::ToviOnboardingPanelController() = default;

ToviOnboardingPanelController::~ToviOnboardingPanelController()
{
    // Deletes at once, where close() defers to the event loop. The pointer is a QPointer, so it is
    // null if the panel has already been destroyed, and deleting null does nothing.
    delete m_panel;
}

// For a panel 500 wide on a screen starting at x = 1920 and 1920 wide, the middle is 2880 and the
// left edge 2630. A half pixel rounds away from zero.
QPoint ToviOnboardingPanelController::origin(QSize size, const QRect &screen)
{
    const double midX = screen.x() + screen.width() / 2.0;
    return {int(std::lround(midX - size.width() / 2.0)), screen.top()};
}

QScreen *ToviOnboardingPanelController::preferredScreen()
{
    // No screen here reports a camera housing: the primary screen serves.
    if (QScreen *primary = QGuiApplication::primaryScreen())
        return primary;
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

void ToviOnboardingPanelController::show(QSize size, const std::function<QWidget *()> &content)
{
    // The old panel is hidden and let go before the callback builds new content, so two panels
    // never show together.
    close();
    QScreen *screen = preferredScreen();
    // The full frame, not the available one: the panel may cover the top panel.
    const QRect frame = screen ? screen->geometry() : QRect(0, 0, 1440, 900);
    // An empty callback gives a blank panel. The chrome has no parent widget, so the controller is
    // responsible for deleting it.
    auto *panel = new ToviOnboardingPanelChrome(size, content ? content() : new QWidget);
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Set before the window is first shown. It leaves the area outside the chrome's rounded bottom
    // corners transparent.
    panel->setAttribute(Qt::WA_TranslucentBackground);
    // Closing the window from outside only hides it; the object stays until close(), show() or the
    // destructor disposes of it.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel->setGeometry(QRect(origin(size, frame), size));
    m_panel = panel;
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void ToviOnboardingPanelController::close()
{
    if (!m_panel)
        return;
    m_panel->hide();
    // Deferred so that a button inside the panel may call close(): the widget must survive until
    // its own click handler has returned.
    m_panel->deleteLater();
    // Cleared now, not when the deletion happens, so isVisible() and panel() report no panel right
    // away.
    m_panel = nullptr;
}

// A panel may exist and still be hidden, so both conditions count.
bool ToviOnboardingPanelController::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

// --- Chrome -------------------------------------------------------------------

ToviOnboardingPanelChrome::ToviOnboardingPanelChrome(QSize size, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
{
    setFixedSize(size);
    // Dark whatever the application's appearance.
    setPalette(ToviAppearances::palette(true, ToviTheme::accent()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(0);
    // The content may be null, and the panel is then just its background. Otherwise the chrome
    // becomes its parent and deletes it.
    if (content) {
        content->setParent(this);
        layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
    }
    // Takes up the height left over, keeping the content at the top.
    layout->addStretch(1);
}

void ToviOnboardingPanelChrome::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Square top corners, radius 24 at the bottom.
    const QRectF r(rect());
    const double radius = 24;
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - radius);
    // Angles start at three o'clock and negative sweeps run clockwise: this arc goes from the
    // right side to the bottom, the next from 270 to 180 degrees, from the bottom to the left
    // side.
    path.arcTo(QRectF(r.right() - 2 * radius, r.bottom() - 2 * radius, 2 * radius, 2 * radius), 0, -90);
    path.lineTo(r.left() + radius, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * radius, 2 * radius, 2 * radius), 270, -90);
    path.closeSubpath();
    p.fillPath(path, ToviTheme::panel());
}

// --- Permission row -----------------------------------------------------------

ToviPermissionRow::ToviPermissionRow(const QString &title, const QString &detail, bool granted, ToviLanguage language,
                                     std::function<void()> grant, QWidget *parent)
    : QWidget(parent)
    , m_granted(granted)
    , m_detailText(detail)
{
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(10);
    layout->addWidget(new StatusDot(granted, this), 0, Qt::AlignVCenter);

    auto *texts = new QWidget(this);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto *titleLabel = new QLabel(title, texts);
    // Plain text shows markup characters in the title as written; the detail below does the same.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(ToviTheme::Font::rowTitle());
    QPalette tp = titleLabel->palette();
    tp.setColor(QPalette::WindowText, ToviTheme::textPrimary());
    titleLabel->setPalette(tp);
    m_detail = new QLabel(texts);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(ToviTheme::Font::rowDetail());
    QPalette dp = m_detail->palette();
    dp.setColor(QPalette::WindowText, ToviTheme::textDetail());
    m_detail->setPalette(dp);
    // Ignoring the text's width lets the layout make the label narrower than its text. Otherwise a
    // long detail would hold the row wide and fitDetail() would have nothing to shrink.
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label's width is known only once the layout has run, and it changes with the row;
    // eventFilter() fits the text again each time.
    m_detail->installEventFilter(this);
    column->addWidget(titleLabel);
    column->addWidget(m_detail);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    layout->addSpacing(4);

    const QString buttonTitle = ToviKitStrings::text(granted ? ToviKitText::granted : ToviKitText::grant, language);
    m_button = new GrantButton(buttonTitle, this);
    m_button->setEnabled(!granted);
    // Calling an empty std::function throws, so without a callback the button stays unconnected.
    if (grant)
        connect(m_button, &QAbstractButton::clicked, this, [grant] { grant(); });
    layout->addWidget(m_button, 0, Qt::AlignVCenter);

    setAccessibleName(title);
    setAccessibleDescription(detail);
    // The value: the kit's "granted" when granted, else nothing.
    m_button->setAccessibleName(buttonTitle);
    setProperty("accessibleValue", granted ? ToviKitStrings::text(ToviKitText::granted, language) : QString());
    // A first fit before the layout has set the real width; the label's resize event corrects it.
    fitDetail();
}

// Starts from the full-size font each time, so the text grows back when the row widens. If the
// smallest size tried is still too wide, the text is cut with an ellipsis.
void ToviPermissionRow::fitDetail()
{
    const int available = std::max(0, m_detail->width());
    QFont font = ToviTheme::Font::rowDetail();
    // A QFont is sized either in pixels or in points, and the unit not in use reads as -1.
    const bool pixels = font.pixelSize() > 0;
    const double base = pixels ? font.pixelSize() : font.pointSizeF();
    const double smallest = base * 0.85;
    // Measures the full detail, not the label's text, which may already have been cut.
    auto width = [&](const QFont &f) { return QFontMetrics(f).horizontalAdvance(m_detailText); };
    // Shrink down to 85 % first, then cut.
    const double step = pixels ? 1.0 : base * 0.05;
    // At 12 points the step is 0.6 and the sizes tried are 11.4, 10.8 and 10.2; the small
    // tolerance keeps rounding error from dropping the last. At 12 pixels the limit is 10.2, so
    // only 11 is tried.
    for (double size = base - step; available > 0 && width(font) > available && size >= smallest - 1e-9; size -= step) {
        if (pixels)
            font.setPixelSize(int(std::lround(size)));
        else
            font.setPointSizeF(size);
    }
    m_detail->setFont(font);
    // With no width yet there is nothing to cut to, so the whole text is set.
    m_detail->setText(available > 0 ? QFontMetrics(font).elidedText(m_detailText, Qt::ElideRight, available)
                                    : m_detailText);
}

bool ToviPermissionRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_detail && event->type() == QEvent::Resize)
        fitDetail();
    // Passes the event on, so the label still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void ToviPermissionRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(QRectF(rect())), ToviTheme::surface());
}

} // namespace tovi
