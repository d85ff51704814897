/*
 * Answers questions about an output format from one static table with a row per format. The enum's
 * integer value is the row index, so names, extensions and labels are plain array reads, while
 * fromRawValue() goes the other way by walking all() and comparing names. The audio and archive
 * tests look at the enum values alone and need no table.
 */
#include "Foundation/OutputFormat.h"

namespace tovi::Formats {

namespace {

// The spellings in `sources` must be lower case: matchesExtension() lowers only the text it is
// given.
struct Row
{
    const char *raw;
    const char *extension;
    const char *label;
    std::initializer_list<const char *> sources;
};

const Row &row(OutputFormat format)
{
    // Rows stand in the order of the enum. A row out of place gives two formats each other's
    // names, and a missing one leaves a zero-filled row with null strings at the end.
    static const Row rows[count] = {
        {"png", "png", "PNG", {"png"}},
        {"jpg", "jpg", "JPG", {"jpg", "jpeg", "jpe"}},
        {"webp", "webp", "WEBP", {"webp"}},
        {"heic", "heic", "HEIC", {"heic", "heif"}},
        {"tiff", "tiff", "TIFF", {"tif", "tiff"}},
        {"avif", "avif", "AVIF", {"avif"}},
        {"bmp", "bmp", "BMP", {"bmp"}},
        {"gif", "gif", "GIF", {"gif"}},
        {"pdf", "pdf", "PDF", {"pdf"}},
        {"docx", "docx", "DOCX", {"docx"}},
        {"txt", "txt", "TXT", {"txt", "text"}},
        {"rtf", "rtf", "RTF", {"rtf"}},
        {"html", "html", "HTML", {"html", "htm"}},
        {"md", "md", "MD", {"md", "markdown"}},
        {"xlsx", "xlsx", "XLSX", {"xlsx"}},
        {"csv", "csv", "CSV", {"csv"}},
        {"tsv", "tsv", "TSV", {"tsv"}},
        {"mp4", "mp4", "MP4", {"mp4"}},
        {"mov", "mov", "MOV", {"mov"}},
        {"m4a", "m4a", "M4A", {"m4a"}},
        {"wav", "wav", "WAV", {"wav", "wave"}},
        {"aiff", "aiff", "AIFF", {"aif", "aiff"}},
        {"flac", "flac", "FLAC", {"flac"}},
        {"srt", "srt", "SRT", {"srt"}},
        {"vtt", "vtt", "VTT", {"vtt"}},
        {"zip", "zip", "ZIP", {"zip"}},
        {"tar", "tar", "TAR", {"tar"}},
        {"tgz", "tar.gz", "TAR.GZ", {"tgz"}},
        {"extract", "", "UNZIP", {"extract"}},
    };
    return rows[static_cast<int>(format)];
}

} // namespace

const std::array<OutputFormat, count> &all()
{
    static const std::array<OutputFormat, count> formats = [] {
        std::array<OutputFormat, count> list{};
        for (int i = 0; i < count; ++i)
            list[i] = static_cast<OutputFormat>(i);
        return list;
    }();
    return formats;
}

QString rawValue(OutputFormat format)
{
    return QString::fromLatin1(row(format).raw);
}

// Case matters and source spellings do not count: "jpg" is found, "JPG" and "jpeg" give nullopt.
std::optional<OutputFormat> fromRawValue(const QString &raw)
{
    for (OutputFormat format : all()) {
        if (raw == QLatin1String(row(format).raw))
            return format;
    }
    return std::nullopt;
}

QString fileExtension(OutputFormat format)
{
    return QString::fromLatin1(row(format).extension);
}

QString label(OutputFormat format)
{
    return QString::fromLatin1(row(format).label);
}

bool isAudioOnly(OutputFormat format)
{
    return format == OutputFormat::m4a || format == OutputFormat::wav || format == OutputFormat::aiff
           || format == OutputFormat::flac;
}

bool isArchive(OutputFormat format)
{
    return format == OutputFormat::zip || format == OutputFormat::tar || format == OutputFormat::tgz;
}

// For jpg, "JPEG" is lowered to "jpeg" and found among jpg, jpeg and jpe.
bool matchesExtension(OutputFormat format, const QString &extension)
{
    const QString lower = extension.toLower();
    for (const char *source : row(format).sources) {
        if (lower == QLatin1String(source))
            return true;
    }
    return false;
}

} // namespace tovi::Formats
