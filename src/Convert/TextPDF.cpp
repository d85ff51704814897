#include "Convert/TextPDF.h"

#include "Convert/DocumentConversion.h"
#include "Convert/FontTable.h"
#include "Convert/RichTextFormat.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QThread>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

Q_GUI_EXPORT int qt_defaultDpiY();

namespace tovi {

qreal TextPage::qtUnitsPerPoint()
{
    const int dpi = qt_defaultDpiY();
    return dpi > 0 ? dpi / 72.0 : 96.0 / 72.0;
}

namespace DocumentConversion::detail {

// A PDF of US Letter pages at 72 units per inch, drawing inside the margins,
// written to a partial file that is published only when everything went well.
class PdfTarget
{
public:
    PdfTarget(const QString &destination)
        : m_destination(destination)
        , m_partial(destination, QStringLiteral("pdf"))
    {
        // Written through the descriptor that created the partial, never by reopening its path.
        if (!m_file.open(m_partial.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            throw SaveError::diagnose(destination);
        m_writer.emplace(&m_file);
        configure(*m_writer);
    }

    static void configure(QPdfWriter &writer)
    {
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(TextPage::margin, TextPage::margin, TextPage::margin, TextPage::margin),
                              QPageLayout::Point);
    }

    QPdfWriter &writer() { return *m_writer; }

    void begin(QPainter &painter)
    {
        if (!painter.begin(&*m_writer))
            throw EditableImageError::unwritable(m_destination);
    }

    QString finish(QPainter &painter, const CancelToken &cancel)
    {
        if (!painter.end())
            throw EditableImageError::unwritable(m_destination);
        m_writer.reset();
        if (m_file.error() != QFileDevice::NoError || !m_file.flush())
            throw SaveError::diagnose(m_destination);
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            throw SaveError::diagnose(m_destination);
        return m_partial.publish(cancel);
    }

private:
    QString m_destination;
    OutputFile::Partial m_partial;
    QFile m_file;
    std::optional<QPdfWriter> m_writer;
};

} // namespace DocumentConversion::detail

namespace {

using DocumentConversion::detail::PdfTarget;

// Ends an unfinished painter before the writer and the file go away.
struct PainterGuard
{
    QPainter &painter;
    ~PainterGuard()
    {
        if (painter.isActive())
            painter.end();
    }
};

} // namespace

QString PlainTextPDF::write(const QString &text, const QString &destination, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    PdfTarget target(destination);
    const QFont font = FontTable::font(QStringLiteral("HelveticaNeue"), 12);

    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(28 * TextPage::qtUnitsPerPoint());

    QPainter painter;
    PainterGuard guard{painter};
    target.begin(painter);
    painter.setPen(Qt::black);

    qreal y = 0;
    bool pageHasLines = false;
    auto place = [&](QTextLine &line) {
        const qreal height = line.height();
        if (pageHasLines && y + height > TextPage::textHeight) {
            throwIfCancelled(cancel);
            target.writer().newPage();
            y = 0;
            pageHasLines = false;
        }
        line.draw(&painter, QPointF(0, y - line.y()));
        y += height;
        pageHasLines = true;
    };

    const QString body = text.isEmpty() ? QStringLiteral(" ") : text;
    qsizetype start = 0;
    while (start <= body.size()) {
        qsizetype end = start;
        while (end < body.size()) {
            const char16_t c = body.at(end).unicode();
            if (c == u'\n' || c == u'\r' || c == 0x2029)
                break;
            ++end;
        }
        if (end == body.size() && start == end && start > 0)
            break; // text ending in a line break: no empty paragraph after it
        QTextLayout layout(body.mid(start, end - start), font, &target.writer());
        layout.setTextOption(option);
        layout.setCacheEnabled(false);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(TextPage::textWidth);
        }
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) {
            QTextLine line = layout.lineAt(i);
            place(line);
        }
        if (end >= body.size())
            break;
        start = end + ((body.at(end) == u'\r' && end + 1 < body.size() && body.at(end + 1) == u'\n') ? 2 : 1);
    }
    throwIfCancelled(cancel);
    return target.finish(painter, cancel);
}

