/*
 * Shows the pages of PDF files as a grid of thumbnails and turns mouse and key input into changes
 * of a PDFPagesModel. The grid holds no page list of its own: clicks and drags call the model, the
 * model signals changed, and first the grid, then the window around it, read the pages anew. The
 * grid remembers each page's last cell by id, so that a page can travel from its old place to the
 * new one. Cells follow the viewport's width, so relayout has to run whenever that changes.
 */
#include "ToolWindows/PDF/PDFPagesEditor.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/PDF/PDFEditorViews.h"
#include "ToolWindows/PDF/PDFPagesModel.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <vector>

namespace tovi {

namespace M = ToviSettingsMetrics;

// ---- PDFPageGrid

PDFPageGrid::PDFPageGrid(PDFPagesModel *model, QScrollArea *scroll, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_scroll(scroll)
    , m_scrolling(new QTimer(this))
    , m_animation(new QTimer(this))
{
    // The shared pointer lets copies of the function count from the same start, and lets the
    // lambda, whose captures are const, start the timer. The first call starts it, so times begin
    // near 0; 16,500,000 ns come out as 16.5 ms.
    m_clock = [timer = std::make_shared<QElapsedTimer>()] {
        if (!timer->isValid())
            timer->start();
        return double(timer->nsecsElapsed()) / 1e6;
    };
    m_animation->setInterval(16);
    connect(m_animation, &QTimer::timeout, this, &PDFPageGrid::tick);
    // Before the window's own refresh, which lays the grid out again.
    connect(model, &PDFPagesModel::changed, this, &PDFPageGrid::pagesChanged);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tovi::tr("Pages"));
    m_scrolling->setInterval(30);
    connect(m_scrolling, &QTimer::timeout, this, &PDFPageGrid::autoScroll);
    connect(model, &PDFPagesModel::thumbnailsChanged, this, qOverload<>(&QWidget::update));
}

// Fits as many columns as the minimum width allows and shares the room among them. For a viewport
// 600 wide, room is 572, (572 + 14) / 130 gives 4 columns, and (572 - 42) / 4 makes each cell 132
// wide. It also runs on each model change, and leaves cells and motions alone if the columns and
// widths are the same, so that the springs of a reorder go on.
void PDFPageGrid::relayout()
{
    const int width = m_scroll->viewport()->width();
    const int room = std::max(minimumColumn, width - 2 * padding);
    const int columns = std::max(1, (room + columnSpacing) / (minimumColumn + columnSpacing));
    const int cellWidth = (room - (columns - 1) * columnSpacing) / columns;
    // Has to be read before the resize below, which makes this->width() equal to width.
    const bool moved = columns != m_columns || cellWidth != m_cellWidth || width != this->width();
    m_columns = columns;
    m_cellWidth = cellWidth;
    const int count = int(m_model->pages().size());
    const int rows = (count + m_columns - 1) / m_columns;
    const int height = rows == 0 ? 0 : 2 * padding + rows * cellHeight + (rows - 1) * rowSpacing;
    // At least as high as the viewport, so that a press below the last page still lands on the
    // grid and clears the selection.
    resize(width, std::max(height, m_scroll->viewport()->height()));
    if (moved) {
        // A new width moves every cell: the pages go there at once.
        m_motions.clear();
        // The new cells are the starting points for the next pagesChanged. If the animation timer
        // is still running, tick finds no motions and stops it.
        m_cells.clear();
        const auto &pages = m_model->pages();
        for (int i = 0; i < count; ++i)
            m_cells.insert(pages[std::size_t(i)].id, cellRect(i).topLeft());
    }
    update();
}

// Compares each page's new cell with the one kept in m_cells and gives a page that has to travel
// an offset that springs to 0. With 146 from column to column, a page going one to the right
// starts at -146, so it is first drawn where it was. Both tables are built afresh by id, which
// drops deleted pages. Pages of a file just switched to have no old cell and stand in place at
// once.
void PDFPageGrid::pagesChanged()
{
    const double now = m_clock();
    const std::optional<Spring> spring = ToviMotion::respectingReduceMotion(reorderSpring);
    QHash<QUuid, QPoint> cells;
    QHash<QUuid, Motion> motions;
    const auto &pages = m_model->pages();
    cells.reserve(qsizetype(pages.size()));
    for (int i = 0; i < int(pages.size()); ++i) {
        const QUuid &id = pages[std::size_t(i)].id;
        const QPoint cell = cellRect(i).topLeft();
        cells.insert(id, cell);
        const auto was = m_cells.constFind(id);
        if (!spring || was == m_cells.constEnd())
            continue;
        // A page already under way is sent on from its present offset, so a new order in
        // mid-flight causes no jump.
        Motion motion = m_motions.value(id);
        // From where it is drawn now, whether resting or moving.
        const QPointF shown = QPointF(*was) + QPointF(motion.x.value(now), motion.y.value(now));
        if (shown == QPointF(cell))
            continue;
        motion.x.set(shown.x() - cell.x());
        motion.y.set(shown.y() - cell.y());
        motion.x.springTo(0, *spring, now);
        motion.y.springTo(0, *spring, now);
        motions.insert(id, motion);
    }
    // m_cells gets the target cells, not the places shown; the offsets in m_motions make up the
    // difference.
    m_cells = std::move(cells);
    m_motions = std::move(motions);
    if (m_motions.isEmpty())
        m_animation->stop();
    else if (!m_animation->isActive())
        m_animation->start();
    update();
}

void PDFPageGrid::tick()
{
    const double now = m_clock();
    for (auto it = m_motions.begin(); it != m_motions.end();) {
        if (it->x.isSettled(now) && it->y.isSettled(now))
            it = m_motions.erase(it);
        else
            ++it;
    }
    if (m_motions.isEmpty())
        m_animation->stop();
    update();
}

QRect PDFPageGrid::shownRect(int position) const
{
    const QRect cell = cellRect(position);
    const auto &pages = m_model->pages();
    if (position < 0 || position >= int(pages.size()))
        return cell;
    const auto motion = m_motions.constFind(pages[std::size_t(position)].id);
    if (motion == m_motions.constEnd())
        return cell;
    const double now = m_clock();
    return cell.translated(int(std::lround(motion->x.value(now))), int(std::lround(motion->y.value(now))));
}

// Goes by the last layout and doesn't check the position. With 4 columns of 132 in a width of 600,
// used is 570 and left is 15; position 5 is row 1, column 1, which puts its corner at 161, 165.
QRect PDFPageGrid::cellRect(int position) const
{
    const int row = position / m_columns;
    const int column = position % m_columns;
    // The columns' contents are centred in the width.
    const int used = m_columns * m_cellWidth + (m_columns - 1) * columnSpacing;
    const int left = (width() - used) / 2;
    return {left + column * (m_cellWidth + columnSpacing), padding + row * (cellHeight + rowSpacing), m_cellWidth,
            cellHeight};
}

// Finds row and column by division, then checks the point against the real cell, since the
// division counts a gap as part of the cell before it. With cells 132 wide starting at 15, x = 150
// gives column 0, but that cell ends at 146, so the answer is -1. Moving pages count at their
// cells, not where they are drawn, so a drag isn't thrown off by pages on their way.
int PDFPageGrid::positionAt(QPoint point) const
{
    const int count = int(m_model->pages().size());
    if (count == 0)
        return -1;
    const int row = std::max(0, (point.y() - padding) / (cellHeight + rowSpacing));
    const int used = m_columns * m_cellWidth + (m_columns - 1) * columnSpacing;
    const int left = (width() - used) / 2;
    const int column = std::clamp((point.x() - left) / (m_cellWidth + columnSpacing), 0, m_columns - 1);
    const int position = row * m_columns + column;
    if (position >= count || !cellRect(position).contains(point))
        return -1;
    return position;
}

QString PDFPageGrid::cellDescription(int position) const
{
    const auto &pages = m_model->pages();
    if (position < 0 || position >= int(pages.size()))
        return {};
    const int rotation = pages[std::size_t(position)].rotation;
    return rotation == 0 ? tovi::tr("Page %1", position + 1)
                         : tovi::tr("Page %1, rotated %2 degrees", position + 1, rotation);
}

// Visits the rows that touch the exposed part, and as drawCell asks for thumbnails, this also
// limits what is asked for. With 4 columns and an exposed strip from y = 200 to 600, (200 - 14) /
// 151 is row 1 and (600 - 14) / 151 is row 3, so positions 4 to 15 are visited.
void PDFPageGrid::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int count = int(m_model->pages().size());
    if (count == 0)
        return;
    const QRect shown = event->rect();
    const int firstRow = std::max(0, (shown.top() - padding) / (cellHeight + rowSpacing));
    const int lastRow = std::max(0, (shown.bottom() - padding) / (cellHeight + rowSpacing));
    const int first = std::min(count, firstRow * m_columns);
    const int last = std::min(count, (lastRow + 1) * m_columns);
    // Asked last is drawn first: the top of the screen comes first. Pages on
    // their way come over the resting ones, from wherever they are.
    std::vector<int> moving;
    for (int position = last - 1; position >= first; --position) {
        if (m_motions.contains(m_model->pages()[std::size_t(position)].id))
            moving.push_back(position);
        else
            drawCell(p, position, cellRect(position));
    }
    // A moving page may cross the exposed part although its cell lies outside it, so the positions
    // skipped above are looked through as well.
    if (!m_motions.isEmpty()) {
        for (int position = 0; position < count; ++position) {
            if ((position < first || position >= last)
                && m_motions.contains(m_model->pages()[std::size_t(position)].id))
                moving.push_back(position);
        }
    }
    for (int position : moving) {
        const QRect rect = shownRect(position);
        if (rect.intersects(shown))
            drawCell(p, position, rect);
    }
}

