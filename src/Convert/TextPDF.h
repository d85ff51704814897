#pragma once

#include "Foundation/Work.h"

#include <QString>
#include <QTextCharFormat>

#include <memory>
#include <utility>
#include <vector>

class QTextDocument;

namespace tovi {

// Page geometry of the generated text PDFs, in points: US Letter with 54-point margins.
namespace TextPage {
inline constexpr qreal paperWidth = 612;
inline constexpr qreal paperHeight = 792;
inline constexpr qreal margin = 54;
inline constexpr qreal textWidth = paperWidth - 2 * margin;   // 504
inline constexpr qreal textHeight = paperHeight - 2 * margin; // 684

// Qt measures tab stops, table and frame geometry (widths, margins, padding,
// borders) and image sizes in units of its default screen resolution even when
// text is laid out for a 72-dpi device: multiply points by this.
qreal qtUnitsPerPoint();
} // namespace TextPage

// Plain text set in one font (HelveticaNeue 12) on US Letter pages.
namespace PlainTextPDF {

// Lays the text out page by page (a page never shows nothing: a line taller
// than the frame still takes a page of its own) into a hidden partial file and
// publishes it at `destination`, numbered when taken. Empty text gives one
// blank page. Returns the published path. Throws Cancelled between pages,
// EditableImageError::unwritable when no PDF can be started, SaveError when the
// file cannot be written; a failure leaves nothing behind.
QString write(const QString &text, const QString &destination, const CancelToken &cancel = {});

} // namespace PlainTextPDF

namespace DocumentConversion {

namespace detail {
class PdfTarget;
class PageDrawer;
struct LaidOut;
struct Metrics;
} // namespace detail

// Prints rich-text documents one below the other onto US Letter pages with 54-point margins,
// into a partial file published by finish(). Each document is laid out 504 points wide (a
// document that cannot be made that narrow is scaled down to fit), continuing on the page
// where the one before ended; it is changed for that (page size, a first line that holds the
// space above) and should not be used elsewhere afterwards. Documents are laid out on the
// calling thread and drawn on the pager's own thread, which holds the PDF. Layout and drawing
// listen for the stop between stretches of text and between pages. Headings move to the next
// page with the block after them; quotes get the bars their paragraphs carry. Throws
// Cancelled, EditableImageError::unwritable and SaveError; the partial is removed unless
// published.
class RichTextPager
{
public:
    RichTextPager(const QString &destination, const CancelToken &cancel = {});
    ~RichTextPager();
    RichTextPager(const RichTextPager &) = delete;
    RichTextPager &operator=(const RichTextPager &) = delete;

    // Lays the document out and returns once it is drawn.
    void print(QTextDocument &document);
    // Lays the document out and returns while it is drawn: the next one can be laid out
    // meanwhile. The document is deleted on this thread once drawn.
    void print(std::unique_ptr<QTextDocument> document);
    // Publishes the file (at least one page, blank when nothing was printed); returns its path.
    QString finish();

private:
    detail::LaidOut layOut(QTextDocument &document);
    void layOutInSteps(QTextDocument &document, qreal pageHeight);
    void keepHeadingsWithNext(QTextDocument &document, qreal pageHeight);
    void carryLastLine(QTextDocument &document);

    CancelToken m_cancel;
    std::unique_ptr<detail::Metrics> m_metrics; // what the layout measures with
    std::unique_ptr<detail::PageDrawer> m_drawer;
    bool m_printed = false;                                     // a page has been started
    qreal m_used = 0;                                           // points of the current page in use
    qreal m_spacingAfter = 0;                                   // asked for after the last paragraph printed
    std::vector<std::pair<QString, QTextCharFormat>> m_carried; // runs that open the next document
};

// Prints one rich-text document through a RichTextPager and publishes it at
// `destination`. Any thread; the document must not be used elsewhere meanwhile.
// Returns the published path; a failure leaves nothing behind.
QString printPDF(QTextDocument &document, const QString &destination, const CancelToken &cancel = {});

} // namespace DocumentConversion
} // namespace tovi
