// Documents that LibreOffice writes (DOCX, ODT, RTF, DOC) converted through
// the document routes, and what we write read back by LibreOffice.
#include "Convert/DocumentConversion.h"

#include "Convert/DocumentTools.h"
#include "Convert/LibreOffice.h"
#include "Convert/PDFConversion.h"
#include "Foundation/ZipWriter.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

// A file that cannot be opened reads as empty, so a conversion that wrote nothing shows up in the
// checks on its text.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes each run of white space one space. Layout may break a line between any two words, so
// "Quarterly report" could not be found reliably in the raw text. It works on a copy, since
// replace() changes the string it is called on.
QString collapsed(const QString &text)
{
    return QString(text).replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// A PNG of one plain colour, 60 by 40 pixels, built in memory so that the tests need no picture
// file.
QByteArray picture()
{
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // save() needs the device open for writing. The buffer writes straight into bytes, which is
    // declared first and so outlives it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The report that the fixtures are made from, with one of each thing the tests look for: two
// heading levels, bold, italic, both kinds of list, a table and a picture. The picture is inside
// the page as a data URL, so the page needs no second file. Any change to these bytes changes the
// hash in the store's name, and the fixtures are then made afresh.
QByteArray fixtureHtml()
{
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Report</title></head><body>
<h1>Quarterly report</h1>
<p>Sales grew by <b>twelve</b> percent in <i>every</i> region.</p>
<h2>Regions</h2>
<ul><li>apples</li><li>pears</li></ul>
<ol><li>First step</li><li>Second step</li></ol>
<table border="1"><tr><th>Region</th><th>Units</th></tr><tr><td>North</td><td>1200</td></tr>
<tr><td>South</td><td>800</td></tr></table>
<p>Chart: <img src="data:image/png;base64,)"
           + picture().toBase64() + R"(" width="60" height="40"></p>
</body></html>)";
}

// The fixtures LibreOffice makes are kept in the build folder, so the test
// processes (one per case) make them once; so are the profiles, which then
// start warm.
class DocumentLibreOffice : public testing::Test
{
protected:
    // Prepares what the cases share, once per process. The store's path, the cache folder and the
    // time limit are set before the early return for a complete store, because every case needs
    // them whether or not the fixtures are already there.
    static void SetUpTestSuite()
    {
        if (!test::installed({QStringLiteral("soffice")}))
            return; // each case's SetUp fails naming it
        const QByteArray html = fixtureHtml();
        // The first ten hex digits of the page's SHA-1 are part of the name, so fixtures made from
        // another version of the page are never picked up. TOVI_BUILD_DIR has to be set, as the
        // path starts with it.
        s_store = qEnvironmentVariable("TOVI_BUILD_DIR") + QStringLiteral("/test-fixtures/libreoffice-report-")
                  + QString::fromLatin1(QCryptographicHash::hash(html, QCryptographicHash::Sha1).toHex().left(10));
        // Child processes inherit this, so cached data lands in the store and not in the user's
        // own cache.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(s_store + QStringLiteral("/cache")));
        // The time limit is the runner's unit tests' business; a loaded machine may be slow.
        s_patience = new LibreOffice::Override(LibreOffice::executable(), patience);
        const QStringList formats{QStringLiteral("docx"), QStringLiteral("rtf"), QStringLiteral("doc")};
        // The store counts as complete only with all four files; if one is missing, all four are
        // made again.
        bool complete = QFileInfo(s_store + QStringLiteral("/report.odt")).isFile();
        for (const QString &format : formats)
            complete = complete && QFileInfo(s_store + QStringLiteral("/report.") + format).isFile();
        if (complete)
            return;
        QDir().mkpath(s_store);
        QFile page(s_store + QStringLiteral("/report.html"));
        if (page.open(QIODevice::WriteOnly))
            page.write(html);
        // Closing flushes the page to disk before LibreOffice, a separate process, opens it.
        page.close();
        // The ODT comes first because the other three are made from it and not from the page.
        const QString odt = make(page.fileName(), QStringLiteral("odt"));
        for (const QString &format : formats)
            make(odt, format);
    }
    // Runs before each case. A failed assertion here keeps the case's body from running, so a
    // missing tool is reported as a failure by name and not as a string of odd results.
    void SetUp() override
    {
        ASSERT_TRUE(test::installed({QStringLiteral("soffice")}));
        ASSERT_TRUE(test::installed({QStringLiteral("pdftotext"), QStringLiteral("pdfinfo")}));
    }

    // A LibreOffice-made copy of the report in a format, beside the HTML.
    static QString make(const QString &from, const QString &format)
    {
        // The separate profile keeps this run apart from a LibreOffice the user may have open.
        // soffice names its output after the input's base name, so report.html becomes report.odt.
        // The result of the run is not looked at here: a format that was not made is reported by
        // fixture().
        test::toolOutput(QStringLiteral("soffice"),
                         {QStringLiteral("-env:UserInstallation=file://") + s_store + QStringLiteral("/profile"),
                          QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                          format, QStringLiteral("--outdir"), s_store, from});
        return s_store + QStringLiteral("/report.") + format;
    }

    // A fresh copy of a fixture in the test's own folder.
    QString fixture(const QString &format)
    {
        // Each case converts a copy, so the store stays unchanged for other cases and the output
        // lands in the case's own folder, where its name can be predicted.
        const QString source = s_store + QStringLiteral("/report.") + format;
        EXPECT_TRUE(QFileInfo(source).isFile()) << "LibreOffice made no " << format.toStdString();
        const QString copy = dir.file(QStringLiteral("report.") + format);
        QFile::copy(source, copy);
        return copy;
    }

    // The dash sends the text to standard output. If the tool fails the text is empty, and the
    // checks for words in it then fail.
    static QString pdfText(const QString &pdf)
    {
        return collapsed(test::toolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).value_or(QString()));
    }

    // What LibreOffice reads in files we wrote, as collapsed HTML, in one run.
    QStringList readBack(const QStringList &files)
    {
        // A folder of its own keeps LibreOffice's pages apart from the files under test.
        const QString out = dir.file(QStringLiteral("back"));
        QDir().mkpath(out);
        test::toolOutput(
            QStringLiteral("soffice"),
            QStringList{QStringLiteral("-env:UserInstallation=file://") + s_store + QStringLiteral("/profile"),
                        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                        QStringLiteral("html"), QStringLiteral("--outdir"), out}
                + files);
        // The pages come in the order of the files. One that LibreOffice could not open gives an
        // empty string, so the list keeps its length and the checks on that page fail. Two files
        // with the same base name would share one page.
        QStringList pages;
        for (const QString &file : files)
            pages.append(
                collapsed(QString::fromUtf8(contents(out + u'/' + QFileInfo(file).completeBaseName() + u".html"))));
        return pages;
    }

    // Ends the longer time limit after the last case. If soffice was missing the pointer is still
    // null, and deleting null does nothing.
    static void TearDownTestSuite()
    {
        delete s_patience;
        s_patience = nullptr;
    }

    // Also used by the case that puts its own wrapper in place of soffice.
    static constexpr std::chrono::minutes patience{10};
    // Static, because the suite's setup runs before any test object exists; each case gets a new
    // object and with it a new folder.
    static inline QString s_store;
    static inline LibreOffice::Override *s_patience = nullptr;
    test::TempDir dir;
};

