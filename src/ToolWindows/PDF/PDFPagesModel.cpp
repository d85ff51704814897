/*
 * Keeps, for each PDF file, the page list as loaded and as edited, and does the slow work in the
 * background: reading page counts, drawing thumbnails, saving. Edits copy the current file's list,
 * change the copy and put it back through setPages, which signals changed. Thumbnails go from
 * wanted to drawing to a store with a limit shared by all files. m_index picks the file that edits
 * and views refer to, while results carry their own file index, since the user may have switched
 * meanwhile.
 */
#include "ToolWindows/PDF/PDFPagesModel.h"

#include "Foundation/Localized.h"
#include "PDF/PageRaster.h"
#include "PDF/PopplerDocument.h"
#include "ToolWindows/PDF/Background.h"

#include <algorithm>

namespace tovi {

// m_files and m_urls run in parallel, so one index serves both. Only the first file's page list is
// read here; another file's waits until setIndex shows it.
PDFPagesModel::PDFPagesModel(QStringList urls, QObject *parent)
    : QObject(parent)
    , m_urls(std::move(urls))
    , m_files(std::size_t(m_urls.size()))
{
    if (severalFiles()) {
        for (int i = 0; i < m_urls.size(); ++i) {
            m_firstPages.append(QImage());
            PDFWindows::inBackground<QImage>(
                this,
                [url = m_urls[i]](const CancelToken &cancel) { return PDFTools::firstPageThumbnail(url, 160, cancel); },
                [this, i](PDFWindows::Outcome<QImage> outcome) {
                    m_firstPages[i] = outcome.value;
                    Q_EMIT firstPageReady(i);
                });
        }
    }
    if (!m_urls.isEmpty())
        load(0);
}

// Closing the window stops the drawings: their works' receiver goes.
PDFPagesModel::~PDFPagesModel() = default;

// The selection and the drag hold ids of the old file's pages, so both end here. Edits stay in the
// file's slot and are there again on return. drawMore is called as well because load returns early
// for a file it already has.
void PDFPagesModel::setIndex(int index)
{
    if (index < 0 || index >= m_urls.size() || index == m_index)
        return;
    m_index = index;
    m_selection.clear();
    m_dragged.reset();
    load(index);
    drawMore();
    Q_EMIT changed();
}

// Does nothing for a file that is loaded, loading or has failed, so a failed file isn't tried
// again. Pages are asked for from the last to the first, which leaves page 0 at the front of
// wanted.
void PDFPagesModel::load(int file)
{
    File &slot = m_files[std::size_t(file)];
    if (slot.originals || !slot.loadError.isEmpty() || slot.loading)
        return;
    slot.loading = true;
    // The first screen is drawn while the page list is read (qpdf's locked gate).
    for (int page = firstScreen - 1; page >= 0; --page)
        ask(file, page);
    PDFWindows::inBackground<int>(
        this,
        [url = m_urls[file]] {
            // Poppler reads the page count from the catalogue without walking
            // every page, so a long file lists at once.
            std::unique_ptr<PopplerDocument> document;
            // An exception leaves document null, so it ends in the same unreadable error as a null
            // result.
            try {
                document = PopplerDocument::open(url);
            } catch (const std::exception &) {
            }
            if (!document)
                throw PDFToolError::unreadable(url);
            if (document->isLocked())
                throw PDFToolError::locked(url);
            return document->pageCount();
        },
        [this, file](PDFWindows::Outcome<int> outcome) {
            File &slot = m_files[std::size_t(file)];
            slot.loading = false;
            if (slot.originals)
                return;
            if (outcome.error) {
                // Ends because stopDrawing takes the page out of wanted. That stops all drawings
                // of the file, as a page stays in wanted while it is drawn.
                while (!slot.wanted.empty())
                    stopDrawing(slot, slot.wanted.front());
                slot.thumbnails.clear();
                std::erase_if(m_recent, [file](const std::pair<int, int> &kept) { return kept.first == file; });
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const Error &error) {
                    slot.loadError = error.description();
                } catch (const std::exception &) {
                    slot.loadError = PDFToolError::unreadable(m_urls[file]).description();
                }
            } else {
                // Pages past the end were asked for before the count was known.
                for (const int page : std::vector<int>(slot.wanted.begin(), slot.wanted.end())) {
                    if (page >= outcome.value)
                        stopDrawing(slot, page);
                }
                std::vector<PDFPageEdit> pages;
                pages.reserve(std::size_t(outcome.value));
                for (int i = 0; i < outcome.value; ++i)
                    pages.push_back({QUuid::createUuid(), i, 0});
                // Both lists start with the same ids, so an untouched file compares equal in
                // edited.
                slot.originals = pages;
                slot.edits = std::move(pages);
            }
            drawMore();
            Q_EMIT changed();
        });
}

