#pragma once

#include "Convert/PackageZip.h"
#include "Foundation/Work.h"

#include <QString>

#include <vector>

class QTextDocument;

namespace tovi {

// A QTextDocument as a Word (WordprocessingML) package of our own making:
// paragraphs with their alignment, indents, spacing and tab stops; runs with
// font, size, bold, italic, underline, strike-through, colours and vertical
// alignment; hyperlinks and anchors; numbered and bulleted lists (items that
// carry their marker as text, see RichTextFormat); tables with spans; pictures
// the document holds. US Letter pages with 0.75-inch margins.
namespace RichTextDocx {

// Writes the package and publishes it at `destination` (numbered when taken;
// nothing left behind on failure). Returns the published path. Throws
// SaveError, EditableImageError::unwritable, Cancelled.
QString write(const QTextDocument &document, const QString &destination, const CancelToken &cancel = {});

// The package's parts, word/document.xml deflated while it is written.
std::vector<PackageZip::Entry> parts(const QTextDocument &document, const CancelToken &cancel = {});

} // namespace RichTextDocx
} // namespace tovi
