// DOCX of page pictures: geometry, the package, and what pandoc and
// LibreOffice make of it.

#include "Convert/DocxWriter.h"
#include "Convert/PackageZip.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/SaveError.h"

#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

ImagePixels page(int width, int height, QColor colour = Qt::darkCyan)
{
    QImage q(width, height, QImage::Format_RGB888);
    q.fill(colour);
    return ImagePixels::fromQImage(q);
}

// An entry that is missing comes back as an empty string, so it shows up as a failed comparison
// and not as an exception from the optional.
QString entryText(const QString &archive, const QString &name)
{
    return QString::fromUtf8(PackageZip::readEntry(name, archive).value_or(QByteArray()));
}

} // namespace

TEST(DocxWriter, PictureSizes)
{
    // Sizes are in EMU, 914400 to the inch, so one pixel at 96 per inch is 9525.
    struct Case
    {
        QSize pixels;
        qint64 cx;
        qint64 cy;
    };
    // The text area is 6400800 × 8686800 EMU, or 7 × 9.5 inches. Larger pictures shrink to fit it
    // with their proportions kept: 800 × 600 takes the full width and 6400800 × 600 / 800 =
    // 4800600 in height. Fractions are dropped, as in 8686800 / 100000 = 86.868, which gives 86.
    const Case cases[] = {
        {{600, 400}, 600 * 9525, 400 * 9525}, // fits at 96 per inch
        {{800, 600}, 6400800, 4800600},       // limited by the width
        {{1275, 1650}, 6400800, 8283388},     // US Letter at 150 per inch: cut toward zero
        {{500, 2500}, 1737360, 8686800},      // limited by the height
        {{672, 912}, 6400800, 8686800},       // exactly the text area at 96 per inch
        {{1, 100000}, 86, 8686800},
    };
    for (const Case &c : cases) {
        const auto [cx, cy] = DocxWriter::pictureSize(c.pixels.width(), c.pixels.height());
        EXPECT_EQ(cx, c.cx) << c.pixels.width() << "x" << c.pixels.height();
        EXPECT_EQ(cy, c.cy) << c.pixels.width() << "x" << c.pixels.height();
    }
}

TEST(DocxWriter, ThreePagesMakeAValidPackage)
{
    TempDir dir;
    const QString written =
        DocxWriter::write({page(600, 400), page(800, 600, Qt::red), page(500, 2500)}, dir.file(u"pages.docx"_qs));
    EXPECT_EQ(written, dir.file(u"pages.docx"_qs));

    // With -Z1 unzip prints bare entry names, one a line, in archive order, so first() is the
    // first entry of the package.
    const QStringList listing = toolLines(u"/usr/bin/unzip"_qs, {u"-Z1"_qs, written});
    EXPECT_EQ(listing.first(), u"[Content_Types].xml"_qs);
    for (const char *name : {"_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml",
                             "word/media/image1.png", "word/media/image2.png", "word/media/image3.png"})
        EXPECT_TRUE(listing.contains(QString::fromLatin1(name))) << name;
    // The -t run reads each entry through and checks its CRC, which the listing above does not do.
    toolLines(u"/usr/bin/unzip"_qs, {u"-tq"_qs, written});

    const QString document = entryText(written, u"word/document.xml"_qs);
    EXPECT_EQ(document.count(u"<w:drawing>"_qs), 3);
    // Breaks stand between pages and not after the last one, which would add an empty page: three
    // pages, two breaks.
    EXPECT_EQ(document.count(u"<w:br w:type=\"page\"/>"_qs), 2);
    // Pictures are numbered from 1, so the 800 × 600 page is number 2, with the size worked out in
    // PictureSizes.
    EXPECT_TRUE(document.contains(DocxWriter::picture(2, 6400800, 4800600)));
    EXPECT_TRUE(document.endsWith(u"</w:sectPr></w:body></w:document>"_qs));
    const QString relationships = entryText(written, u"word/_rels/document.xml.rels"_qs);
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(relationships.contains(QStringLiteral("Id=\"rId%1\"").arg(n)));
    // xmllint without a schema checks only that a part is well-formed XML.
    for (const QString &part : {u"[Content_Types].xml"_qs, u"_rels/.rels"_qs, u"word/document.xml"_qs}) {
        const QString file = dir.write(u"part.xml"_qs, entryText(written, part).toUtf8());
        toolLines(u"/usr/bin/xmllint"_qs, {u"--noout"_qs, file});
    }
    // Only the second page is 800 pixels wide, so this ties the number in the media name to the
    // order of the pages.
    EXPECT_EQ(EditableImage::load(
                  dir.write(u"image2.png"_qs, PackageZip::readEntry(u"word/media/image2.png"_qs, written).value()))
                  .pixels.width(),
              800);

    // pandoc reads it with its three pictures.
    const QString markdown = toolLines(u"/usr/bin/pandoc"_qs, {u"-t"_qs, u"markdown"_qs, written}).join(u'\n');
    EXPECT_EQ(markdown.count(QRegularExpression(u"media/image\\d\\.png"_qs)), 3) << markdown.toStdString();
}

