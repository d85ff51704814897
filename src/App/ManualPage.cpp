// Writes the manual page from its template, with the formats section taken
// from the route table, so that the page lists what the program converts:
//   tovi_manual_page TEMPLATE OUTPUT VERSION DATE
#include "Convert/Route.h"
#include "Foundation/FileTool.h"
#include "Foundation/OutputFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

namespace {

using namespace tovi;

// The kinds of sources the page names, each asked of the routes by a file name
// of that kind (the file need not exist: the kind comes from the extension).
struct SourceRow
{
    const char *heading;
    const char *sample;
};

constexpr SourceRow sourceRows[] = {
    {"Pictures (PNG, JPEG, WebP, HEIC, AVIF, TIFF, BMP, GIF, SVG and others)", "png"},
    {"PDF documents", "pdf"},
    {"Text documents (DOCX, DOC, ODT, RTF, TXT, Markdown, HTML)", "docx"},
    {"Spreadsheets in CSV, TSV or XLSX", "xlsx"},
    {"Audio (MP3, AAC, M4A, WAV, AIFF, FLAC, Ogg, Opus and others)", "mp3"},
    {"Video (MP4, MOV, MKV, WebM, AVI, MPEG transport streams and others)", "mp4"},
    {"Subtitles (SRT, WebVTT)", "srt"},
    {"Archives (zip, tar, tar.gz and others)", "zip"},
    {"Any file or folder", "bin"},
};

// What each target is, in a few words. A switch without a default: a new
// format does not build until the page names it.
const char *description(OutputFormat format)
{
    switch (format) {
    case OutputFormat::png:
        return "PNG picture";
    case OutputFormat::jpg:
        return "JPEG picture";
    case OutputFormat::webp:
        return "WebP picture";
    case OutputFormat::heic:
        return "HEIC picture (HEVC in HEIF)";
    case OutputFormat::tiff:
        return "TIFF picture";
    case OutputFormat::avif:
        return "AVIF picture";
    case OutputFormat::bmp:
        return "BMP picture";
    case OutputFormat::gif:
        return "Animated GIF";
    case OutputFormat::pdf:
        return "PDF document";
    case OutputFormat::docx:
        return "Word document (Office Open XML)";
    case OutputFormat::txt:
        return "Plain text";
    case OutputFormat::rtf:
        return "Rich Text Format document";
    case OutputFormat::html:
        return "HTML page";
    case OutputFormat::md:
        return "Markdown text";
    case OutputFormat::xlsx:
        return "Excel workbook (Office Open XML)";
    case OutputFormat::csv:
        return "Comma-separated values";
    case OutputFormat::tsv:
        return "Tab-separated values";
    case OutputFormat::mp4:
        return "MPEG-4 video";
    case OutputFormat::mov:
        return "QuickTime video";
    case OutputFormat::m4a:
        return "MPEG-4 audio";
    case OutputFormat::wav:
        return "WAV audio";
    case OutputFormat::aiff:
        return "AIFF audio";
    case OutputFormat::flac:
        return "FLAC audio";
    case OutputFormat::srt:
        return "SubRip subtitles";
    case OutputFormat::vtt:
        return "WebVTT subtitles";
    case OutputFormat::zip:
        return "Zip archive";
    case OutputFormat::tar:
        return "Tar archive";
    case OutputFormat::tgz:
        return "Tar archive compressed with gzip";
    case OutputFormat::extract:
        return "Unpacks an archive into a folder beside it";
    }
    return "";
}

// What each tool does, as the tools command names it. A switch without a
// default, as above.
const char *description(FileTool tool)
{
    switch (tool) {
    case FileTool::compress:
        return "Makes pictures smaller, to a quality or a file size";
    case FileTool::metadata:
        return "Shows a picture's metadata and removes what identifies it";
    case FileTool::crop:
        return "Crops pictures, freely or to an aspect ratio";
    case FileTool::resize:
        return "Resizes pictures";
    case FileTool::removeBackground:
        return "Removes the background behind a picture's subject, on this computer";
    case FileTool::ocr:
        return "Recognises the text of pictures and PDFs";
    case FileTool::combinePDF:
        return "Combines pictures and PDFs into one PDF";
    case FileTool::organizePages:
        return "Reorders, turns and deletes the pages of a PDF";
    case FileTool::splitPDF:
        return "Splits a PDF into several";
    case FileTool::compressPDF:
        return "Makes PDFs smaller";
    case FileTool::trim:
        return "Trims a video or a sound";
    case FileTool::compressVideo:
        return "Makes videos smaller";
    case FileTool::mute:
        return "Removes the sound of videos";
    }
    return "";
}

// Roff text: a leading full stop or apostrophe would start a request, a
// backslash an escape, and a hyphen is a minus sign to groff.
QString roff(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\e"));
    escaped.replace(u'-', QStringLiteral("\\-"));
    if (escaped.startsWith(u'.') || escaped.startsWith(u'\''))
        escaped.prepend(QStringLiteral("\\&"));
    return escaped;
}

// What the routes offer a file of that name: every format a route offers, then
// the archives, which take any source.
QList<OutputFormat> offered(const QString &path)
{
    const SourceFacts facts = SourceFacts::of(path);
    QList<OutputFormat> formats;
    for (const Route *route : Routes::table()) {
        if (const std::optional<Offer> offer = route->offers(facts)) {
            for (OutputFormat format : offer->formats) {
                if (!formats.contains(format) && Routes::find(facts, format) == route)
                    formats.append(format);
            }
        }
    }
    for (OutputFormat format : {OutputFormat::zip, OutputFormat::tar, OutputFormat::tgz}) {
        if (!formats.contains(format) && Routes::find(facts, format))
            formats.append(format);
    }
    return formats;
}

// The FORMATS section's body, or an empty text when some format of the program
// is offered for none of the rows (the page would hide it).
QString formatsSection(const QString &sampleFolder)
{
    QString text;
    QSet<OutputFormat> covered;
    text += QStringLiteral(".SS Targets\n");
    for (OutputFormat format : Formats::all()) {
        const QString extension = Formats::fileExtension(format);
        text += QStringLiteral(".TP\n.B ") + roff(Formats::rawValue(format)) + u'\n';
        text += roff(QString::fromUtf8(description(format)));
        text += extension.isEmpty()
                    ? QStringLiteral(".\n")
                    : QStringLiteral(", written as \\fI.") + roff(extension) + QStringLiteral("\\fR.\n");
    }
    text += QStringLiteral(".SS Sources\n");
    for (const SourceRow &row : sourceRows) {
        const QList<OutputFormat> formats = offered(sampleFolder + QStringLiteral("/sample.") + row.sample);
        QStringList names;
        for (OutputFormat format : formats) {
            names.append(QStringLiteral("\\fB") + roff(Formats::rawValue(format)) + QStringLiteral("\\fR"));
            covered.insert(format);
        }
        text += QStringLiteral(".TP\n") + roff(QString::fromUtf8(row.heading)) + u'\n'
                + names.join(QStringLiteral(", ")) + u'\n';
    }
    for (OutputFormat format : Formats::all()) {
        if (!covered.contains(format)) {
            std::fprintf(stderr, "tovi_manual_page: no source row offers %s\n", qPrintable(Formats::rawValue(format)));
            return {};
        }
    }
    return text;
}

// The TOOLS section's body: every tool by the name the tools command prints.
QString toolsSection()
{
    QString text;
    for (FileTool tool : FileTools::all()) {
        text += QStringLiteral(".TP\n.B ") + roff(FileTools::caseName(tool)) + u'\n';
        text += roff(QString::fromUtf8(description(tool))) + QStringLiteral(".\n");
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s TEMPLATE OUTPUT VERSION DATE\n", argv[0]);
        return 2;
    }
    QFile input(QFile::decodeName(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tovi_manual_page: cannot read %s\n", argv[1]);
        return 1;
    }
    QString page = QString::fromUtf8(input.readAll());
    // A folder that does not exist: the routes judge the samples by name alone.
    const QString formats = formatsSection(QDir::tempPath() + QStringLiteral("/tovi-manual-page-samples-none"));
    if (formats.isEmpty())
        return 1;
    page.replace(QStringLiteral("@FORMATS@\n"), formats);
    page.replace(QStringLiteral("@TOOLS@\n"), toolsSection());
    page.replace(QStringLiteral("@VERSION@"), QString::fromUtf8(argv[3]));
    page.replace(QStringLiteral("@DATE@"), QString::fromUtf8(argv[4]));

    const QString outputPath = QFile::decodeName(argv[2]);
    QDir().mkpath(QFileInfo(outputPath).absolutePath());
    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(page.toUtf8()) < 0) {
        std::fprintf(stderr, "tovi_manual_page: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
