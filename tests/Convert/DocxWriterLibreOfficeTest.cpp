// LibreOffice opens a DOCX of page pictures with every page (label external).

#include "Convert/DocxWriter.h"

#include "support/TempDir.h"
#include "support/ToolLines.h"

#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// A single flat colour is enough, since this test looks only at the page count and page size.
ImagePixels page(int width, int height)
{
    QImage q(width, height, QImage::Format_RGB888);
    q.fill(Qt::darkCyan);
    return ImagePixels::fromQImage(q);
}

} // namespace

TEST(DocxWriterLibreOffice, OpensEveryPage)
{
    TempDir dir;
    const QString written =
        DocxWriter::write({page(600, 400), page(1275, 1650), page(500, 2500)}, dir.file(u"office.docx"_qs));
    // The profile folder inside the temporary folder keeps this run apart from a LibreOffice that
    // uses the default profile. The PDF takes the base name of the source, hence office.pdf below.
    toolLines(u"/usr/bin/soffice"_qs, {u"-env:UserInstallation=file://"_qs + dir.file(u"profile"_qs), u"--headless"_qs,
                                       u"--convert-to"_qs, u"pdf"_qs, u"--outdir"_qs, dir.path(), written});
    const QStringList info = toolLines(u"/usr/bin/pdfinfo"_qs, {dir.file(u"office.pdf"_qs)});
    // The newline in the pattern ends the number, so 30 pages would not match.
    EXPECT_TRUE(info.join(u'\n').contains(QRegularExpression(u"Pages:\\s+3\\n"_qs))) << info.join(u'\n').toStdString();
    // US Letter: 8.5 × 72 = 612 and 11 × 72 = 792 points.
    EXPECT_TRUE(info.join(u'\n').contains(u"612 x 792 pts"_qs));
}