// A DOCX whose headings are numbered through a list, as LibreOffice and Word
// save outline numbering: on each heading paragraph (direct) or on the
// heading styles; a bulleted list beside them.
QByteArray numberedHeadingsDocx(bool direct)
{
    // Each part is an XML document of its own, so the prefix has to be declared on the root
    // element of each.
    const QByteArray w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    // Heading levels count from 1 and list levels from 0, so heading 2 gets ilvl 1. List 1 is the
    // decimal one. Without direct numbering the paragraph names only its style, and the number has
    // to be found there.
    const auto heading = [&](int level, const QByteArray &text) -> QByteArray {
        const QByteArray numbering = direct ? "<w:numPr><w:ilvl w:val=\"" + QByteArray::number(level - 1)
                                                  + "\"/><w:numId w:val=\"1\"/></w:numPr>"
                                            : QByteArray();
        return "<w:p><w:pPr><w:pStyle w:val=\"Heading" + QByteArray::number(level) + "\"/>" + numbering
               + "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    };
    const auto body = [](const QByteArray &text) -> QByteArray {
        return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    };
    // Bullets use list 2, so they do not move the headings' count on.
    const auto bullet = [](const QByteArray &text) -> QByteArray {
        return R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="2"/></w:numPr></w:pPr><w:r><w:t>)" + text
               + "</w:t></w:r></w:p>";
    };
    // The percent sign stands for the list level and is filled in for each style below. With
    // direct numbering this is empty and the styles carry no list at all.
    const QByteArray styleNumbering =
        direct ? QByteArray() : QByteArray(R"(<w:numPr><w:ilvl w:val="%"/><w:numId w:val="1"/></w:numPr>)");
    QByteArray styles =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles )" + w
        + R"(><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)";
    // The outline level is set in both variants, so the styles mark headings however these are
    // numbered. Sizes are in half points: 36 is 18 pt and 28 is 14 pt.
    for (int level : {1, 2}) {
        styles += R"(<w:style w:type="paragraph" w:styleId="Heading)" + QByteArray::number(level)
                  + R"("><w:name w:val="heading )" + QByteArray::number(level) + R"("/><w:pPr>)"
                  + QByteArray(styleNumbering).replace("%", QByteArray::number(level - 1)) + R"(<w:outlineLvl w:val=")"
                  + QByteArray::number(level - 1) + R"("/></w:pPr><w:rPr><w:b/><w:sz w:val=")"
                  + (level == 1 ? "36" : "28") + R"("/></w:rPr></w:style>)";
    }
    styles += "</w:styles>";
    // List 1 uses the decimal definition: "%1." gives "1." and "%1.%2." gives "1.1.", the outer
    // number before the inner. List 2 uses the bullet definition, whose character U+F0B7 is a
    // private-use one that means a bullet only in the Symbol font.
    const QByteArray numbering =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering )" + w
        + R"(><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl><w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1.%2."/></w:lvl></w:abstractNum>)"
          R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/><w:lvlText w:val="&#xF0B7;"/><w:rPr><w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/></w:rPr></w:lvl></w:abstractNum>)"
          R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num></w:numbering>)";
    // The order decides the numbers the test expects: the first heading is 1., the one under it
    // 1.1., and the next at the top level 2., with the bullets between them not counted.
    const QByteArray document = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )" + w
                                + "><w:body>" + heading(1, "Quarterly Field Report") + body("Body text.")
                                + heading(2, "Sites Visited") + bullet("Alpha site") + bullet("Beta site")
                                + heading(1, "Findings") + body("More text.") + "</w:body></w:document>";
    // Styles and numbering need entries of their own here, as the default for xml says only that a
    // part is XML and not what it holds.
    const QByteArray types =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/></Types>)";
    const QByteArray rels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
    // A reader finds the styles and the numbering through these relationships, not by their file
    // names. The targets are relative to the word folder.
    const QByteArray documentRels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/></Relationships>)";
    // The names have to match the content types, which write them with a leading slash, and the
    // relationships' targets.
    return ZipWriter::archive({{QStringLiteral("[Content_Types].xml"), types},
                               {QStringLiteral("_rels/.rels"), rels},
                               {QStringLiteral("word/_rels/document.xml.rels"), documentRels},
                               {QStringLiteral("word/document.xml"), document},
                               {QStringLiteral("word/styles.xml"), styles},
                               {QStringLiteral("word/numbering.xml"), numbering}});
}

