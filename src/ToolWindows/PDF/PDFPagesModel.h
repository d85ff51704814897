#pragma once

#include "Foundation/GuiWork.h"
#include "Foundation/SaveError.h"
#include "PDF/PDFTools.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tovi {

// The Pages window's state: each file's page order (reorder, turn, delete),
// its thumbnails, the selection and the save. Every page of a file is listed;
// thumbnails are drawn at their size in the background (GUI works, each page
// in a child that a cancel ends at once) only for the pages asked for (the
// ones on screen), and only a bounded number is kept, so memory stays flat
// whatever the page count. A page that scrolled away long ago stops being
// drawn, and closing the window stops every drawing. GUI thread only.
class PDFPagesModel : public QObject
{
    Q_OBJECT
public:
    // Thumbnails fit this many pixels on their long side.
    static constexpr int thumbnailPixels = 220;
    // Thumbnails kept in all, whatever the number of files; the least
    // recently shown go first, of any file.
    static constexpr int keptThumbnails = 240;
    // Pages drawn from the start, while the page list is still being read.
    static constexpr int firstScreen = 16;
    // Pages of a file waiting or being drawn, the most recently asked for
    // first: asking for more drops the oldest, and stops it if it is being drawn.
    static constexpr int wantedPages = 64;
    // Pages drawn at the same time, of all files.
    static constexpr int drawnAtOnce = 4;

    explicit PDFPagesModel(QStringList urls, QObject *parent = nullptr);
    ~PDFPagesModel() override;

    const QStringList &urls() const { return m_urls; }
    bool severalFiles() const { return m_urls.size() > 1; }
    int index() const { return m_index; }
    // Another file: the selection and the drag mark are cleared and the file
    // loads if it has not.
    void setIndex(int index);

    // Reads the file's page list in the background (once).
    void load(int file);
    bool isLoaded(int file) const { return m_files[std::size_t(file)].edits.has_value(); }
    // The text of the error that stopped the file from loading; empty: none.
    QString loadError(int file) const { return m_files[std::size_t(file)].loadError; }

    // The current file's pages in their current order (empty until loaded).
    const std::vector<PDFPageEdit> &pages() const;
    // The thumbnail of a source page of the current file; a null image until
    // it is drawn (asking for it queues it, nearest first).
    QImage thumbnail(int sourceIndex);
    // The page could not be drawn: the view shows a placeholder.
    bool thumbnailFailed(int sourceIndex) const;

    const QSet<QUuid> &selection() const { return m_selection; }
    // A click: with Ctrl or Shift the page is toggled, otherwise it alone is selected.
    void select(const QUuid &id, Qt::KeyboardModifiers modifiers);
    void clearSelection();
    // Turns the selected pages by ±90 degrees (kept in 0…270).
    void rotateSelection(int step);
    void deleteSelection();
    // The current file's pages as loaded.
    void reset();

    // Reordering by drag: the page being dragged moves onto each page it passes.
    std::optional<QUuid> dragged() const { return m_dragged; }
    void beginDrag(const QUuid &id);
    void dragEnter(const QUuid &target);
    void drop();

    std::vector<bool> edited() const;
    int editedCount() const;
    bool canSave() const;
    bool isWorking() const { return m_working; }
    QString primaryTitle() const;
    // "12 pages · Drag to reorder, click to select", "1 page · 1 selected".
    QString summary() const;
    // The filmstrip's first pages (several files), drawn in the background.
    QImage firstPage(int file) const { return m_firstPages.value(file); }

    void save(const EditorActions &actions);

Q_SIGNALS:
    void changed();
    void thumbnailsChanged();
    void firstPageReady(int file);

private:
    struct File
    {
        std::optional<std::vector<PDFPageEdit>> edits;
        std::optional<std::vector<PDFPageEdit>> originals;
        QString loadError;
        bool loading = false;
        QHash<int, QImage> thumbnails;
        QSet<int> failed;
        // Pages asked for and not drawn yet, most recently asked first.
        std::deque<int> wanted;
        // The pages of `wanted` being drawn.
        QHash<int, GuiWork::Handle> drawing;
    };
    void setPages(std::vector<PDFPageEdit> pages);
    void ask(int file, int page);
    // Starts drawing wanted pages while fewer than drawnAtOnce are, those of
    // the current file first.
    void drawMore();
    void stopDrawing(File &file, int page);
    void thumbnailDrawn(int file, int page, const QImage &image);

    QStringList m_urls;
    std::vector<File> m_files;
    // Every thumbnail kept, (file, source page), least recently asked first.
    std::vector<std::pair<int, int>> m_recent;
    QList<QImage> m_firstPages;
    int m_drawing = 0;
    int m_index = 0;
    QSet<QUuid> m_selection;
    std::optional<QUuid> m_dragged;
    bool m_working = false;
};

} // namespace tovi
