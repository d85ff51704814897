#pragma once

#include "Foundation/Work.h"

#include <QByteArray>

#include <functional>
#include <memory>

class QTextDocument;

namespace tovi {

// RTF of a QTextDocument (Qt reads no RTF and writes none). Paragraph and
// character formats, tab stops, lists (\listtable, \ls with \listtext
// markers), tables (\trowd rows), hyperlink fields and pictures (PNG and JPEG
// bytes kept, others as PNG). The 1×1 boxes the rich-text builders mark
// (quotes, code, rules) become paragraph borders and shading.
namespace RtfWriter {

// textWidth: the width in points the document was laid out for (tables and
// short rules are sized against it); the page is US Letter with margins that
// leave exactly that width. A stop is heard at every paragraph and table row (Cancelled).
QByteArray write(const QTextDocument &document, double textWidth = 504, const CancelToken &cancel = {});

// One RTF file of several documents written one after the other, as if they were one
// document. add() each (it is read then and may be dropped after); what no later document
// can change goes to `body` at once, when given, or stays held. The file is header(), then
// everything `body` got, then finish(); header() is complete only once every document is in.
class Stream
{
public:
    explicit Stream(double textWidth = 504, const CancelToken &cancel = {});
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    void add(const QTextDocument &document, const std::function<void(const QByteArray &)> &body = {});
    QByteArray header() const;
    QByteArray finish();

private:
    class Writer;
    std::unique_ptr<Writer> m_writer;
};

} // namespace RtfWriter
} // namespace tovi
