// Markdown printed to PDF: what the pages show (quote bars, headings kept with what follows
// them, pictures stored once) and how printing stops.
#include "Convert/Markdown/MarkdownConversion.h"
#include "Convert/TextPDF.h"

#include "Convert/DocumentTools.h"
#include "support/TempDir.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <array>
#include <memory>
#include <thread>
#include <vector>

using namespace tovi;
using tovi::test::installed;
using tovi::test::toolOutput;

namespace {

class MarkdownPdfTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installed({QStringLiteral("pdftotext"), QStringLiteral("pdftoppm"), QStringLiteral("pdfimages")}));
    }

    QString pdfOf(const QString &name, const QByteArray &markdown)
    {
        const QString source = dir.write(name + QStringLiteral(".md"), markdown);
        return MarkdownConversion::convert(source, OutputFormat::pdf, dir.file(name + QStringLiteral(".pdf")));
    }

    // The text of each page.
    QStringList pages(const QString &pdf)
    {
        QStringList out =
            toolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).value_or(QString()).split(u'\f');
        if (!out.isEmpty() && out.back().trimmed().isEmpty())
            out.removeLast();
        return out;
    }

    // Page 1 at 72 dpi: one pixel a point.
    QImage firstPage(const QString &pdf)
    {
        const QString prefix = dir.file(QStringLiteral("page"));
        toolOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                                QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                                QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, prefix});
        return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
    }

    // The rows of `pdfimages -list`, one per stored picture, page number first.
    QStringList imageRows(const QString &pdf)
    {
        return toolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
            .value_or(QString())
            .split(u'\n', Qt::SkipEmptyParts)
            .mid(2);
    }

    test::TempDir dir;
};

// A picture of that many points (72 dpi).
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    return image;
}

// Filler that takes exactly `count` lines of text, one paragraph each.
QByteArray filler(int count)
{
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += "Filler line " + QByteArray::number(i) + ".\n\n";
    return out;
}

} // namespace

TEST_F(MarkdownPdfTest, DeepQuotesDrawTheirBars)
{
    // Twenty quotes deep: bars every 15 points from the left margin (54), each 3 wide.
    const QImage page = firstPage(pdfOf(QStringLiteral("deep"), ">>>>>>>>>>>>>>>>>>>> deep\n"));
    ASSERT_FALSE(page.isNull());
    int row = -1;
    for (int y = 54; y < 120 && row < 0; ++y)
        if (qGray(page.pixel(54 + 1, y)) < 240)
            row = y + 3;
    ASSERT_GE(row, 0) << "no bar at the left margin";
    for (int level = 0; level < 20; ++level) {
        const int x = 54 + 15 * level;
        EXPECT_LT(qGray(page.pixel(x + 1, row)), 240) << "bar " << level;
        EXPECT_GT(qGray(page.pixel(x + 8, row)), 250) << "gap after bar " << level;
    }
    EXPECT_TRUE(pages(dir.file(QStringLiteral("deep.pdf"))).join(QString()).contains(QStringLiteral("deep")));
}

TEST_F(MarkdownPdfTest, HeadingsStayWithTheBlockAfterThem)
{
    // A tall picture after a heading: wherever the filler above ends, the heading is on the
    // page of the picture, never stranded at the foot of the page before; also far into a
    // long document, printed in many stretches.
    ASSERT_TRUE(picture(120, 240).save(dir.file(QStringLiteral("tall.png")), "PNG"));
    std::vector<int> fillers;
    for (int lines = 20; lines <= 38; lines += 2)
        fillers.push_back(lines);
    for (int lines = 900; lines < 930; lines += 2) // a page's worth of ends, some 30 pages in
        fillers.push_back(lines);
    for (const int lines : fillers) {
        const QString pdf =
            pdfOf(QStringLiteral("h%1").arg(lines), filler(lines) + "## Stranded heading\n\n![](tall.png)\n\nAfter.\n");
        const QStringList text = pages(pdf);
        qsizetype heading = -1;
        for (qsizetype i = 0; i < text.size() && heading < 0; ++i)
            if (text[i].contains(QStringLiteral("Stranded heading")))
                heading = i + 1;
        const QStringList images = imageRows(pdf);
        ASSERT_EQ(images.size(), 1) << lines;
        EXPECT_EQ(heading, images.front().section(u' ', 0, 0, QString::SectionSkipEmpty).toInt())
            << lines << " lines of filler";
    }
}

