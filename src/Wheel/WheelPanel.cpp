#include "Wheel/WheelPanel.h"

#include "Platform/GlobalInput.h"
#include "Platform/Platform.h"
#include "ToviKit/FrameExtents.h"
#include "ToviKit/ToviTheme.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>
#include <cstdlib>

namespace tovi {

namespace {
constexpr int kSide = int(WheelMetrics::panelSize);

std::optional<ModifierFlags> modifierBitOfKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return ModifierBits::shift;
    case Qt::Key_Control:
        return ModifierBits::control;
    case Qt::Key_Alt:
        return ModifierBits::option;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return ModifierBits::command;
    default:
        return std::nullopt;
    }
}
} // namespace

WheelPanel::WheelPanel(const WheelModel &model, Platform &platform)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_model(model)
    , m_platform(platform)
    , m_animator(model)
    , m_glass(platform)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, m_glass.translucentWindow());
    setAttribute(Qt::WA_OpaquePaintEvent, !m_glass.translucentWindow());
    setAcceptDrops(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kSide, kSide);
    setWindowTitle(QStringLiteral("Tovi Convert wheel"));
    m_animator.setAppearance(ToviTheme::isDark(palette()), m_glass.onGlass(), ToviTheme::controlAccent(palette()));
    // Without a compositor and without a backdrop of our own, the window is shaped to
    // the disc and does not fade or scale.
    m_animator.setAnimated(m_glass.onGlass());
    connect(&m_animator, &WheelAnimator::needsRepaint, this, [this] { update(); });
    m_glass.follow(this, [this] { update(); });
    updateMask();
    if (m_glass.translucentWindow())
        (new FrameExtents(this, platform))->setMargins(frameMargins());
}

QMargins WheelPanel::frameMargins()
{
    // Around the disc, and above it the caption, never wider than the panel less 24.
    const double r = WheelMetrics::discDiameter / 2;
    const int side = 12;
    const int top = int(std::floor(WheelMetrics::halfPanel - WheelMetrics::pillOffset - 13));
    const int bottom = int(std::floor(WheelMetrics::panelSize - WheelMetrics::halfPanel - r));
    return {side, top, side, bottom};
}

WheelPanel::~WheelPanel() = default;

WheelController::PanelFactory WheelPanel::factory(Platform &platform)
{
    return [&platform](WheelController &controller) -> std::unique_ptr<WheelPanelPort> {
        auto panel = std::make_unique<WheelPanel>(controller.model(), platform);
        WheelController *c = &controller;
        panel->onHover = [c](std::optional<int> wedge, const QStringList &paths) { c->handleHover(wedge, paths); };
        panel->onDrop = [c](int wedge, const QStringList &paths) { c->handleDrop(wedge, paths); };
        panel->onAbsorbedDrop = [c] { c->handleAbsorbedDrop(); };
        panel->onDragWithoutFiles = [c] { c->handleDragWithoutFiles(); };
        panel->onPointerMoved = [c](std::optional<int> wedge) { c->handlePointerMoved(wedge); };
        panel->onClick = [c](std::optional<int> wedge) { c->handleClick(wedge); };
        panel->keyHandler = [c](const WheelKeyEvent &event) { return c->handleKey(event); };
        panel->onResignKey = [c] { c->handleResignKey(); };
        return panel;
    };
}

QStringList WheelPanel::localFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

std::uint64_t WheelPanel::dragSerial() const
{
    const GlobalInput *input = m_platform.globalInput();
    return input ? input->dragSerial() : 0;
}

void WheelPanel::setDragFiles(const QStringList &paths)
{
    m_dragFiles = paths;
    m_dragFilesSerial = dragSerial();
}

QStringList WheelPanel::filesOf(const QMimeData *data) const
{
    // Reading the drag's data waits for the source's answer, up to seconds when the
    // source has cancelled its drag: ask only when nothing was read for this drag,
    // neither before the wheel showed nor since.
    if (!m_dragFiles.isEmpty() && m_dragFilesSerial == dragSerial())
        return m_dragFiles;
    if (const GlobalInput *input = m_platform.globalInput()) {
        const DragOffer offer = input->dragOffer();
        if (offer.files == DragOffer::Files::some && !offer.paths.isEmpty())
            return offer.paths;
    }
    return localFiles(data);
}

// MARK: WheelPanelPort

void WheelPanel::moveTo(QPointF topLeft)
{
    move(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))));
}

void WheelPanel::orderFront()
{
    if (!QWidget::isVisible()) {
        m_firstPaintPending = true;
        captureBackdrop();
        updateBlur();
        show();
    }
    raise();
}

