#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/Work.h"

#include <QString>

class QTextDocument;

namespace tovi {

// The converter of text documents: plain text, Markdown, RTF, HTML, Word…
namespace DocumentConversion {

// Names the output next to the source and runs the route of its extension and
// the target; returns the path written (numbered when the name is taken).
//   - Markdown sources to anything but md: the Markdown converter.
//   - md, markdown, txt, text: decoded text; pdf set in one font, md and txt
//     rewritten as UTF-8, docx, rtf and html through write().
//   - html, htm: Qt's HTML import, then printPDF() or write().
//   - anything else: imported (DocumentImport), then write(); documents that
//     LibreOffice reads go to docx, rtf, html and txt through LibreOffice
//     directly, and to pdf through its PDF export, falling back to the import
//     and printPDF() when that fails for another reason than a cancel.
// Throws ConversionError (unsupported "document to <LABEL>", unreadable),
// MissingToolError (LibreOffice), the writers' errors, Cancelled.
QString convertBuiltIn(const QString &source, OutputFormat target, const CancelToken &cancel);

// Writes styled text as docx, rtf, html, txt or md at `destination` (numbered
// when taken) and returns the path; any other target is unsupported
// ("document to <LABEL>") and writes nothing.
QString write(const QTextDocument &document, OutputFormat target, const QString &destination,
              const CancelToken &cancel = {});

// Whether the source's extension (any case) is md, markdown, txt or text.
bool isPlainText(const QString &path);

} // namespace DocumentConversion
} // namespace tovi