TEST_F(MarkdownPdfTest, APictureIsStoredOnceWhereverThePageEnds)
{
    ASSERT_TRUE(picture(120, 200).save(dir.file(QStringLiteral("tall.png")), "PNG"));
    for (int lines = 24; lines <= 40; ++lines) {
        const QString pdf = pdfOf(QStringLiteral("p%1").arg(lines), filler(lines) + "![](tall.png)\n\nAfter.\n");
        const QStringList rows = imageRows(pdf);
        EXPECT_EQ(rows.size(), 1) << lines << " lines of filler:\n" << rows.join(u'\n').toStdString();
    }
}

TEST_F(MarkdownPdfTest, TableColumnsAreSizedByTheirContent)
{
    // A matrix of thirteen columns: header words in code, cells of check marks. No header word
    // is broken inside while the columns of marks sit half empty.
    const QStringList names{QStringLiteral("generateKey"), QStringLiteral("exportKey"),  QStringLiteral("importKey"),
                            QStringLiteral("encrypt"),     QStringLiteral("decrypt"),    QStringLiteral("wrapKey"),
                            QStringLiteral("unwrapKey"),   QStringLiteral("deriveBits"), QStringLiteral("deriveKey"),
                            QStringLiteral("sign"),        QStringLiteral("verify"),     QStringLiteral("digest")};
    QString markdown = QStringLiteral("| Algorithm |");
    for (const QString &name : names)
        markdown += QStringLiteral(" `%1` |").arg(name);
    markdown += QStringLiteral("\n|---|") + QStringLiteral("---|").repeated(names.size()) + u'\n';
    for (const char *algorithm : {"RSASSA-PKCS1-v1_5", "RSA-OAEP", "ECDSA", "AES-GCM"}) {
        markdown += QStringLiteral("| `'%1'` |").arg(QString::fromLatin1(algorithm));
        for (qsizetype i = 0; i < names.size(); ++i)
            markdown += i % 3 == 0 ? QStringLiteral(" ✔ |") : QStringLiteral("   |");
        markdown += u'\n';
    }
    const QStringList text = pages(pdfOf(QStringLiteral("matrix"), markdown.toUtf8()));
    ASSERT_EQ(text.size(), 1);
    const QStringList words = text.front().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &name : names)
        EXPECT_TRUE(words.contains(name)) << name.toStdString() << " is broken:\n" << text.front().toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("'RSASSA-PKCS1-v1_5'"))) << text.front().toStdString();
}

TEST(RichTextPager, StopIsHeardWhileLayingOut)
{
    // A long document: the stop comes once the partial file exists, long before Qt could have
    // laid everything out; the last paragraph must never be reached. (The document lives on
    // the printing thread, as in a conversion.)
    test::TempDir dir;
    std::stop_source stop;
    bool cancelled = false;
    int lastLines = -1;
    std::thread printer([&] {
        QTextDocument document;
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        const QString words =
            QStringLiteral("Some words that fill a line of text and wrap onto the next line. ").repeated(3);
        for (int i = 0; i < 20000; ++i) {
            cursor.insertText(words + QString::number(i));
            cursor.insertBlock();
        }
        cursor.insertText(QStringLiteral("the end"));
        cursor.endEditBlock();
        try {
            DocumentConversion::printPDF(document, dir.file(QStringLiteral("long.pdf")), stop.get_token());
        } catch (const Cancelled &) {
            cancelled = true;
        }
        lastLines = document.lastBlock().layout()->lineCount();
    });
    while (dir.entries().isEmpty())
        std::this_thread::yield();
    stop.request_stop();
    printer.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(lastLines, 0) << "the layout went on to the end";
    EXPECT_TRUE(dir.entries().isEmpty()) << dir.entries().join(u' ').toStdString();
}

