#pragma once

#include "Foundation/SaveError.h"
#include "ToviKit/AnimatedValue.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QTimer;

namespace tovi {

class EditorChrome;
class EditorFilmstrip;
class PDFPagesModel;
namespace PDFViews {
class Spinner;
class SymbolButton;
class SymbolLine;
} // namespace PDFViews

// The grid of the current file's pages: a thumbnail per page (asked for only
// while it is on screen) with its number under it; a click selects (Ctrl or
// Shift toggles), dragging a page over another moves it there, Delete
// removes the selection. When the order changes the pages move to their new
// cells with a spring (at once with Reduce Motion), so that as a page is
// dragged the others make room for it.
class PDFPageGrid : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumColumn = 116;
    static constexpr int columnSpacing = 14;
    static constexpr int rowSpacing = 16;
    static constexpr int padding = 14;
    static constexpr int frame = 112;
    static constexpr int cellHeight = frame + 6 + 17;
    // How the pages move to their new cells.
    static constexpr Spring reorderSpring{0.5, 0.85};

    PDFPageGrid(PDFPagesModel *model, QScrollArea *scroll, QWidget *parent = nullptr);

    int columns() const { return m_columns; }
    // The rectangle of the page at a position of the current order.
    QRect cellRect(int position) const;
    // The position of the page under a point; -1 between pages.
    int positionAt(QPoint point) const;
    // Lays the grid out for the scroll area's width.
    void relayout();
    // "Page 3", "Page 3, rotated 90 degrees".
    QString cellDescription(int position) const;
    // Where the page at a position is drawn now: its cell, or on the way there
    // from where it was before the order changed.
    QRect shownRect(int position) const;
    // Whether pages are still on their way to their cells.
    bool isMoving() const { return !m_motions.isEmpty(); }
    // The animations' clock in milliseconds (a steady clock unless set; tests step their own).
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Offsets from the cells of pages on their way there.
    struct Motion
    {
        AnimatedValue x;
        AnimatedValue y;
    };
    void drawCell(QPainter &painter, int position, const QRect &cell);
    void autoScroll();
    void pagesChanged();
    void tick();

    PDFPagesModel *m_model;
    QScrollArea *m_scroll;
    QTimer *m_scrolling;
    int m_columns = 1;
    int m_cellWidth = minimumColumn;
    std::optional<QUuid> m_pressed;
    QPoint m_pressPoint;
    QPoint m_lastPoint;
    bool m_dragging = false;
    QHash<QUuid, QPoint> m_cells; // each page's cell as last laid out
    QHash<QUuid, Motion> m_motions;
    QTimer *m_animation;
    std::function<double()> m_clock;
};

// The Pages window: the grid on its card, the toolbar (summary, Rotate Left,
// Rotate Right, Delete) and, with several files, the filmstrip.
class PDFPagesEditor : public QWidget
{
    Q_OBJECT
public:
    PDFPagesEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent = nullptr);

    PDFPagesModel &model() const { return *m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    PDFPageGrid *grid() const { return m_grid; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QLabel *summaryLabel() const { return m_summary; }
    PDFViews::SymbolButton *rotateLeftButton() const { return m_rotateLeft; }
    PDFViews::SymbolButton *rotateRightButton() const { return m_rotateRight; }
    PDFViews::SymbolButton *deleteButton() const { return m_delete; }
    // The error shown over the grid for a file that did not load (hidden otherwise).
    PDFViews::SymbolLine *errorLine() const { return m_error; }
    // Null with one file.
    EditorFilmstrip *filmstrip() const { return m_filmstrip; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    EditorActions m_actions;
    PDFPagesModel *m_model;
    EditorChrome *m_chrome;
    QWidget *m_card;
    QScrollArea *m_scroll;
    PDFPageGrid *m_grid;
    PDFViews::SymbolLine *m_error;
    PDFViews::Spinner *m_spinner;
    QLabel *m_empty;
    QLabel *m_summary;
    PDFViews::SymbolButton *m_rotateLeft;
    PDFViews::SymbolButton *m_rotateRight;
    PDFViews::SymbolButton *m_delete;
    EditorFilmstrip *m_filmstrip = nullptr;
    int m_shownIndex = 0;
};

} // namespace tovi