// A DOCX of an Arabic bulleted list, right to left, as Word saves one.
QByteArray arabicListDocx(const QStringList &items)
{
    const QByteArray w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    QByteArray body;
    // Direction is set twice: bidi turns the paragraph and rtl the run. The text goes in
    // unescaped, so an item must not contain an ampersand or a less-than sign.
    for (const QString &item : items)
        body += R"(<w:p><w:pPr><w:bidi/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)"
                R"(<w:r><w:rPr><w:rtl/></w:rPr><w:t>)"
                + item.toUtf8() + "</w:t></w:r></w:p>";
    // The bullet here is the ordinary character U+2022, so no symbol font is involved. The indent
    // is on the right, where a right-to-left item starts; 720 twentieths of a point are 36 pt.
    const QByteArray numbering =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering )" + w
        + R"(><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/><w:lvlText w:val="•"/><w:pPr><w:ind w:right="720" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum>)"
          R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";
    const QByteArray document = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )" + w
                                + "><w:body>" + body + "</w:body></w:document>";
    const QByteArray types =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/></Types>)";
    const QByteArray rels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
    // Only the numbering is linked, since this document has no styles part.
    const QByteArray documentRels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/></Relationships>)";
    return ZipWriter::archive({{QStringLiteral("[Content_Types].xml"), types},
                               {QStringLiteral("_rels/.rels"), rels},
                               {QStringLiteral("word/_rels/document.xml.rels"), documentRels},
                               {QStringLiteral("word/document.xml"), document},
                               {QStringLiteral("word/numbering.xml"), numbering}});
}