// Draws one page into the given rectangle, its cell or a place on the way there. The number comes
// from the position and the picture from sourceIndex, so after a reorder the pictures move while
// the numbers stay in sequence.
void PDFPageGrid::drawCell(QPainter &p, int position, const QRect &cell)
{
    const PDFPageEdit &page = m_model->pages()[std::size_t(position)];
    const bool selected = m_model->selection().contains(page.id);
    const bool dragged = m_model->dragged() == page.id;
    const QColor accent = ToviTheme::controlAccent(palette());
    const bool dark = ToviTheme::isDark(palette());
    p.save();
    p.setOpacity(dragged ? 0.4 : 1.0);
    const QRectF framed(cell.left() + (cell.width() - frame) / 2.0, cell.top(), frame, frame);
    if (selected) {
        QColor wash = accent;
        wash.setAlphaF(0.18f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(framed, 12, 12);
        p.setPen(QPen(accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(framed.adjusted(1, 1, -1, -1), 11, 11);
    }
    const QRectF picture = framed.adjusted(6, 6, -6, -6);
    // This call is also the request: if there is no image yet, the model may queue the page. A
    // page that failed stays null and keeps the placeholder.
    const QImage image = m_model->thumbnail(page.sourceIndex);
    p.save();
    p.translate(picture.center());
    // Turned about the centre of a square area, a page stays inside it at quarter turns: a 300 x
    // 400 image is scaled to 75 x 100 and, at 90 degrees, covers 100 x 75 of the 100 x 100 there.
    p.rotate(page.rotation);
    if (!image.isNull()) {
        QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        size.scale(picture.size(), Qt::KeepAspectRatio);
        const QRectF target(-size.width() / 2, -size.height() / 2, size.width(), size.height());
        // The page's shadow: black at 15 %, 1 down.
        p.setPen(Qt::NoPen);
        for (int i = 2; i >= 1; --i) {
            p.setBrush(QColor(0, 0, 0, i == 2 ? 14 : 26));
            p.drawRoundedRect(target.translated(0, 1).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5), i, i);
        }
        p.fillRect(target, Qt::white);
        p.drawImage(target, image);
        if (dark) {
            p.setPen(QPen(QColor(255, 255, 255, 40), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(target.adjusted(-0.5, -0.5, 0.5, 0.5));
        }
    } else {
        // A page-shaped placeholder until the thumbnail comes.
        const QRectF placeholder(-38, -50, 76, 100);
        QColor fill = M::textPrimary().resolve(palette());
        fill.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(placeholder, 4, 4);
    }
    // Takes back the turn and the shift but not the opacity, so the number is drawn upright and
    // fades with a dragged page.
    p.restore();

    // The number on its capsule.
    QFont font = ToviTheme::systemFont(11, QFont::Medium);
    p.setFont(font);
    const QString number = QLocale().toString(position + 1);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(number);
    const QRectF capsule(cell.left() + (cell.width() - textWidth - 14) / 2.0, framed.bottom() + 6, textWidth + 14, 17);
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(capsule, 8.5, 8.5);
    }
    p.setPen(selected ? QColor(Qt::white) : M::textSecondary().resolve(palette()));
    p.drawText(capsule, Qt::AlignCenter, number);
    p.restore();
}

// Notes which page was pressed; selecting waits for the release, since the press may turn into a
// drag. A press between pages leaves m_pressed empty, which makes the move and release handlers
// ignore the rest of that gesture.
void PDFPageGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_pressPoint = event->position().toPoint();
    m_lastPoint = m_pressPoint;
    m_dragging = false;
    const int position = positionAt(m_pressPoint);
    if (position < 0) {
        m_pressed.reset();
        m_model->clearSelection();
        return;
    }
    // Kept by id, because positions change while the page is dragged.
    m_pressed = m_model->pages()[std::size_t(position)].id;
}

// Becomes a drag once the pointer is startDragDistance from the press, so a shaky click still
// selects. From then on a move over another page reorders the list at once. The dragged page then
// has its cell under the pointer, and the model ignores a page dragged over itself, so the order
// doesn't flicker back and forth.
void PDFPageGrid::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    m_lastPoint = event->position().toPoint();
    if (!m_dragging) {
        if ((m_lastPoint - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        m_dragging = true;
        m_model->beginDrag(*m_pressed);
        setCursor(Qt::ClosedHandCursor);
        m_scrolling->start();
    }
    const int position = positionAt(m_lastPoint);
    if (position >= 0)
        m_model->dragEnter(m_model->pages()[std::size_t(position)].id);
}

// After a drag the new order is already in the model and drop only ends the drag; without one, the
// release is a click and selects.
void PDFPageGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    if (m_dragging) {
        m_model->drop();
        unsetCursor();
        m_scrolling->stop();
    } else {
        m_model->select(*m_pressed, event->modifiers());
    }
    m_pressed.reset();
    m_dragging = false;
}

// The step grows with the depth into the 36 pixel edge: at y = 10 it is (36 - 10) / 2 = 13 up,
// while at y = 30 the half is 3 and the least step of 4 applies. The page now under the pointer is
// reported from here, as a still mouse sends no moves.
void PDFPageGrid::autoScroll()
{
    // Near the top or bottom of the visible part, the grid scrolls under the dragged page.
    const QPoint inViewport = mapTo(m_scroll->viewport(), m_lastPoint);
    const int edge = 36;
    int by = 0;
    if (inViewport.y() < edge)
        by = -std::max(4, (edge - inViewport.y()) / 2);
    else if (inViewport.y() > m_scroll->viewport()->height() - edge)
        by = std::max(4, (inViewport.y() - m_scroll->viewport()->height() + edge) / 2);
    if (by == 0)
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + by);
    // m_lastPoint is in the grid's coordinates, and the grid has just moved under the pointer. The
    // bar stops at its ends, so the distance really scrolled is added, not by.
    m_lastPoint.ry() += bar->value() - before;
    const int position = positionAt(m_lastPoint);
    if (position >= 0)
        m_model->dragEnter(m_model->pages()[std::size_t(position)].id);
}

// ---- PDFPagesEditor

namespace {

// The grid's ground: a rounded card tinted with the text colour at 4 %.
class GridCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = M::textPrimary().resolve(palette());
        fill.setAlphaF(0.04f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 14, 14);
    }
};

} // namespace