namespace {

// Where a block's lines are: the layout places a block where it would start and moves lines
// that cross a page edge down, which its bounding rectangle does not show.
QRectF linesRect(QAbstractTextDocumentLayout *layout, const QTextBlock &block)
{
    const QRectF lines = block.layout()->boundingRect();
    return layout->blockBoundingRect(block).translated(0, lines.top());
}

// Bars of quotes to draw: each from the first line of its quote to the last, in layout units.
struct BarSpan
{
    RichTextFormat::Bar bar;
    qreal top = 0;
    qreal bottom = 0;
};

void collectBars(const QTextFormat &format, const QRectF &rect, std::map<int, BarSpan> &spans)
{
    for (const RichTextFormat::Bar &bar : RichTextFormat::bars(format)) {
        auto [it, inserted] = spans.try_emplace(bar.quote, BarSpan{bar, rect.top(), rect.bottom()});
        if (!inserted) {
            it->second.top = std::min(it->second.top, rect.top());
            it->second.bottom = std::max(it->second.bottom, rect.bottom());
        }
    }
}

void collectFrameBars(QTextFrame *frame, QAbstractTextDocumentLayout *layout, std::map<int, BarSpan> &spans)
{
    // A table within a quote: from the top of its first cell to the bottom of its last,
    // paddings included (the layout's rectangle of a table is not where it is drawn).
    const qreal u = TextPage::qtUnitsPerPoint();
    for (QTextFrame *child : frame->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(child);
        if (table && table->rows() > 0 && table->columns() > 0 && !RichTextFormat::bars(table->format()).isEmpty()) {
            const QTextTableCell first = table->cellAt(0, 0);
            const QTextTableCell last = table->cellAt(table->rows() - 1, table->columns() - 1);
            const QTextTableCellFormat firstFormat = first.format().toTableCellFormat();
            const QTextTableCellFormat lastFormat = last.format().toTableCellFormat();
            const QRectF top = linesRect(layout, first.firstCursorPosition().block());
            const QRectF bottom = linesRect(layout, last.lastCursorPosition().block());
            collectBars(table->format(),
                        QRectF(QPointF(top.left(), top.top() - firstFormat.topPadding() / u),
                               QPointF(top.right(), bottom.bottom() + lastFormat.bottomPadding() / u)),
                        spans);
        }
        collectFrameBars(child, layout, spans);
    }
}

// A line keeps the last font engine it asked for, and engines belong to the thread that made
// them (they load fallback fonts and read font files as they go): a document passes from one
// thread to the other without them.
void dropFontEngines(QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        block.layout()->setFont(block.layout()->font());
}

} // namespace

namespace DocumentConversion {

namespace detail {

// A writer of the same pages that never draws.
struct Metrics
{
    Metrics() { PdfTarget::configure(writer); }
    QBuffer nothing;
    QPdfWriter writer{&nothing};
};

// A document laid out for the pages, and how to draw it.
struct LaidOut
{
    QTextDocument *document = nullptr;
    std::unique_ptr<QTextDocument> owned; // deleted on the thread that laid it out
    qreal scale = 1;
    int pages = 1;
    bool newPageFirst = false; // its first page is a new one
    std::map<int, BarSpan> bars;
};

// The thread that holds the PDF and draws laid-out documents into it, one after the other, while
// the next is laid out. Qt's fonts belong to the thread that used them: the file is made, drawn
// and finished here. Documents go back to their own thread to be deleted.
class PageDrawer
{
public:
    PageDrawer(const QString &destination, CancelToken cancel)
        : m_destination(destination)
        , m_cancel(std::move(cancel))
    {
        // A Qt thread: the font cache starts timers, which need its event dispatcher.
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started || m_error; });
        if (m_error) {
            lock.unlock();
            m_thread->wait();
            std::rethrow_exception(m_error);
        }
    }

    ~PageDrawer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_abandoned = true;
        }
        m_changed.notify_all();
        m_thread->wait();
    }

    PageDrawer(const PageDrawer &) = delete;
    PageDrawer &operator=(const PageDrawer &) = delete;

    // Queues a document once the one waiting has been taken; throws what the drawing threw.
    void add(LaidOut laidOut)
    {
        std::unique_lock lock(m_mutex);
        waitFor(lock, [&] { return m_queue.empty(); });
        m_queue.push_back(std::move(laidOut));
        lock.unlock();
        m_changed.notify_all();
    }

    // Waits until everything queued is drawn.
    void drain()
    {
        std::unique_lock lock(m_mutex);
        waitFor(lock, [&] { return m_queue.empty() && !m_busy; });
    }

    // Documents drawn since the last call, to be deleted by the caller.
    std::vector<std::unique_ptr<QTextDocument>> takeDrawn()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_drawn, {});
    }

    QString finish()
    {
        std::unique_lock lock(m_mutex);
        m_finishing = true;
        m_changed.notify_all();
        waitFor(lock, [&] { return m_finished; });
        return m_published;
    }