// The paragraphs of a DOCX's document part, their runs' texts joined; list
// items start with "• ".
QStringList docxParagraphs(const QString &docx)
{
    // unzip -p prints the one part to standard output. If that fails the text is empty and so is
    // the list of paragraphs.
    const QString xml =
        test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), docx, QStringLiteral("word/document.xml")})
            .value_or(QString());
    QStringList out;
    // Matches paragraphs whose opening tag has no attributes and whose content has no line break,
    // as the dot stops at one. The lazy group ends at the nearest closing tag, so two paragraphs
    // are never taken as one.
    static const QRegularExpression paragraph(QStringLiteral("<w:p>(.*?)</w:p>"));
    static const QRegularExpression run(QStringLiteral("<w:t[^>]*>([^<]*)</w:t>"));
    for (const QRegularExpressionMatch &p : paragraph.globalMatch(xml)) {
        // Any list membership gives the bullet, whatever the list's own mark is.
        QString text = p.captured(1).contains(QStringLiteral("<w:numPr>")) ? QStringLiteral("• ") : QString();
        for (const QRegularExpressionMatch &r : run.globalMatch(p.captured(1)))
            text += r.captured(1);
        // Paragraphs without text are kept as empty strings, so a stray one makes a comparison of
        // the whole list fail.
        out.append(text);
    }
    return out;
}

// Words from different structures of the report: a heading, bold text, a bulleted item, a numbered
// item and two table cells. A route that drops one of these is noticed.
const QStringList reportWords{QStringLiteral("Quarterly report"), QStringLiteral("twelve"), QStringLiteral("apples"),
                              QStringLiteral("Second step"),      QStringLiteral("North"),  QStringLiteral("1200")};

} // namespace

TEST_F(DocumentLibreOffice, WordDocumentsBecomePdfPagesWithTheirPicture)
{
    for (const char *format : {"docx", "doc"}) {
        SCOPED_TRACE(format);
        const QString source = fixture(QString::fromLatin1(format));
        const QString pdf = DocumentConversion::convertBuiltIn(source, OutputFormat::pdf, {});
        EXPECT_EQ(pdf, dir.file(QStringLiteral("report.pdf")));
        const QString text = pdfText(pdf);
        for (const QString &word : reportWords)
            EXPECT_TRUE(text.contains(word)) << word.toStdString() << " in " << text.toStdString();
        // Checked here and not in SetUp, as no other case needs this tool.
        EXPECT_TRUE(test::installed({QStringLiteral("pdfimages")}));
        const QString images =
            test::toolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).value_or(QString());
        // The listing has a row for each picture with its kind in a column, so the word between
        // spaces counts pictures and passes over masks.
        EXPECT_GE(images.count(QStringLiteral(" image ")), 1) << images.toStdString();
        // Both sources are called report, so without this the second PDF would find the name taken
        // and be called "report 2.pdf".
        QFile::remove(pdf);
    }
}

