#pragma once

#include "Foundation/Work.h"

#include <QFont>
#include <QString>

#include <memory>

class QTextDocument;

namespace tovi {

// Styled text (a QTextDocument) from document files: plain text and HTML in
// process, everything else (RTF, Word, OpenDocument…) through LibreOffice's
// HTML export. List items carry their marker as text ("\t1.\t", "\t•\t") with
// the RichTextFormat marker properties, as the writers expect.
namespace DocumentImport {

enum class Reader { plainText, html, libreOffice };

// Which reader takes a file: by its leading bytes (RTF, ZIP, OLE2, HTML), then
// by extension; anything else is plain text. A folder is an RTFD package.
Reader readerFor(const QString &path);

// The font of imported plain text: HelveticaNeue 12 (its installed stand-in).
QFont plainTextFont();

// A document holding the text in the plain-text font.
std::unique_ptr<QTextDocument> fromPlainText(const QString &text);

// A document of HTML text. Pictures and style sheets load from regular local
// files (relative to baseFolder, at most 64 MB each) and data: URLs only.
// embeddedOnly: data: URLs only (HTML that LibreOffice made of a document).
enum class Resources { localFiles, embeddedOnly };
std::unique_ptr<QTextDocument> fromHtml(const QString &html, const QString &baseFolder,
                                        Resources resources = Resources::localFiles);

// The styled text of a document file. Throws ConversionError::unreadable
// (missing, unreadable, too large, or not a document LibreOffice can read),
// MissingToolError when LibreOffice is needed and missing, the LibreOffice time
// limit's failure, Cancelled.
std::unique_ptr<QTextDocument> read(const QString &source, const CancelToken &cancel);

// The HTML text of a file's bytes: a byte-order mark or <meta> charset
// decides, else text decoding. nullopt when undecodable.
std::optional<QString> decodeHtml(const QByteArray &bytes);

// Puts each list item's marker into its text with the marker properties (see
// RichTextFormat) and a hanging indent, and turns Qt's own markers off.
void materializeListMarkers(QTextDocument &document);

} // namespace DocumentImport
} // namespace tovi