private:
    // Waits for the condition, the drawing's failure or the stop.
    template <typename Condition> void waitFor(std::unique_lock<std::mutex> &lock, Condition condition)
    {
        m_changed.wait(lock, m_cancel, [&] { return m_error || condition(); });
        if (m_error)
            std::rethrow_exception(m_error);
        throwIfCancelled(m_cancel);
    }

    void run()
    {
        try {
            PdfTarget target(m_destination);
            QPainter painter;
            PainterGuard guard{painter};
            target.begin(painter);
            {
                const std::lock_guard lock(m_mutex);
                m_started = true;
            }
            m_changed.notify_all();
            while (true) {
                LaidOut next;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, m_cancel, [&] { return m_abandoned || m_finishing || !m_queue.empty(); });
                    if (m_abandoned)
                        return;
                    throwIfCancelled(m_cancel);
                    if (m_queue.empty())
                        break; // finishing
                    next = std::move(m_queue.front());
                    m_queue.pop_front();
                    m_busy = true;
                }
                m_changed.notify_all();
                // The document goes back however its drawing ends.
                const auto handBack = [&] {
                    const std::lock_guard lock(m_mutex);
                    if (next.owned)
                        m_drawn.push_back(std::move(next.owned));
                    m_busy = false;
                };
                try {
                    draw(target, painter, next);
                } catch (...) {
                    dropFontEngines(*next.document);
                    handBack();
                    throw;
                }
                dropFontEngines(*next.document);
                handBack();
                m_changed.notify_all();
            }
            const QString published = target.finish(painter, m_cancel);
            {
                const std::lock_guard lock(m_mutex);
                m_published = published;
                m_finished = true;
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_error = std::current_exception();
            m_busy = false;
        }
        m_changed.notify_all();
    }

    void draw(PdfTarget &target, QPainter &painter, LaidOut &laidOut)
    {
        QTextDocument &document = *laidOut.document;
        QAbstractTextDocumentLayout *layout = document.documentLayout();
        const qreal scale = laidOut.scale;
        const qreal pageHeight = TextPage::textHeight / scale;
        for (int page = 0; page < laidOut.pages; ++page) {
            throwIfCancelled(m_cancel);
            {
                const std::lock_guard lock(m_mutex);
                if (m_abandoned)
                    return;
            }
            if (page > 0 || laidOut.newPageFirst)
                target.writer().newPage();
            const QRectF area(0, page * pageHeight, TextPage::textWidth / scale, pageHeight);
            painter.save();
            painter.scale(scale, scale);
            painter.translate(0, -area.top());
            painter.setClipRect(area);
            for (const auto &[id, span] : laidOut.bars) {
                const QRectF bar(span.bar.x, span.top, span.bar.width, span.bottom - span.top);
                if (bar.intersects(area))
                    painter.fillRect(bar, span.bar.color);
            }
            QAbstractTextDocumentLayout::PaintContext context;
            // A hair inside the page, so that a line starting right at its edge is drawn on its
            // own page only (a picture would otherwise be stored again, cut off, in the other).
            context.clip = area.adjusted(0, 0.01, 0, -0.01);
            context.palette.setColor(QPalette::Text, Qt::black);
            layout->draw(&painter, context);
            painter.restore();
        }
    }

    QString m_destination;
    CancelToken m_cancel;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<LaidOut> m_queue;
    std::vector<std::unique_ptr<QTextDocument>> m_drawn;
    bool m_started = false;
    bool m_busy = false; // drawing a document taken from the queue
    bool m_finishing = false;
    bool m_finished = false;
    bool m_abandoned = false;
    QString m_published;
    std::exception_ptr m_error;
};

} // namespace detail

