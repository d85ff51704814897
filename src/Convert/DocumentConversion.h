#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/Work.h"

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

} // namespace DocumentConversion
} // namespace tovi