void WheelPanel::captureBackdrop()
{
    if (m_glass.kind() == ToviGlass::Kind::compositorBlur)
        return;
    m_glass.capture(geometry());
    m_animator.setAppearance(ToviTheme::isDark(palette()), m_glass.onGlass(), ToviTheme::controlAccent(palette()));
    m_animator.setAnimated(m_glass.onGlass());
    updateMask();
}

void WheelPanel::orderOut()
{
    hide();
}

void WheelPanel::prewarm()
{
    // Create the native window and paint once so the first wheel shows at once.
    // Glass is the usual case; an opaque panel without a backdrop is warmed too.
    m_painter.warmUp(devicePixelRatioF(), ToviTheme::isDark(palette()), true, ToviTheme::controlAccent(palette()));
    if (!m_glass.translucentWindow())
        m_painter.warmUp(devicePixelRatioF(), ToviTheme::isDark(palette()), false, ToviTheme::controlAccent(palette()));
    // The first read of the screen and the first blur cost more than later ones.
    if (m_glass.kind() != ToviGlass::Kind::compositorBlur) {
        ToviGlass warm(m_platform);
        warm.capture(QRect(0, 0, kSide, kSide));
    }
    // Wayland cannot hide a window by its opacity: a shown panel would flash
    // there, so only the native window is made.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        winId();
        return;
    }
    setWindowOpacity(0);
    // Placed by us from the start: a window mapped first with its place left to
    // the window manager is put there again (openbox: the top left corner) when
    // it shows next, wherever it was moved meanwhile.
    move(pos());
    show();
    repaint();
    hide();
    setWindowOpacity(1);
}

void WheelPanel::setDropTargets(const WheelGeometry &geometry, const QSet<int> &emptySlots)
{
    m_geometry = geometry;
    m_emptySlots = emptySlots;
}

void WheelPanel::setAbsorbingDrop(bool absorbing)
{
    if (m_absorbing == absorbing)
        return;
    m_absorbing = absorbing;
    // The panel followed the pointer while absorbing: what lies beneath it changed
    // (it draws a faint dot at most meanwhile, so the screen reads as it is).
    if (!absorbing && QWidget::isVisible())
        captureBackdrop();
    updateMask();
    updateBlur();
    update();
}

void WheelPanel::setKeyboardMode(bool on)
{
    m_keyboardMode = on;
}

bool WheelPanel::makeKey()
{
    orderFront();
    activateWindow();
    const bool active = m_platform.activateWindow(windowHandle());
    setFocus(Qt::OtherFocusReason);
    return active || isActiveWindow();
}

void WheelPanel::resignKey()
{
    clearFocus();
}

// MARK: Hit-testing

std::optional<int> WheelPanel::wedgeAt(QPointF position) const
{
    return m_geometry.wedge(position, QPointF(width() / 2.0, height() / 2.0));
}

std::optional<int> WheelPanel::dropWedge(QPointF position) const
{
    const auto wedge = wedgeAt(position);
    if (wedge && m_emptySlots.contains(*wedge))
        return std::nullopt;
    return wedge;
}

// MARK: Painting

void WheelPanel::updateMask()
{
    if (m_glass.translucentWindow())
        return;
    // Shaped window: the disc and the caption band; a dot at the pointer while absorbing.
    if (m_absorbing) {
        setMask(QRegion(kSide / 2 - 2, kSide / 2 - 2, 4, 4));
        return;
    }
    // With a backdrop of our own the window reaches past the disc's shadow, where it
    // shows the screen as it was, so its edge is nowhere to be seen; else the disc.
    const bool glass = m_glass.shapesWindow();
    const int r = int(std::ceil(WheelMetrics::discDiameter / 2)) + (glass ? 34 : 1);
    const int c = kSide / 2;
    QRegion region(c - r, c - r + (glass ? 6 : 0), 2 * r, 2 * r, QRegion::Ellipse);
    const int pillY = int(WheelMetrics::halfPanel - WheelMetrics::pillOffset - 13);
    region += glass ? QRegion(0, pillY - 8, kSide, 26 + 20) : QRegion(0, pillY, kSide, 26);
    setMask(region & QRegion(rect()));
}

void WheelPanel::updateBlur()
{
    if (m_glass.kind() != ToviGlass::Kind::compositorBlur)
        return;
    winId(); // the hint needs the native window
    QRegion region;
    if (!m_absorbing) {
        const int r = int(std::floor(WheelMetrics::discDiameter / 2));
        region = QRegion(kSide / 2 - r, kSide / 2 - r, 2 * r, 2 * r, QRegion::Ellipse);
    }
    m_platform.requestBlurBehind(windowHandle(), region);
}

void WheelPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_absorbing) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // Nearly invisible, but not transparent, so the absorbed drop lands here.
        p.fillRect(rect(), m_glass.translucentWindow() ? QColor(0, 0, 0, 3) : palette().window().color());
    } else {
        m_glass.paintBase(p, rect(), palette().window().color());
        WheelFrame frame = m_animator.frame();
        frame.backdrop = m_glass.frosted();
        m_painter.paint(p, frame);
    }
    if (m_firstPaintPending) {
        m_firstPaintPending = false;
        // A drag source ignores a window that appeared under the still pointer until
        // the pointer moves: move it by one pixel.
        if (GlobalInput *input = m_platform.globalInput(); input && input->leftButtonDown() && !m_keyboardMode)
            input->nudgePointer();
        if (onShownPainted)
            onShownPainted();
    }
}

// MARK: Drag and drop

void WheelPanel::dragEnterEvent(QDragEnterEvent *event)
{
    m_hoveredFiles = m_absorbing ? QStringList() : filesOf(event->mimeData());
    // Shift makes sources propose Move: the wheel only ever copies.
    event->setDropAction(Qt::CopyAction);
    if (m_absorbing) {
        event->accept();
        return;
    }
    if (m_hoveredFiles.isEmpty() && onDragWithoutFiles) {
        event->ignore();
        onDragWithoutFiles();
        return;
    }
    const auto wedge = dropWedge(event->position());
    if (onHover)
        onHover(wedge, m_hoveredFiles);
    // Accept the drag itself so that moves keep arriving; each position decides.
    event->accept();
    if (!wedge || m_hoveredFiles.isEmpty())
        event->setDropAction(Qt::IgnoreAction);
}

void WheelPanel::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    if (m_absorbing) {
        event->accept();
        return;
    }
    const auto wedge = dropWedge(event->position());
    if (onHover)
        onHover(wedge, m_hoveredFiles);
    if (wedge && !m_hoveredFiles.isEmpty())
        event->accept();
    else
        event->ignore();
}

void WheelPanel::dragLeaveEvent(QDragLeaveEvent *)
{
    if (m_absorbing)
        return;
    m_hoveredFiles.clear();
    if (onHover)
        onHover(std::nullopt, {});
}

void WheelPanel::dropEvent(QDropEvent *event)
{
    if (m_absorbing) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (onAbsorbedDrop)
            onAbsorbedDrop();
        return;
    }
    const QStringList files = filesOf(event->mimeData());
    const auto wedge = dropWedge(event->position());
    if (wedge && !files.isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (onDrop)
            onDrop(*wedge, files);
        return;
    }
    event->ignore();
}

// MARK: Keyboard mode

void WheelPanel::mouseMoveEvent(QMouseEvent *event)
{
    if (m_keyboardMode && onPointerMoved)
        onPointerMoved(wedgeAt(event->position()));
}

void WheelPanel::mousePressEvent(QMouseEvent *event)
{
    if (m_keyboardMode && onClick) {
        onClick(wedgeAt(event->position()));
        return;
    }
    QWidget::mousePressEvent(event);
}

bool WheelPanel::handleKeyEvent(QKeyEvent *event, bool press)
{
    if (!m_acceptsKeyboard || !keyHandler)
        return false;
    WheelKeyEvent key;
    key.key = event->key();
    key.flags = ModifierBits::fromQt(event->modifiers());
    if (const auto bit = modifierBitOfKey(event->key())) {
        // The state a modifier's own event carries differs between platforms: set it here.
        key.flags = press ? (key.flags | *bit) : (key.flags & ~*bit);
        key.type = WheelKeyEvent::Type::modifiersChanged;
        return keyHandler(key);
    }
    if (!press)
        return false;
    key.type = WheelKeyEvent::Type::keyPress;
    if (event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9)
        key.characters = QString(QChar('0' + (event->key() - Qt::Key_0)));
    else
        key.characters = event->text();
    return keyHandler(key);
}

void WheelPanel::keyPressEvent(QKeyEvent *event)
{
    if (handleKeyEvent(event, true))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void WheelPanel::keyReleaseEvent(QKeyEvent *event)
{
    if (handleKeyEvent(event, false))
        event->accept();
    else
        QWidget::keyReleaseEvent(event);
}

void WheelPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onResignKey)
        onResignKey();
    if (event->type() == QEvent::PaletteChange) {
        // Light or dark appearance, or the accent, changed.
        m_animator.setAppearance(ToviTheme::isDark(palette()), m_glass.onGlass(), ToviTheme::controlAccent(palette()));
        update();
    }
}

} // namespace tovi