// Puts card, toolbar and filmstrip into one body for the chrome and connects refresh last, when
// the widgets it touches exist. The grid has connected itself to changed before that, and slots
// run in the order of connection, so springs start from the old cells before refresh can lay them
// out anew.
PDFPagesEditor::PDFPagesEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_model(new PDFPagesModel(paths, this))
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_card = new GridCard;
    auto *cardLayout = new QGridLayout(m_card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The grid sets its own size in relayout; a resizable scroll area would override it.
    m_scroll->setWidgetResizable(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent}"));
    m_scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{background:transparent;width:11px;margin:10px 3px 10px 0}"
        "QScrollBar::handle:vertical{background:rgba(128,128,128,0.45);border-radius:4px;min-height:24px}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
        "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    m_grid = new PDFPageGrid(m_model, m_scroll);
    m_scroll->setWidget(m_grid);
    // setWidget fills the grid with the window colour, which makes it an opaque child
    // that the window's presentation effect leaves out: a hole in a translucent window
    // until the grid repaints on its own. The card shows through it instead.
    m_grid->setAutoFillBackground(false);
    cardLayout->addWidget(m_scroll, 0, 0);
    m_error = new PDFViews::SymbolLine;
    m_error->label()->setAlignment(Qt::AlignCenter);
    m_error->setMaximumWidth(420);
    cardLayout->addWidget(m_error, 0, 0, Qt::AlignCenter);
    m_spinner = new PDFViews::Spinner(20);
    cardLayout->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    m_empty = new QLabel(tovi::tr("No pages left"));
    m_empty->setFont(ToviTheme::systemFont(12));
    QPalette tinted = m_empty->palette();
    tinted.setColor(QPalette::WindowText, PDFViews::secondary(tinted));
    m_empty->setPalette(tinted);
    cardLayout->addWidget(m_empty, 0, 0, Qt::AlignCenter);
    column->addWidget(m_card, 1);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    m_summary = new QLabel;
    m_summary->setFont(ToviTheme::systemFont(11));
    m_summary->setPalette(tinted);
    toolbar->addWidget(m_summary, 1);
    m_rotateLeft = new PDFViews::SymbolButton(QStringLiteral("rotate.left"), tovi::tr("Rotate Left"),
                                              tovi::tr("Rotate selected pages left"));
    m_rotateRight = new PDFViews::SymbolButton(QStringLiteral("rotate.right"), tovi::tr("Rotate Right"),
                                               tovi::tr("Rotate selected pages right"));
    m_delete = new PDFViews::SymbolButton(QStringLiteral("trash"), tovi::tr("Delete"),
                                          tovi::tr("Delete selected pages"), true);
    connect(m_rotateLeft, &QAbstractButton::clicked, this, [this] { m_model->rotateSelection(-90); });
    connect(m_rotateRight, &QAbstractButton::clicked, this, [this] { m_model->rotateSelection(90); });
    connect(m_delete, &QAbstractButton::clicked, this, [this] { m_model->deleteSelection(); });
    toolbar->addWidget(m_rotateLeft);
    toolbar->addWidget(m_rotateRight);
    toolbar->addWidget(m_delete);
    column->addLayout(toolbar);
    // Works with the focus on the window or a widget inside it. Unlike the button, the key is
    // never disabled here, so deleteSelection itself turns it down without a selection or during a
    // save.
    auto *deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    deleteKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] { m_model->deleteSelection(); });

    if (m_model->severalFiles()) {
        QStringList names;
        for (const QString &path : paths)
            names.append(QFileInfo(path).fileName());
        m_filmstrip = new EditorFilmstrip(names, nullptr, QStringLiteral("doc.text"));
        // A choice in the strip leads through setIndex and changed to refresh, which sets the
        // strip's selection again; setIndex ignores the index it already has, which ends the
        // round.
        connect(m_filmstrip, &EditorFilmstrip::selectionChanged, this, [this](int index) { m_model->setIndex(index); });
        connect(m_model, &PDFPagesModel::firstPageReady, this,
                [this](int file) { m_filmstrip->setThumbnail(file, m_model->firstPage(file)); });
        column->addWidget(m_filmstrip);
    }

    // The callbacks run after this constructor has returned, so save uses the copy in m_actions,
    // not the parameter.
    m_chrome = new EditorChrome(
        tovi::tr("Pages"), m_model->primaryTitle(), m_model->canSave(), true, actions, [this] { m_model->reset(); },
        [this] { m_model->save(m_actions); }, body, this);
    // The chrome centres its content at the content's own size: the body fills
    // what the window leaves between header and footer.
    const QSize window = FileTools::windowSize(FileTool::organizePages, paths.size());
    const int footer = m_chrome->primaryButton()->sizeHint().height() + 24 + 1;
    body->setFixedSize(window.width() - 32, window.height() - EditorChrome::headerHeight - 14 - footer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
    connect(m_model, &PDFPagesModel::changed, this, &PDFPagesEditor::refresh);
    refresh();
}

void PDFPagesEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_grid->relayout();
}

// Lets the viewport handle the event as well. relayout resizes the grid, which can bring the
// scroll bar in or out and so lead here again with another width.
bool PDFPagesEditor::eventFilter(QObject *watched, QEvent *event)
{
    // The scroll bar came or went: the columns fit the new width.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        m_grid->relayout();
    return QWidget::eventFilter(watched, event);
}

// Runs in full on each changed, so titles, buttons and strip need no signals of their own. The
// card shows the error if there is one, the spinner while neither pages nor an error have come,
// and the empty text when a loaded file has no pages.
void PDFPagesEditor::refresh()
{
    const int index = m_model->index();
    if (index != m_shownIndex) {
        // Another file shows a new grid from its top.
        m_shownIndex = index;
        m_scroll->verticalScrollBar()->setValue(0);
    }
    const QString error = m_model->loadError(index);
    const bool loaded = m_model->isLoaded(index);
    m_error->setVisible(!error.isEmpty());
    if (!error.isEmpty())
        m_error->set(error, QStringLiteral("exclamationmark.triangle"), PDFViews::secondary(palette()));
    m_spinner->setVisible(error.isEmpty() && !loaded);
    m_empty->setVisible(loaded && m_model->pages().empty());
    m_grid->relayout();

    m_summary->setText(m_model->summary());
    const bool usable = !m_model->selection().isEmpty() && !m_model->isWorking();
    m_rotateLeft->setEnabled(usable);
    m_rotateRight->setEnabled(usable);
    m_delete->setEnabled(usable);
    if (m_filmstrip) {
        const std::vector<bool> edited = m_model->edited();
        for (int i = 0; i < int(edited.size()); ++i)
            m_filmstrip->setEdited(i, edited[std::size_t(i)]);
        m_filmstrip->setSelection(index);
    }
    m_chrome->setPrimaryTitle(m_model->primaryTitle());
    m_chrome->setPrimaryEnabled(m_model->canSave());
}

namespace Editors {
// A const object at namespace scope is private to its source file by default; extern lets other
// code refer to it by name.
extern const ToolEditor organizePagesEditor{FileTool::organizePages,
                                            [](const ToolInput &input, const EditorActions &actions) {
                                                return static_cast<QWidget *>(new PDFPagesEditor(input.paths, actions));
                                            }};
} // namespace Editors

} // namespace tovi
