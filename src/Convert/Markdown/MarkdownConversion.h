#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/Work.h"

#include <QString>

namespace tovi {

// The one way into the Markdown pipeline: read, decode, parse, render.
namespace MarkdownConversion {

// Whether the extension (any case) is md, markdown, mdown, mkd or mkdn. No file access.
bool isMarkdown(const QString &path);

// The largest source converted to `target`; larger ones are refused as unreadable before
// they are read, so that a conversion's memory stays bounded.
qint64 maximumSourceBytes(OutputFormat target);

// Converts a Markdown file to pdf, docx, txt, rtf or html at `destination`
// (numbered when taken) and returns the path written. Throws
// ConversionError::unreadable when the file cannot be read or decoded (for any
// target), ConversionError::unsupported "Markdown to <LABEL>" for other
// targets, and the writers' errors.
QString convert(const QString &source, OutputFormat target, const QString &destination, const CancelToken &cancel = {});

} // namespace MarkdownConversion
} // namespace tovi
