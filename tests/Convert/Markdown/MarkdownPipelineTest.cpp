#include "Convert/Markdown/MarkdownPipeline.h"

#include "Convert/Markdown/MarkdownConversion.h"
#include "Convert/Markdown/MarkdownDocx.h"
#include "Convert/Markdown/MarkdownHTML.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/PackageZip.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <thread>

using namespace tovi;

namespace {

struct Recorder final : MarkdownParser::Listener
{
    std::optional<QString> heard;
    bool begun = false;
    std::vector<MarkdownBlock> blocks; // copies: a block lives only while it is written
    std::thread::id thread;
    size_t throwAt = size_t(-1);
    std::stop_source *stopAt = nullptr; // asked to stop once a block is taken

    void title(const std::optional<QString> &t) override
    {
        begun = true;
        heard = t;
        thread = std::this_thread::get_id();
    }
    void block(const MarkdownBlock &b) override
    {
        if (blocks.size() == throwAt)
            throw std::runtime_error("writer failed");
        blocks.push_back(b);
        if (stopAt)
            stopAt->request_stop();
    }
};

} // namespace

TEST(MarkdownPipeline, WriterGetsTheTitleThenEveryBlockOnItsOwnThreadAndNothingIsKept)
{
    QString text = QStringLiteral("% The title\n\n");
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("Paragraph %1 with a note.[^n]\n\n").arg(i);
    text += QStringLiteral("[^n]: The note.\n");
    const MarkdownDocument whole = MarkdownParser::parse(text);
    Recorder recorder;
    const MarkdownDocument document = MarkdownPipeline::parse(text, recorder);
    // The blocks went to the writer and were let go: the document keeps its title and notes.
    EXPECT_TRUE(document.blocks.empty());
    EXPECT_EQ(document.title, whole.title);
    EXPECT_EQ(document.footnotes, whole.footnotes);
    EXPECT_EQ(recorder.heard, whole.title);
    EXPECT_EQ(recorder.blocks, whole.blocks);
    EXPECT_NE(recorder.thread, std::this_thread::get_id());

    // An empty text still begins the writer.
    Recorder empty;
    EXPECT_TRUE(MarkdownPipeline::parse(QString(), empty).blocks.empty());
    EXPECT_TRUE(empty.begun);
}

// A sink owns the blocks it is handed: the parser keeps none of them, in any order of
// definitions (references and notes defined after their use still resolve).
TEST(MarkdownParser, SinkTakesTheBlocksAndTheParserKeepsNone)
{
    struct Taker final : MarkdownParser::Sink
    {
        std::optional<QString> heard;
        MarkdownBlocks taken;
        void title(const std::optional<QString> &t) override { heard = t; }
        void take(MarkdownBlock b) override { taken.push_back(std::move(b)); }
    };
    const QString cases[] = {
        QString(),
        QStringLiteral("% Title\n\n# One {#one}\n\n[link][later] and a note[^n].\n\n> quote\n\n"
                       "[later]: https://example.com\n[^n]: The note.\n"),
        QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\nTable: caption\n\n- x\n- y\n"),
        // Long enough for the text to shrink behind its lines while they are split.
        QStringLiteral("\uFEFF# Start\r\n\r\n")
            + QStringLiteral("\tcode\twith tabs\r\n\r\n- item *%1*\r\n\r\n").repeated(40000)
            + QStringLiteral("End\n\n"),
    };
    for (const QString &text : cases) {
        const MarkdownDocument whole = MarkdownParser::parse(text);
        Taker taker;
        const MarkdownDocument document = MarkdownParser::parse(QString(text), taker);
        EXPECT_TRUE(document.blocks.empty()) << text.left(60).toStdString();
        EXPECT_EQ(document.footnotes, whole.footnotes) << text.left(60).toStdString();
        EXPECT_EQ(taker.heard, whole.title) << text.left(60).toStdString();
        EXPECT_EQ(taker.taken, whole.blocks) << text.left(60).toStdString();
    }
}

