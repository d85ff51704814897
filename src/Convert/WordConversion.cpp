/*
 * Tells a Word document by its last suffix in lower case, so "Report.DOCX" matches "docx", and
 * leaves the whole conversion to LibreOffice::convert with the Writer PDF filter, passing its
 * result and exceptions straight on.
 */
#include "Convert/WordConversion.h"

#include "Convert/LibreOffice.h"

#include <QFileInfo>

namespace tovi::WordConversion {

const QStringList &extensions()
{
    static const QStringList list{QStringLiteral("docx"), QStringLiteral("doc")};
    return list;
}

bool handles(const QString &path)
{
    return extensions().contains(QFileInfo(path).suffix().toLower());
}

QString pdf(const QString &source, const QString &destination, const CancelToken &cancel)
{
    return LibreOffice::convert(source, QStringLiteral("pdf:writer_pdf_Export"), QStringLiteral("pdf"), destination,
                                cancel);
}

} // namespace tovi::WordConversion