TEST_F(DocumentLibreOffice, RichDocumentsBecomeMarkdownWithTheirStructure)
{
    for (const char *format : {"odt", "rtf"}) {
        SCOPED_TRACE(format);
        const QString source = fixture(QString::fromLatin1(format));
        const QString md =
            QString::fromUtf8(contents(DocumentConversion::convertBuiltIn(source, OutputFormat::md, {})));
        // The heading has to come first, so this also fails if the page's title or anything else
        // is put before it.
        EXPECT_TRUE(md.startsWith(QStringLiteral("# Quarterly report\n\n"))) << md.toStdString();
        EXPECT_TRUE(md.contains(QStringLiteral("**twelve**"))) << md.toStdString();
        EXPECT_TRUE(md.contains(QStringLiteral("*every*"))) << md.toStdString();
        EXPECT_TRUE(md.contains(QStringLiteral("\n## Regions\n"))) << md.toStdString();
        EXPECT_TRUE(md.contains(QStringLiteral("- apples\n- pears"))) << md.toStdString();
        // The numbers have to run on within one list; two lists of one item each would both start
        // at 1.
        EXPECT_TRUE(md.contains(QStringLiteral("1. First step\n2. Second step"))) << md.toStdString();
        // Table cells come out as paragraphs of their own.
        EXPECT_TRUE(md.contains(QRegularExpression(QStringLiteral("\n\nNorth *\n\n1200 *\n")))) << md.toStdString();
    }
}

TEST_F(DocumentLibreOffice, NumberedHeadingsStayHeadings)
{
    // The DOCX numbered on its paragraphs saved again by LibreOffice as RTF.
    const QString direct = dir.write(QStringLiteral("direct.docx"), numberedHeadingsDocx(true));
    // The RTF has the same base name as the DOCX, so a folder of its own keeps the outputs of the
    // two apart.
    const QString rtfFolder = dir.file(QStringLiteral("rtf"));
    QDir().mkpath(rtfFolder);
    test::toolOutput(QStringLiteral("soffice"),
                     {QStringLiteral("-env:UserInstallation=file://") + s_store + QStringLiteral("/profile"),
                      QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                      QStringLiteral("rtf"), QStringLiteral("--outdir"), rtfFolder, direct});
    const QString rtf = rtfFolder + QStringLiteral("/direct.rtf");
    // The control word \ls ties a paragraph to a list. Without it the RTF would have no numbered
    // headings of this kind, and the checks below would say nothing about them.
    ASSERT_TRUE(contents(rtf).contains("\\ls")) << "LibreOffice made no RTF with lists";
    const QString styled = dir.write(QStringLiteral("styled.docx"), numberedHeadingsDocx(false));
    // One document in three forms: numbered on its paragraphs, numbered through its styles, and as
    // LibreOffice's RTF. The expectations are the same for each: the number becomes part of the
    // heading's text and the heading does not turn into a list item.
    for (const QString &source : {direct, styled, rtf}) {
        SCOPED_TRACE(QFileInfo(source).fileName().toStdString());
        const QString md =
            QString::fromUtf8(contents(DocumentConversion::convertBuiltIn(source, OutputFormat::md, {})));
        EXPECT_TRUE(md.startsWith(QStringLiteral("# 1. Quarterly Field Report\n"))) << md.toStdString();
        EXPECT_TRUE(md.contains(QStringLiteral("\n## 1.1. Sites Visited\n"))) << md.toStdString();
        EXPECT_TRUE(md.contains(QStringLiteral("\n# 2. Findings\n"))) << md.toStdString();
        EXPECT_TRUE(md.contains(QStringLiteral("- Alpha site\n- Beta site"))) << md.toStdString();

        const QString html =
            collapsed(QString::fromUtf8(contents(DocumentConversion::convertBuiltIn(source, OutputFormat::html, {}))));
        // Attributes on the tag and one space before the number are allowed; the number itself
        // must be inside the heading.
        EXPECT_TRUE(html.contains(QRegularExpression(QStringLiteral("<h1[^>]*> ?1\\. Quarterly Field Report</h1>"))))
            << html.toStdString();
        EXPECT_TRUE(html.contains(QRegularExpression(QStringLiteral("<h2[^>]*> ?1\\.1\\. Sites Visited</h2>"))))
            << html.toStdString();
        // A heading straight inside a list item would mean that its numbering had been read as an
        // ordinary list.
        EXPECT_FALSE(html.contains(QRegularExpression(QStringLiteral("<li>\\s*<h[1-6]")))) << html.toStdString();
        EXPECT_TRUE(html.contains(QRegularExpression(QStringLiteral("<ul>\\s*<li>")))) << "the bullets stay a list";

        const QString text =
            QString::fromUtf8(contents(DocumentConversion::convertBuiltIn(source, OutputFormat::txt, {})));
        // Whole lines are compared, so a heading that is indented or run together with other text
        // does not pass.
        const QStringList lines = text.split(u'\n');
        EXPECT_TRUE(lines.contains(QStringLiteral("1. Quarterly Field Report"))) << text.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("1.1. Sites Visited"))) << text.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("2. Findings"))) << text.toStdString();
    }
}