TEST(MarkdownPipeline, WritersFailureReachesTheCaller)
{
    Recorder failing;
    failing.throwAt = 40;
    QString text;
    for (int i = 0; i < 100; ++i)
        text += QStringLiteral("Block %1\n\n").arg(i);
    EXPECT_THROW(MarkdownPipeline::parse(text, failing), std::runtime_error);
    EXPECT_EQ(failing.blocks.size(), 40u);
}

// A stop asked for while a document is parsed is heard before the next block, both by the
// parser alone and by the parser with a writer beside it: neither runs to the end.
TEST(MarkdownPipeline, StopIsHeardBetweenBlocks)
{
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += QStringLiteral("Block %1 with *some* text.\n\n").arg(i);

    std::stop_source alone;
    Recorder listener;
    listener.stopAt = &alone;
    EXPECT_THROW(MarkdownParser::parse(text, listener, alone.get_token()), Cancelled);
    EXPECT_EQ(listener.blocks.size(), 1u);

    std::stop_source beside;
    Recorder writer;
    writer.stopAt = &beside;
    EXPECT_THROW(MarkdownPipeline::parse(text, writer, beside.get_token()), Cancelled);
    EXPECT_EQ(writer.blocks.size(), 1u);

    // A stop asked for before the parse begins stops it before the first line.
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(MarkdownParser::parse(text, before.get_token()), Cancelled);
}

TEST(MarkdownPipeline, PageWrittenBesideTheParserIsThePage)
{
    test::TempDir dir;
    const char *const cases[] = {
        "",
        "% Only a title\n",
        "% Title\n\nOne paragraph.",
        "# Heading\n\n- a\n- b\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\nText[^1] and ^[inline].\n\n[^1]: Note.\n",
        "<!-- nothing but a comment -->\n",
        "One block\n",
        "One block with a note[^1]\n\n[^1]: Note.\n",
        "<!-- a comment -->\n\n[^1]: A note nobody calls.\n",
    };
    // Pages long enough to be written in pieces while they grow, notes after them.
    QByteArray long1, long2;
    for (int i = 0; i < 4000; ++i) {
        long1 += "## Part " + QByteArray::number(i) + "\n\nText with *emphasis* and a note.[^"
                 + QByteArray::number(i % 3) + "]\n\n";
        long2 += "Line " + QByteArray::number(i) + " of one long paragraph\n";
    }
    long1 += "[^0]: Zero.\n[^1]: One.\n[^2]: Two.\n";
    const QByteArray longer[] = {long1, long2};
    std::vector<const char *> all(std::begin(cases), std::end(cases));
    for (const QByteArray &markdown : longer)
        all.push_back(markdown.constData());
    int n = 0;
    for (const char *markdown : all) {
        const QString source = dir.write(QStringLiteral("doc%1.md").arg(++n), markdown);
        const QString written =
            MarkdownConversion::convert(source, OutputFormat::html, dir.file(QStringLiteral("doc%1.html").arg(n)));
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(),
                  MarkdownHTML::page(MarkdownParser::parse(QString::fromUtf8(markdown)), QStringLiteral("doc%1").arg(n))
                      .toUtf8())
            << QByteArray(markdown).left(80).toStdString();
    }
}

TEST(MarkdownPipeline, PackageWrittenBesideTheParserHoldsTheParts)
{
    test::TempDir dir;
    QString markdown = QStringLiteral("% Report\n\n");
    for (int i = 0; i < 2000; ++i)
        markdown +=
            QStringLiteral("## Part %1\n\nText with **bold**, a [link](https://example.com/%1) and a note.[^n]\n\n")
                .arg(i);
    markdown += QStringLiteral("[^n]: The note.\n");
    const QString source = dir.write(QStringLiteral("report.md"), markdown.toUtf8());
    const QString written =
        MarkdownConversion::convert(source, OutputFormat::docx, dir.file(QStringLiteral("report.docx")));
    for (const MarkdownDocx::Part &part :
         MarkdownDocx(dir.path()).parts(MarkdownParser::parse(markdown), QStringLiteral("report"))) {
        const auto entry = PackageZip::readEntry(part.path, written);
        ASSERT_TRUE(entry.has_value()) << part.path.toStdString();
        EXPECT_EQ(*entry, part.bytes) << part.path.toStdString();
    }
}
