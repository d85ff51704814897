// tovi_zip_bench generate FILE MEGABYTES   WordprocessingML-like text
// tovi_zip_bench zip OUT FILE…             the files (by their names) deflated
//                                         into OUT through ZipWriter
// TOVI_ZIP_THREADS and TOVI_ZIP_CHUNK_KIB override the writer's defaults.
#include "Foundation/ZipWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <random>

using namespace tovi;

namespace {

// Paragraphs of runs, some bold or italic, and now and then a table, the
// words drawn from a small vocabulary as a long document repeats itself.
int generate(const QString &path, qint64 megabytes)
{
    // The fixed seed and plain remainders make the same text for the same size on every run, so
    // timings and archive sizes can be compared. The library's distributions may differ between
    // implementations.
    std::mt19937 random(42);
    const char *words[] = {"the ",      "conversion ", "of ",   "a ",        "document ", "keeps ",   "its ",
                           "headings ", "lists ",      "and ",  "tables ",   "while ",    "every ",   "paragraph ",
                           "Markdown ", "text ",       "with ", "footnote ", "links ",    "pictures "};
    const qint64 size = megabytes << 20;
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
                     "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    // The spare 4096 bytes take the closing tags and the last table or paragraph, which may run
    // past the size, so the buffer need not grow.
    xml.reserve(size + 4096);
    const auto sentence = [&] {
        QByteArray text;
        // From 4 to 17 words; the count is drawn once, before the loop.
        for (int i = 0, n = 4 + int(random() % 14); i < n; ++i)
            text += words[random() % std::size(words)];
        return text;
    };
    int row = 0;
    // The size is tested between blocks, so no element is cut and the result ends a little above
    // the size asked for.
    while (xml.size() < size) {
        // About one block in 25 is a table of four rows and three columns.
        if (random() % 25 == 0) {
            xml += "<w:tbl><w:tblPr><w:tblStyle w:val=\"Table\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
            for (int r = 0; r < 4; ++r) {
                xml += "<w:tr>";
                // The number runs on through the document and is not reset: the first table holds
                // 1 to 12, the second starts at 13. It keeps the cells from being mere repeats.
                for (int c = 0; c < 3; ++c)
                    xml += "<w:tc><w:p><w:r><w:t>" + QByteArray::number(++row) + ' ' + sentence()
                           + "</w:t></w:r></w:p></w:tc>";
                xml += "</w:tr>";
            }
            xml += "</w:tbl>";
            continue;
        }
        xml += random() % 6 == 0 ? "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr>"
                                 : "<w:p><w:pPr><w:pStyle w:val=\"BodyText\"/></w:pPr>";
        for (int run = 0, runs = 1 + int(random() % 5); run < runs; ++run) {
            // 0 is bold, 1 italic and 2 to 4 plain, so about three runs in five carry no
            // properties.
            const unsigned style = random() % 5;
            xml += style == 0 ? "<w:r><w:rPr><w:b/></w:rPr>" : style == 1 ? "<w:r><w:rPr><w:i/></w:rPr>" : "<w:r>";
            xml += "<w:t xml:space=\"preserve\">" + sentence() + "</w:t></w:r>";
        }
        xml += "</w:p>\n";
    }
    xml += "</w:body></w:document>\n";
    QFile file(path);
    // A short write counts as a failure, just as a file that cannot be opened does.
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size() ? 0 : 1;
}

int zip(const QString &out, const QStringList &files)
{
    std::vector<ZipWriter::Entry> entries;
    for (const QString &path : files) {
        QFile file(path);
        // An unreadable input ends the command before OUT is opened, so an archive already there
        // is left as it was.
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        // The directory is dropped, so a/x.xml and b/x.xml would both become entries named x.xml.
        // Each file is held in memory whole until the archive is built.
        entries.push_back({QFileInfo(path).fileName(), file.readAll(), ZipWriter::Method::Deflated});
    }
    ZipWriter::Options options;
    // An unset or unparsable variable gives 0 here, which is passed on as it is. The chunk size is
    // replaced only by a positive value: 256 KiB becomes 262144 bytes.
    options.threads = qEnvironmentVariableIntValue("TOVI_ZIP_THREADS");
    if (const int kib = qEnvironmentVariableIntValue("TOVI_ZIP_CHUNK_KIB"); kib > 0)
        options.chunkBytes = qsizetype(kib) << 10;
    const QByteArray archive = ZipWriter::archive(entries, {}, options);
    QFile file(out);
    return file.open(QIODevice::WriteOnly) && file.write(archive) == archive.size() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The arguments are decoded by hand because no QCoreApplication is created here.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Generating takes exactly two operands; zipping needs OUT and at least one file. Other forms
    // print the usage and return 2, while a failed read or write returns 1.
    if (arguments.size() == 3 && arguments[0] == QLatin1String("generate"))
        return generate(arguments[1], arguments[2].toLongLong());
    if (arguments.size() >= 3 && arguments[0] == QLatin1String("zip"))
        return zip(arguments[1], arguments.mid(2));
    std::fprintf(stderr, "usage: tovi_zip_bench generate FILE MEGABYTES | zip OUT FILE...\n");
    return 2;
}
