#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tovi {

// Word documents whose headings are numbered through a list (outline
// numbering: numPr on the paragraph or its heading style, as LibreOffice and
// Word save it), made ready for LibreOffice's HTML and text exports, which
// would write such headings as list items: each numbered heading gets its
// number as text ("1.2 Sites Visited", with the level's own format and
// separator) and leaves the list. Other paragraphs and lists stay as they are.
namespace DocxHeadingNumbers {

// word/document.xml with its numbered headings rewritten, from the styles and
// numbering parts (either may be empty); nullopt when no heading is numbered
// or a part is not well-formed.
std::optional<QByteArray> rewritten(QByteArrayView document, QByteArrayView styles, QByteArrayView numbering);

// A DOCX source with numbered headings copied into `folder` under its own
// name with them rewritten; the source itself when it has none or is not a
// DOCX LibreOffice would read as such. Throws Cancelled, SaveError.
QString prepared(const QString &source, const QString &folder, const CancelToken &cancel);

} // namespace DocxHeadingNumbers
} // namespace tovi