TEST_F(DocumentLibreOffice, ArabicListsOfAPdfStayItemsInReadingOrder)
{
    // LibreOffice draws lam and alef as one ligature glyph ("لا", and "لأ" in
    // "الأول"), which the PDF maps to the two letters; "ال" and "قال" are two
    // glyphs apart. Each bullet stays an item of its own, as in a left-to-right
    // list.
    ASSERT_TRUE(test::installed({QStringLiteral("unzip")}));
    // The first two items have lam and alef both as one glyph and as letters apart, which tells
    // whether words stay whole and in order.
    const QStringList items{QStringLiteral("البند الأول"), QStringLiteral("قال المعلم"), QStringLiteral("لا شيء")};
    const QString source = dir.write(QStringLiteral("list.docx"), arabicListDocx(items));
    const QString pdf = DocumentConversion::convertBuiltIn(source, OutputFormat::pdf, {});
    ASSERT_TRUE(QFileInfo(pdf).isFile());
    const QStringList written =
        PDFConversion::convert(pdf, OutputFormat::docx, std::nullopt, QStringLiteral("Page"), std::nullopt, {}, {});
    // Has to stop here on failure, as first() must not be called on an empty list.
    ASSERT_EQ(written.size(), 1);
    QStringList expected;
    for (const QString &item : items)
        expected.append(QStringLiteral("• ") + item);
    // Comparing the whole list also catches a space put inside a word, items joined or swapped,
    // and extra empty paragraphs.
    EXPECT_EQ(docxParagraphs(written.first()), expected);
}

TEST_F(DocumentLibreOffice, LibreOfficeWritesTheOtherTargetsItself)
{
    const QString doc = fixture(QStringLiteral("doc"));
    const QByteArray text = contents(DocumentConversion::convertBuiltIn(doc, OutputFormat::txt, {}));
    // The text is plain UTF-8 without a byte-order mark.
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    for (const QString &word : reportWords)
        EXPECT_TRUE(QString::fromUtf8(text).contains(word)) << word.toStdString();

    const QString html = QString::fromUtf8(
        contents(DocumentConversion::convertBuiltIn(fixture(QStringLiteral("odt")), OutputFormat::html, {})));
    EXPECT_TRUE(html.contains(QStringLiteral("<table"))) << html.left(500).toStdString();
    // A picture written to a file beside the page would be lost when the page is moved.
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"data:image/png;base64,"))) << "the picture stays in the page";

    const QString docx = DocumentConversion::convertBuiltIn(fixture(QStringLiteral("rtf")), OutputFormat::docx, {});
    const auto listing = test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-l"), docx});
    // Has to hold before the listing is used below.
    ASSERT_TRUE(listing.has_value());
    EXPECT_TRUE(listing->contains(QStringLiteral("word/document.xml")));
    // The picture from the RTF is stored as a file of its own inside the DOCX.
    EXPECT_TRUE(listing->contains(QStringLiteral("word/media/")));

    const QByteArray rtf =
        contents(DocumentConversion::convertBuiltIn(fixture(QStringLiteral("docx")), OutputFormat::rtf, {}));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    EXPECT_TRUE(rtf.contains("Quarterly report"));
    // Bullets are text, not private-use characters of a symbol font.
    EXPECT_TRUE(rtf.contains("\\u8226")) << rtf.toStdString();
    // RTF writes characters as decimal numbers. The symbol font's bullet U+F0B7 is 61623 and falls
    // within the pattern, while the ordinary bullet U+2022 is the 8226 looked for above.
    EXPECT_FALSE(QString::fromLatin1(rtf).contains(QRegularExpression(QStringLiteral("\\\\u61[4-6]\\d\\d"))));
}