// Moves the page to the front of wanted, or adds it there: with 4, 5, 6 waiting, asking for 6
// gives 6, 4, 5. The test against end is needed because begin equals end in an empty list.
void PDFPagesModel::ask(int fileIndex, int page)
{
    File &file = m_files[std::size_t(fileIndex)];
    const auto at = std::find(file.wanted.begin(), file.wanted.end(), page);
    if (at == file.wanted.begin() && at != file.wanted.end())
        return;
    if (at != file.wanted.end())
        file.wanted.erase(at);
    file.wanted.push_front(page);
    // What scrolled away long ago is no longer wanted, nor drawn on.
    while (int(file.wanted.size()) > wantedPages)
        stopDrawing(file, file.wanted.back());
    drawMore();
}

// Gives the slot back here. If a result still arrives, thumbnailDrawn finds no entry in drawing
// and doesn't count down a second time. The page is passed by value, since a reference to
// wanted.front() would not outlast the erase.
void PDFPagesModel::stopDrawing(File &file, int page)
{
    std::erase(file.wanted, page);
    const auto drawing = file.drawing.find(page);
    if (drawing == file.drawing.end())
        return;
    drawing->cancel();
    file.drawing.erase(drawing);
    --m_drawing;
}

// Fills the free slots, the shown file first, then the others by index. Pages being drawn stay in
// wanted, so next skips them: with 7, 3, 9 wanted and 7 in drawing, it returns 3, and -1 when none
// is left.
void PDFPagesModel::drawMore()
{
    const auto next = [this](int fileIndex) {
        const File &file = m_files[std::size_t(fileIndex)];
        const auto at = std::find_if(file.wanted.begin(), file.wanted.end(),
                                     [&file](int page) { return !file.drawing.contains(page); });
        return at == file.wanted.end() ? -1 : *at;
    };
    while (m_drawing < drawnAtOnce) {
        int fileIndex = m_index;
        int page = next(fileIndex);
        for (int other = 0; page < 0 && other < int(m_files.size()); ++other) {
            fileIndex = other;
            page = next(other);
        }
        if (page < 0)
            return;
        ++m_drawing;
        m_files[std::size_t(fileIndex)].drawing.insert(
            page, PDFWindows::inBackground<QImage>(
                      this,
                      [path = m_urls[fileIndex], page](const CancelToken &cancel) {
                          return PageRaster::thumbnail(path, page, thumbnailPixels, cancel);
                      },
                      [this, fileIndex, page](PDFWindows::Outcome<QImage> outcome) {
                          // A page that could not be drawn, for whatever reason, gets a placeholder.
                          thumbnailDrawn(fileIndex, page, outcome.error ? QImage() : outcome.value);
                      }));
    }
}

// Before loading it returns a shared empty list, so callers need no check. The reference shows the
// live list, which is why the edits below work on a copy.
const std::vector<PDFPageEdit> &PDFPagesModel::pages() const
{
    static const std::vector<PDFPageEdit> none;
    const File &file = m_files[std::size_t(m_index)];
    return file.edits ? *file.edits : none;
}

void PDFPagesModel::setPages(std::vector<PDFPageEdit> pages)
{
    m_files[std::size_t(m_index)].edits = std::move(pages);
    Q_EMIT changed();
}

