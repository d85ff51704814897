#include "Convert/TextPDF.h"

#include "Convert/DocumentConversion.h"
#include "Convert/FontTable.h"
#include "Convert/RichTextFormat.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include <cmath>
#include <map>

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
        m_writer->setResolution(72);
        m_writer->setPageSize(QPageSize(QPageSize::Letter));
        m_writer->setPageMargins(QMarginsF(TextPage::margin, TextPage::margin, TextPage::margin, TextPage::margin),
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

} // namespace

namespace DocumentConversion {

RichTextPager::RichTextPager(const QString &destination, const CancelToken &cancel)
    : m_destination(destination)
    , m_cancel(cancel)
{
    throwIfCancelled(cancel);
    m_target = std::make_unique<PdfTarget>(destination);
    m_target->begin(m_painter);
}

RichTextPager::~RichTextPager()
{
    if (m_painter.isActive())
        m_painter.end();
}

void RichTextPager::print(QTextDocument &document)
{
    throwIfCancelled(m_cancel);
    const qreal u = TextPage::qtUnitsPerPoint();
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    layout->setPaintDevice(&m_target->writer());
    document.setDocumentMargin(0);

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

    qreal scale = 1;
    const auto layOut = [&] {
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
    layOut();
    // Content that cannot be made narrower than the text width (long words in table cells,
    // wide pictures) is scaled down to fit the page width.
    const qreal width = document.size().width();
    if (width > TextPage::textWidth + 0.5) {
        scale = TextPage::textWidth / width;
        layOut();
    }
    draw(document, scale);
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

void RichTextPager::draw(QTextDocument &document, qreal scale)
{
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    const qreal pageHeight = TextPage::textHeight / scale;
    const qreal height = document.size().height();
    const int pages = std::max(1, int(std::ceil((height - 0.01) / pageHeight)));

    std::map<int, BarSpan> bars;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        collectBars(block.blockFormat(), linesRect(layout, block), bars);
    collectFrameBars(document.rootFrame(), layout, bars);

    const bool continues = m_printed && m_used > 0.5 && m_used < TextPage::textHeight - 0.5;
    for (int page = 0; page < pages; ++page) {
        throwIfCancelled(m_cancel);
        if (m_printed && !(page == 0 && continues))
            m_target->writer().newPage();
        m_printed = true;
        const QRectF area(0, page * pageHeight, TextPage::textWidth / scale, pageHeight);
        m_painter.save();
        m_painter.scale(scale, scale);
        m_painter.translate(0, -area.top());
        m_painter.setClipRect(area);
        for (const auto &[id, span] : bars) {
            const QRectF bar(span.bar.x, span.top, span.bar.width, span.bottom - span.top);
            if (bar.intersects(area))
                m_painter.fillRect(bar, span.bar.color);
        }
        QAbstractTextDocumentLayout::PaintContext context;
        // A hair inside the page, so that a line starting right at its edge is drawn on its
        // own page only (a picture would otherwise be stored again, cut off, in the other).
        context.clip = area.adjusted(0, 0.01, 0, -0.01);
        context.palette.setColor(QPalette::Text, Qt::black);
        layout->draw(&m_painter, context);
        m_painter.restore();
    }
    m_used = (height - (pages - 1) * pageHeight) * scale;
    const QTextBlock last = document.lastBlock();
    m_spacingAfter = last.isValid() ? last.blockFormat().bottomMargin() : 0;
}

QString RichTextPager::finish()
{
    throwIfCancelled(m_cancel);
    return m_target->finish(m_painter, m_cancel);
}

QString printPDF(QTextDocument &document, const QString &destination, const CancelToken &cancel)
{
    RichTextPager pager(destination, cancel);
    pager.print(document);
    return pager.finish();
}

} // namespace DocumentConversion

} // namespace tovi