TEST_F(DocumentLibreOffice, WhatWeWriteOpensInLibreOffice)
{
    const QString page = dir.write(QStringLiteral("page.html"), fixtureHtml());
    // Different base names: LibreOffice names its HTML after each.
    const QString docx = DocumentConversion::convertBuiltIn(page, OutputFormat::docx, {});
    const QString rtf = DocumentConversion::convertBuiltIn(page, OutputFormat::rtf, {});
    const QString docxCopy = dir.file(QStringLiteral("page-docx.docx"));
    const QString rtfCopy = dir.file(QStringLiteral("page-rtf.rtf"));
    // Both outputs are called page, so they are renamed before they go to LibreOffice in one run.
    QFile::rename(docx, docxCopy);
    QFile::rename(rtf, rtfCopy);
    const QStringList pages = readBack({docxCopy, rtfCopy});
    for (const QString &html : pages) {
        for (const QString &word : reportWords)
            EXPECT_TRUE(html.contains(word)) << word.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("<ul")) && html.contains(QStringLiteral("<ol"))) << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("<table"))) << html.toStdString();
        // The table has three rows of two cells, and headings may come back as either kind of
        // cell. The space or bracket after the letter keeps other tags, such as thead, from being
        // counted.
        EXPECT_GE(html.count(QRegularExpression(QStringLiteral("<t[dh][ >]"))), 6);
        EXPECT_TRUE(html.contains(QStringLiteral("<img"))) << html.toStdString();
    }
}

TEST_F(DocumentLibreOffice, AFailedPdfExportFallsBackToTheImportAndLetterPages)
{
    // A LibreOffice whose PDF export fails while its HTML export works.
    const QString wrapper = dir.write(QStringLiteral("bin/soffice"),
                                      "#!/bin/bash\nfor a in \"$@\"; do case $a in pdf*) echo 'export failed' >&2; "
                                      "exit 1;; esac; done\nexec "
                                          + QFile::encodeName(LibreOffice::executable()) + " \"$@\"\n");
    // The script has to be executable to be started in place of soffice. It refuses any run with
    // an argument that starts with pdf, which is how the export format is named, and hands every
    // other run on to the real program. That program's path went into the script before the
    // override below, so the script does not call itself.
    QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A local object, so the wrapper is in place for this case only. It keeps the long time limit.
    LibreOffice::Override tool(wrapper, patience);
    const QString pdf = DocumentConversion::convertBuiltIn(fixture(QStringLiteral("docx")), OutputFormat::pdf, {});
    EXPECT_EQ(pdf, dir.file(QStringLiteral("report.pdf")));
    const QString info = test::toolOutput(QStringLiteral("pdfinfo"), {pdf}).value_or(QString());
    // 612 by 792 points are 8.5 by 11 inches at 72 points to the inch, the Letter size.
    EXPECT_TRUE(info.contains(QStringLiteral("612 x 792 pts"))) << info.toStdString();
    const QString text = pdfText(pdf);
    for (const QString &word : reportWords)
        EXPECT_TRUE(text.contains(word)) << word.toStdString();
    // The failed export and the import that took its place leave no half-made or temporary files
    // beside the source.
    EXPECT_EQ(dir.entries(),
              (QStringList{QStringLiteral("bin"), QStringLiteral("report.docx"), QStringLiteral("report.pdf")}));
}