// Called while painting. A stored image is marked as used last by moving its key to the back of
// m_recent; otherwise the page is queued and a null image returned until it is drawn.
QImage PDFPagesModel::thumbnail(int sourceIndex)
{
    File &file = m_files[std::size_t(m_index)];
    const auto found = file.thumbnails.constFind(sourceIndex);
    if (found != file.thumbnails.constEnd()) {
        const std::pair<int, int> key{m_index, sourceIndex};
        const auto at = std::find(m_recent.rbegin(), m_recent.rend(), key);
        if (at != m_recent.rend() && at != m_recent.rbegin()) {
            // A reverse iterator's base is one element further on, hence the next: with a, b, c, d
            // and a hit on b, it points at b, and the list becomes a, c, d, b.
            m_recent.erase(std::next(at).base());
            m_recent.push_back(key);
        }
        return *found;
    }
    // Without the check for failed pages, each failure would cause a repaint, which would ask
    // again, without end.
    if (file.loadError.isEmpty() && !file.failed.contains(sourceIndex))
        ask(m_index, sourceIndex);
    return {};
}

bool PDFPagesModel::thumbnailFailed(int sourceIndex) const
{
    return m_files[std::size_t(m_index)].failed.contains(sourceIndex);
}

// Stores an image once, so m_recent has one key per thumbnail. Above the limit the keys at the
// front, those unused the longest, go together with their images: 101 keys with a limit of 100
// drop one. Such a page is asked for again when it is next painted.
void PDFPagesModel::thumbnailDrawn(int fileIndex, int page, const QImage &image)
{
    File &file = m_files[std::size_t(fileIndex)];
    if (file.drawing.remove(page))
        --m_drawing;
    std::erase(file.wanted, page);
    if (image.isNull()) {
        file.failed.insert(page);
    } else if (!file.thumbnails.contains(page)) {
        file.thumbnails.insert(page, image);
        m_recent.emplace_back(fileIndex, page);
        if (int(m_recent.size()) > keptThumbnails) {
            const auto gone = m_recent.begin() + (std::ptrdiff_t(m_recent.size()) - keptThumbnails);
            for (auto at = m_recent.begin(); at != gone; ++at)
                m_files[std::size_t(at->first)].thumbnails.remove(at->second);
            m_recent.erase(m_recent.begin(), gone);
        }
    }
    drawMore();
    if (fileIndex == m_index)
        Q_EMIT thumbnailsChanged();
}

void PDFPagesModel::select(const QUuid &id, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier)) {
        if (!m_selection.remove(id))
            m_selection.insert(id);
    } else {
        m_selection = {id};
    }
    Q_EMIT changed();
}

void PDFPagesModel::clearSelection()
{
    if (m_selection.isEmpty())
        return;
    m_selection.clear();
    Q_EMIT changed();
}

// The remainder keeps the sign in C++, so 360 is added: 0 - 90 gives -90 and then 270, while 270 +
// 90 gives 0. Four turns the same way therefore leave the page as it was.
void PDFPagesModel::rotateSelection(int step)
{
    if (m_selection.isEmpty() || m_working)
        return;
    std::vector<PDFPageEdit> list = pages();
    for (PDFPageEdit &page : list) {
        if (m_selection.contains(page.id)) {
            int r = (page.rotation + step) % 360;
            if (r < 0)
                r += 360;
            page.rotation = r;
        }
    }
    setPages(std::move(list));
}

void PDFPagesModel::deleteSelection()
{
    if (m_selection.isEmpty() || m_working)
        return;
    std::vector<PDFPageEdit> list = pages();
    std::erase_if(list, [&](const PDFPageEdit &page) { return m_selection.contains(page.id); });
    // Cleared before setPages, whose signal makes the window read the selection.
    m_selection.clear();
    setPages(std::move(list));
}