RichTextPager::RichTextPager(const QString &destination, const CancelToken &cancel)
    : m_cancel(cancel)
{
    throwIfCancelled(cancel);
    // The layout measures with a writer of the same pages that never draws: the real one
    // belongs to the drawing thread.
    m_metrics = std::make_unique<detail::Metrics>();
    m_drawer = std::make_unique<detail::PageDrawer>(destination, cancel);
}

RichTextPager::~RichTextPager()
{
    m_drawer.reset(); // documents still queued are deleted here, on their own thread
}

void RichTextPager::print(QTextDocument &document)
{
    m_drawer->takeDrawn();
    detail::LaidOut laidOut = layOut(document);
    laidOut.document = &document;
    m_drawer->add(std::move(laidOut));
    m_drawer->drain();
}

void RichTextPager::print(std::unique_ptr<QTextDocument> document)
{
    m_drawer->takeDrawn();
    detail::LaidOut laidOut = layOut(*document);
    laidOut.document = document.get();
    laidOut.owned = std::move(document);
    m_drawer->add(std::move(laidOut));
}

detail::LaidOut RichTextPager::layOut(QTextDocument &document)
{
    throwIfCancelled(m_cancel);
    const qreal u = TextPage::qtUnitsPerPoint();
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    layout->setPaintDevice(&m_metrics->writer);
    document.setDocumentMargin(0);
    if (!m_carried.empty()) {
        // The last line of the paragraph the document before ended with opens its first block.
        QTextCursor cursor(&document);
        for (const auto &[text, format] : m_carried)
            cursor.insertText(text, format);
        m_carried.clear();
    }

    // What is already on the current page stays above this document: an empty first line of
    // that height, and the spacing the last paragraph asked for after it.
    const bool continues = m_printed && m_used > 0.5 && m_used < TextPage::textHeight - 0.5;
    QTextBlockFormat spacerFormat;
    qreal gap = 0;
    if (continues) {
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        const QTextBlockFormat first = cursor.blockFormat();
        cursor.insertBlock(first, cursor.blockCharFormat());
        cursor.movePosition(QTextCursor::Start);
        QTextFrame::iterator next = document.rootFrame()->begin();
        ++next;
        const bool frameFirst = !next.atEnd() && next.currentFrame();
        // Qt lays spacing out at three quarters of its value on a 72-dpi device.
        gap = (frameFirst ? m_spacingAfter : std::max<qreal>(0, m_spacingAfter - first.topMargin())) / u;
        spacerFormat = RichTextFormat::collapsedBlock();
        cursor.setBlockFormat(spacerFormat);
        QTextCharFormat tiny;
        tiny.setFontPointSize(1);
        cursor.setBlockCharFormat(tiny);
        cursor.insertText(QStringLiteral("\u00A0"), tiny); // an empty block before a table takes no room
        cursor.endEditBlock();
    }

    // Keep the shaped glyphs of every line: without this Qt shapes the text again to draw it.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);

    qreal scale = 1;
    const auto fit = [&] {
        const qreal pageHeight = TextPage::textHeight / scale;
        if (continues) {
            QTextBlockFormat height = spacerFormat;
            height.setLineHeight((m_used + gap) / scale * u, QTextBlockFormat::FixedHeight);
            QTextCursor(document.begin()).setBlockFormat(height);
        }
        document.setPageSize(QSizeF(TextPage::textWidth, pageHeight));
        layOutInSteps(document, pageHeight);
        keepHeadingsWithNext(document, pageHeight);
    };
    fit();
    // Content that cannot be made narrower than the text width (long words in table cells,
    // wide pictures) is scaled down to fit the page width.
    const qreal width = document.size().width();
    if (width > TextPage::textWidth + 0.5) {
        scale = TextPage::textWidth / width;
        fit();
    }

    carryLastLine(document);
    dropFontEngines(document);

    detail::LaidOut laidOut;
    laidOut.scale = scale;
    const qreal pageHeight = TextPage::textHeight / scale;
    const qreal height = document.size().height();
    laidOut.pages = std::max(1, int(std::ceil((height - 0.01) / pageHeight)));
    laidOut.newPageFirst = m_printed && !continues;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        collectBars(block.blockFormat(), linesRect(layout, block), laidOut.bars);
    collectFrameBars(document.rootFrame(), layout, laidOut.bars);

    m_printed = true;
    m_used = (height - (laidOut.pages - 1) * pageHeight) * scale;
    const QTextBlock last = document.lastBlock();
    m_spacingAfter = last.isValid() ? last.blockFormat().bottomMargin() : 0;
    return laidOut;
}

