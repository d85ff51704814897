// Where a Markdown conversion spends its time, for bench/markdown-bench.sh: parse and each
// writer timed one after the other in process (whole conversions are tovi_markdown_bench's).
//   tovi_markdown_writers_bench stages FILE

#include "Convert/Markdown/MarkdownDocx.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/Markdown/MarkdownRichText.h"
#include "Convert/RtfWriter.h"
#include "Convert/TextDecoding.h"
#include "Foundation/ZipWriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdio>
#include <cstring>

using namespace tovi;

// Runs the stages in a fixed order because they feed each other: the parsed document goes to both
// the DOCX and the rich text writer, the DOCX parts go to the zip, and the rich text goes to the
// RTF writer.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // rich text lays out with fonts
    if (argc == 3 && std::strcmp(argv[1], "stages") == 0) {
        QFile in(QString::fromLocal8Bit(argv[2]));
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        QElapsedTimer t;
        // Started after the file is opened but before it is read, so the first figure includes
        // reading. Later stages restart the timer and stand alone.
        t.start();
        // Text that cannot be decoded becomes an empty string, and the stages then run on that.
        const QString text = TextDecoding::decode(in.readAll()).value_or(QString());
        const MarkdownDocument document = MarkdownParser::parse(text);
        const double parsed = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const auto parts = MarkdownDocx(std::nullopt).parts(document, QStringLiteral("bench"));
        const double docx = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        // Filling the entry list counts towards the zip time.
        std::vector<ZipWriter::Entry> entries;
        for (const auto &part : parts)
            entries.push_back({part.path, part.bytes});
        const qsizetype zipped = ZipWriter::archive(entries).size();
        const double zip = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const auto rich = MarkdownRichText(std::nullopt).render(document);
        const double richText = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        // Covers only the writing. The way from parsed document to RTF is this figure plus the
        // rich text one.
        const QByteArray rtf = RtfWriter::write(*rich);
        const double rtfTime = double(t.nsecsElapsed()) / 1e6;
        // Summed after the last reading, so it costs no stage any time. This is the size before
        // zipping, to set against the archive's.
        qsizetype docxBytes = 0;
        for (const auto &part : parts)
            docxBytes += part.bytes.size();
        std::printf(
            "decode+parse %.1f ms, docx parts %.1f ms (%lld bytes), zip %.1f ms (%lld bytes), rich text %.1f ms, "
            "rtf %.1f ms (%lld bytes)\n",
            parsed, docx, (long long)docxBytes, zip, (long long)zipped, richText, rtfTime, (long long)rtf.size());
        return 0;
    }
    std::fprintf(stderr, "usage: %s stages FILE\n", argv[0]);
    return 2;
}