void PDFPagesModel::reset()
{
    File &file = m_files[std::size_t(m_index)];
    // A file whose pages never loaded stays as it is (not counted as edited).
    if (!file.originals)
        return;
    m_selection.clear();
    setPages(*file.originals);
}

void PDFPagesModel::beginDrag(const QUuid &id)
{
    m_dragged = id;
    Q_EMIT changed();
}

// Puts the dragged page at the target's position and shifts those between by one. In A, B, C, D,
// dragging A over C gives B, C, A, D; dragging D over B gives A, D, B, C.
void PDFPagesModel::dragEnter(const QUuid &target)
{
    if (!m_dragged || *m_dragged == target)
        return;
    std::vector<PDFPageEdit> list = pages();
    const auto from = std::find_if(list.begin(), list.end(), [&](const PDFPageEdit &p) { return p.id == *m_dragged; });
    const auto to = std::find_if(list.begin(), list.end(), [&](const PDFPageEdit &p) { return p.id == target; });
    if (from == list.end() || to == list.end())
        return;
    if (from < to)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
    setPages(std::move(list));
}

void PDFPagesModel::drop()
{
    if (!m_dragged)
        return;
    m_dragged.reset();
    Q_EMIT changed();
}

// Compares content, so a page moved away and back doesn't count. The first test also ensures that
// both lists exist before they are compared.
std::vector<bool> PDFPagesModel::edited() const
{
    std::vector<bool> flags;
    for (const File &file : m_files)
        flags.push_back(file.edits.has_value() != file.originals.has_value()
                        || (file.edits && *file.edits != *file.originals));
    return flags;
}

int PDFPagesModel::editedCount() const
{
    const auto flags = edited();
    return int(std::count(flags.begin(), flags.end(), true));
}

// A PDF can't be saved without pages, so with several files a single emptied one blocks the save
// for all, even if others have valid edits.
bool PDFPagesModel::canSave() const
{
    if (m_working)
        return false;
    if (!severalFiles()) {
        const File &file = m_files.front();
        return file.edits && !file.edits->empty() && *file.edits != *file.originals;
    }
    const auto flags = edited();
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (flags[i] && m_files[i].edits && m_files[i].edits->empty())
            return false;
    }
    return editedCount() > 0;
}

QString PDFPagesModel::primaryTitle() const
{
    return PDFWindows::primaryTitle({"Saving…", "Save", "Save 1 PDF", "Save %1 PDFs", "Save PDFs"}, m_working,
                                    severalFiles(), editedCount());
}

QString PDFPagesModel::summary() const
{
    const qsizetype count = qsizetype(pages().size());
    const QString pagesText = count == 1 ? tovi::tr("1 page") : tovi::tr("%1 pages", qint64(count));
    if (!m_selection.isEmpty())
        return tovi::tr("%1 · %2 selected", pagesText, qint64(m_selection.size()));
    return tovi::tr("%1 · Drag to reorder, click to select", pagesText);
}

// m_working is set and signalled first, which disables the buttons and makes a second save return
// at canSave. The jobs hold copies, one per file in order, with no pages for an unedited file. The
// second callable uses the first job alone; with one file, canSave has ensured that it has pages.
void PDFPagesModel::save(const EditorActions &actions)
{
    if (!canSave())
        return;
    m_working = true;
    Q_EMIT changed();
    const auto flags = edited();
    std::vector<PDFTools::PageEditJob> jobs;
    for (std::size_t i = 0; i < m_files.size(); ++i)
        jobs.push_back({m_urls[int(i)], flags[i] ? m_files[i].edits : std::nullopt});
    PDFWindows::saveInBackground(
        this, FileTool::organizePages, severalFiles(),
        [jobs](const CancelToken &cancel) { return PDFTools::saveEditedPages(jobs, cancel); },
        [jobs](const CancelToken &cancel) {
            return PDFTools::saveEditedPages(jobs.front().path, jobs.front().pages.value_or(std::vector<PDFPageEdit>{}),
                                             cancel);
        },
        [this] {
            m_working = false;
            Q_EMIT changed();
        },
        actions);
}

} // namespace tovi