namespace {

// A document of `paragraphs` numbered paragraphs, each a few lines long.
std::unique_ptr<QTextDocument> numbered(int document, int paragraphs)
{
    auto out = std::make_unique<QTextDocument>();
    QTextCursor cursor(out.get());
    cursor.beginEditBlock();
    for (int i = 0; i < paragraphs; ++i) {
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(QStringLiteral("Document %1 paragraph %2. ").arg(document).arg(i)
                          + QStringLiteral("Words that fill the line and wrap onto the next one. ").repeated(3));
    }
    cursor.endEditBlock();
    return out;
}

QString textOf(const QString &pdf)
{
    return toolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).value_or(QString());
}

} // namespace

// Documents handed over are drawn on the pager's thread while the next is laid out: the pages
// are those of the same documents printed one at a time, in order, each document deleted on
// the thread that made it.
TEST(RichTextPager, HandedOverDocumentsPrintAsOneAtATime)
{
    ASSERT_TRUE(installed({QStringLiteral("pdftotext")}));
    test::TempDir dir;
    const int count = 6;
    // Lengths that end mid-page, on a full page and on a single line.
    const std::array<int, count> lengths{30, 1, 57, 12, 40, 3};
    {
        DocumentConversion::RichTextPager pager(dir.file(QStringLiteral("one.pdf")));
        for (int i = 0; i < count; ++i) {
            const auto document = numbered(i, lengths[std::size_t(i)]);
            pager.print(*document);
        }
        pager.finish();
    }
    QList<QThread *> deletedOn;
    {
        DocumentConversion::RichTextPager pager(dir.file(QStringLiteral("ahead.pdf")));
        for (int i = 0; i < count; ++i) {
            auto document = numbered(i, lengths[std::size_t(i)]);
            QObject::connect(document.get(), &QObject::destroyed,
                             [&deletedOn] { deletedOn.append(QThread::currentThread()); });
            pager.print(std::move(document));
        }
        pager.finish();
    }
    const QString one = textOf(dir.file(QStringLiteral("one.pdf")));
    EXPECT_TRUE(one.contains(QStringLiteral("Document 5 paragraph 2.")));
    EXPECT_EQ(textOf(dir.file(QStringLiteral("ahead.pdf"))), one);
    EXPECT_EQ(deletedOn, QList<QThread *>(count, QThread::currentThread()));
}