void RichTextPager::layOutInSteps(QTextDocument &document, qreal pageHeight)
{
    // Qt lays the text out lazily, a growing stretch at a time, as far as asked: ask page by
    // page so that a stop is heard between stretches.
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    const QTextBlock last = document.lastBlock();
    // Every page holds at least one character: the loop ends even if the last block is never
    // laid out (the layout then finishes in one go).
    const qint64 steps = qint64(document.characterCount()) + 1;
    for (qint64 step = 1; step <= steps; ++step) {
        throwIfCancelled(m_cancel);
        if (last.layout()->lineCount() > 0 || !last.isVisible())
            break;
        layout->hitTest(QPointF(0, qreal(step) * pageHeight), Qt::FuzzyHit);
    }
    throwIfCancelled(m_cancel);
    (void)layout->documentSize();
}

void RichTextPager::keepHeadingsWithNext(QTextDocument &document, qreal pageHeight)
{
    // A heading whose next block starts on a later page moves to that page (with the headings
    // right above it), unless it already opens its page.
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    const auto pageOf = [&](qreal y) { return std::floor((y + 0.01) / pageHeight); };
    const auto top = [&](const QTextFrame::iterator &it) {
        return it.currentFrame() ? layout->frameBoundingRect(it.currentFrame()).top()
                                 : linesRect(layout, it.currentBlock()).top();
    };
    const auto isHeading = [](const QTextFrame::iterator &it) {
        return !it.currentFrame() && it.currentBlock().blockFormat().headingLevel() > 0
               && !(it.currentBlock().blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
    };
    QTextFrame::iterator firstHeading;
    bool inRun = false;
    for (QTextFrame::iterator it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (isHeading(it)) {
            if (!inRun)
                firstHeading = it;
            inRun = true;
            continue;
        }
        if (!inRun)
            continue;
        inRun = false;
        if (!it.currentFrame() && RichTextFormat::isCollapsed(it.currentBlock().blockFormat()))
            continue; // the empty block before a table: the table is next
        const qreal headingTop = top(firstHeading);
        const qreal page = pageOf(headingTop);
        if (pageOf(top(it)) <= page || headingTop - page * pageHeight < 24)
            continue;
        throwIfCancelled(m_cancel);
        QTextBlockFormat format;
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(firstHeading.currentBlock()).mergeBlockFormat(format);
        (void)layout->documentSize();
    }
}

void RichTextPager::carryLastLine(QTextDocument &document)
{
    // A paragraph that goes on in the next document would end here in a short line: its last
    // line moves to the next document, where it fills up with the words after it.
    const QTextBlock last = document.lastBlock();
    if (!last.blockFormat().boolProperty(RichTextFormat::continuedBelow))
        return;
    const QTextLayout *lines = last.layout();
    if (lines->lineCount() < 2)
        return;
    const int start = last.position() + lines->lineAt(lines->lineCount() - 1).textStart();
    std::vector<std::pair<QString, QTextCharFormat>> runs;
    for (QTextBlock::iterator it = last.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int from = std::max(start, fragment.position());
        const int to = fragment.position() + fragment.length();
        if (to <= from)
            continue;
        const QString text = fragment.text().mid(from - fragment.position());
        if (text.contains(QChar::ObjectReplacementCharacter))
            return; // pictures are resources of their document
        // A format of its own: a copy would share its data with this document's, which the
        // drawing thread reads (and fills in) meanwhile.
        QTextCharFormat format;
        format.merge(fragment.charFormat());
        runs.emplace_back(text, format);
    }
    QTextCursor cursor(&document);
    cursor.setPosition(start);
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_carried = std::move(runs);
    (void)document.documentLayout()->documentSize();
}

QString RichTextPager::finish()
{
    throwIfCancelled(m_cancel);
    m_drawer->takeDrawn();
    const QString published = m_drawer->finish();
    m_drawer->takeDrawn();
    return published;
}

QString printPDF(QTextDocument &document, const QString &destination, const CancelToken &cancel)
{
    RichTextPager pager(destination, cancel);
    pager.print(document);
    return pager.finish();
}

} // namespace DocumentConversion

} // namespace tovi
