#pragma once

#include "Foundation/Work.h"

#include <QString>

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

// Prints a rich-text document laid out 504 points wide onto US Letter pages
// with 54-point margins (content wider than that is scaled down to fit), into a
// partial file published at `destination`. Lays the document out for the PDF
// device (its page size and margin change). Any thread; the document must not
// be used elsewhere meanwhile. Returns the published path. Throws Cancelled
// between pages, EditableImageError::unwritable, SaveError; a failure leaves
// nothing behind.
QString printPDF(QTextDocument &document, const QString &destination, const CancelToken &cancel = {});

} // namespace DocumentConversion
} // namespace tovi
