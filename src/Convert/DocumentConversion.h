#pragma once

#include "Convert/OutputFormat.h"
#include "Convert/Work.h"

#include <QString>

class QTextDocument;

namespace tovi {

// The converter of text documents: plain text, Markdown, RTF, HTML, Word…
namespace DocumentConversion {

// Names the output next to the source and runs the route of its extension and
// the target; returns the path written. Markdown sources go to the Markdown
// converter; other routes throw ConversionError::unsupported for now.
QString convertBuiltIn(const QString &source, OutputFormat target, const CancelToken &cancel);

// Whether the source's extension (any case) is md, markdown, txt or text.
bool isPlainText(const QString &path);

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
