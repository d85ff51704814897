#include "Convert/TextPDF.h"

#include "Convert/DocumentConversion.h"
#include "Convert/FontTable.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextLayout>

Q_GUI_EXPORT int qt_defaultDpiY();

namespace tovi {

qreal TextPage::qtUnitsPerPoint()
{
    const int dpi = qt_defaultDpiY();
    return dpi > 0 ? dpi / 72.0 : 96.0 / 72.0;
}

namespace {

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

    QString finish(QPainter &painter)
    {
        if (!painter.end())
            throw EditableImageError::unwritable(m_destination);
        m_writer.reset();
        if (m_file.error() != QFileDevice::NoError || !m_file.flush())
            throw SaveError::diagnose(m_destination);
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            throw SaveError::diagnose(m_destination);
        return m_partial.publish();
    }

private:
    QString m_destination;
    OutputFile::Partial m_partial;
    QFile m_file;
    std::optional<QPdfWriter> m_writer;
};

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
    return target.finish(painter);
}

QString DocumentConversion::printPDF(QTextDocument &document, const QString &destination, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    PdfTarget target(destination);
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    layout->setPaintDevice(&target.writer());
    document.setDocumentMargin(0);
    document.setPageSize(QSizeF(TextPage::textWidth, TextPage::textHeight));

    // Content that cannot be made narrower than the text width (long words in
    // table cells, wide pictures) is scaled down to fit the page width.
    qreal scale = 1;
    const qreal width = document.size().width();
    if (width > TextPage::textWidth + 0.5) {
        scale = TextPage::textWidth / width;
        document.setPageSize(QSizeF(TextPage::textWidth, TextPage::textHeight / scale));
    }
    const qreal pageHeight = document.pageSize().height();
    const int pages = std::max(1, document.pageCount());

    QPainter painter;
    PainterGuard guard{painter};
    target.begin(painter);
    for (int page = 0; page < pages; ++page) {
        throwIfCancelled(cancel);
        if (page > 0)
            target.writer().newPage();
        painter.save();
        painter.scale(scale, scale);
        painter.translate(0, -page * pageHeight);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, page * pageHeight, document.pageSize().width() / scale, pageHeight);
        context.palette.setColor(QPalette::Text, Qt::black);
        painter.setClipRect(context.clip);
        layout->draw(&painter, context);
        painter.restore();
    }
    return target.finish(painter);
}

} // namespace tovi