// A stop while documents wait to be drawn ends the pager at once: finish() throws, the
// documents still waiting are deleted on their own thread, and no file is left.
TEST(RichTextPager, StopWhileDrawingLeavesNothing)
{
    test::TempDir dir;
    std::stop_source stop;
    int made = 0;
    QList<QThread *> deletedOn;
    bool cancelled = false;
    {
        DocumentConversion::RichTextPager pager(dir.file(QStringLiteral("stopped.pdf")), stop.get_token());
        try {
            for (int i = 0; i < 4; ++i) {
                auto document = numbered(i, 400);
                ++made;
                QObject::connect(document.get(), &QObject::destroyed,
                                 [&deletedOn] { deletedOn.append(QThread::currentThread()); });
                pager.print(std::move(document));
                if (i == 2)
                    stop.request_stop();
            }
            pager.finish();
        } catch (const Cancelled &) {
            cancelled = true;
        }
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(deletedOn, QList<QThread *>(made, QThread::currentThread()));
    EXPECT_TRUE(dir.entries().isEmpty()) << dir.entries().join(u' ').toStdString();
}

// A paragraph far longer than a stretch is printed in pieces: every word once and in order,
// and no line ends short where one piece gives way to the next.
TEST_F(MarkdownPdfTest, AVeryLongParagraphReadsOnWithoutBreaks)
{
    const int count = 9000; // some 60,000 characters: several pieces
    QByteArray markdown;
    for (int i = 1; i <= count; ++i)
        markdown += "w" + QByteArray::number(i) + (i % 7 == 0 ? "\n" : " ");
    const QString pdf = pdfOf(QStringLiteral("long"), markdown);

    // Lines drawn at a page's edge are also stored, clipped, on the page before: count each
    // word at its first sight.
    const QStringList words =
        pages(pdf).join(u' ').split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    int expected = 1;
    for (const QString &word : words) {
        const int number = word.mid(1).toInt();
        if (number >= expected) {
            ASSERT_EQ(number, expected) << "a word is missing or out of order";
            ++expected;
        }
    }
    EXPECT_EQ(expected, count + 1);

    const QString boxes =
        toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), pdf, QStringLiteral("-")})
            .value_or(QString());
    const QRegularExpression line(QStringLiteral("<line xMin=\"[\\d.]+\" yMin=\"[\\d.]+\" xMax=\"([\\d.]+)\""));
    QList<double> ends;
    for (auto it = line.globalMatch(boxes); it.hasNext();)
        ends.append(it.next().captured(1).toDouble());
    ASSERT_GT(ends.size(), 200);
    ends.removeLast(); // the paragraph's own last line
    for (qsizetype i = 0; i < ends.size(); ++i)
        EXPECT_GT(ends[i], 54 + 504 - 45) << "line " << i << " ends short";
}

// A code block, list or table of many pages goes on from stretch to stretch without a seam:
// every line once and in order, and each full page holds as many lines as any other.
TEST_F(MarkdownPdfTest, LongBlocksReadOnAcrossStretches)
{
    struct Shape
    {
        const char *name;
        QByteArray (*line)(int i);
        QByteArray prefix;
    };
    const Shape shapes[] = {
        {"code", [](int i) -> QByteArray { return "code line " + QByteArray::number(i) + "\n"; }, "```\n"},
        {"list", [](int i) -> QByteArray { return QByteArray::number(i) + ". item " + QByteArray::number(i) + "\n"; },
         ""},
        {"table", [](int i) -> QByteArray { return "| cell " + QByteArray::number(i) + " | x |\n"; },
         "| a | b |\n|---|---|\n"},
    };
    const int count = 2500; // over 30,000 characters: several stretches
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        QByteArray markdown = shape.prefix;
        for (int i = 1; i <= count; ++i)
            markdown += shape.line(i);
        if (shape.prefix.startsWith("```"))
            markdown += "```\n";
        const QStringList pageTexts = pages(pdfOf(QString::fromLatin1(shape.name), markdown));
        ASSERT_GT(pageTexts.size(), 3);
        const QRegularExpression entry(QStringLiteral("(?:line|item|cell) (\\d+)"));
        int expected = 1;
        QList<int> perPage;
        for (const QString &page : pageTexts) {
            int onPage = 0;
            for (auto it = entry.globalMatch(page); it.hasNext();) {
                const int number = it.next().captured(1).toInt();
                // Lines at a page's edge are also stored, clipped, on the page before.
                if (number < expected)
                    continue;
                ASSERT_EQ(number, expected) << "an entry is missing or out of order";
                ++expected;
                ++onPage;
            }
            perPage.append(onPage);
        }
        EXPECT_EQ(expected, count + 1);
        // Every page but the first and last is full: a seam between stretches would leave a gap.
        const QList<int> full = perPage.mid(1, perPage.size() - 2);
        const auto [least, most] = std::minmax_element(full.begin(), full.end());
        EXPECT_LE(*most - *least, 1) << perPage.size() << " pages";
    }
}