TEST(DocxWriter, NoPagesStillMakeAPackage)
{
    TempDir dir;
    const QString written = DocxWriter::write(QList<ImagePixels>{}, dir.file(u"empty.docx"_qs));
    const QString document = entryText(written, u"word/document.xml"_qs);
    // Without pages the section properties follow the opening body tag directly, and the
    // relationships element below is opened and closed with nothing in it.
    EXPECT_TRUE(document.contains(u"<w:body><w:sectPr>"_qs));
    const QString relationships = entryText(written, u"word/_rels/document.xml.rels"_qs);
    EXPECT_TRUE(relationships.endsWith(u"relationships\"></Relationships>"_qs));
}

TEST(DocxWriter, NeverReplacesAndLeavesNothingBehind)
{
    TempDir dir;
    // Workspaces go to a temporary folder of this test alone, so others running
    // beside it cannot show up as strays.
    TempDir temporary;
    // qgetenv gives an empty array for an unset variable too, so the guard below unsets TMPDIR in
    // that case.
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    // Runs on each way out of the test, an exception included, so later tests in this process
    // don't inherit the changed variable. Being declared after `temporary`, it is undone before
    // that folder object is destroyed.
    const auto restore = qScopeGuard([&] {
        if (savedTemporary.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemporary);
    });
    const QString taken = dir.write(u"doc.docx"_qs, "earlier");
    EXPECT_EQ(DocxWriter::write({page(10, 10)}, taken), dir.file(u"doc 2.docx"_qs));
    EXPECT_EQ(readAll(taken), QByteArray("earlier"));

    // A page that cannot be made, a stop between pages: nothing written.
    EXPECT_THROW(DocxWriter::write(
                     2, [](int i) { return i == 0 ? page(10, 10) : ImagePixels(); }, dir.file(u"bad.docx"_qs)),
                 EditableImageError);
    // The stop is requested while the first page is being made, and that page is still a good one.
    // Cancelled can therefore only come from the writer looking at the token, not from a page that
    // failed.
    std::stop_source stop;
    EXPECT_THROW(DocxWriter::write(
                     3,
                     [&](int) {
                         stop.request_stop();
                         return page(10, 10);
                     },
                     dir.file(u"stopped.docx"_qs), stop.get_token()),
                 Cancelled);
    // The folder "gone" does not exist, and the writer has to report that instead of making it.
    EXPECT_THROW(DocxWriter::write({page(10, 10)}, dir.file(u"gone/x.docx"_qs)), SaveError);
    // Neither bad.docx nor stopped.docx may appear, although a good first page had been supplied
    // for both.
    EXPECT_EQ(dir.entries(), (QStringList{u"doc 2.docx"_qs, u"doc.docx"_qs}));
    // Shows that Qt really took the changed TMPDIR. Without this, an empty `temporary` would prove
    // nothing about workspaces.
    EXPECT_EQ(QDir::tempPath(), temporary.path());
    EXPECT_TRUE(temporary.entries().isEmpty());
}
