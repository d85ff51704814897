/*
 * Checks how a file is sorted into a kind: by its leading bytes alone, by its extension alone, and
 * then by path against real files, folders, links and FIFOs. The sniffer tests pin which bytes
 * give which content type, and the later ones pin when a path's name decides and when its content
 * is consulted. Tests that touch the disk each make their own TempDir, so they share no state and
 * need no order. The tables describe one input a row, and a trace names the failing row.
 */
#include "Foundation/FileKind.h"
#include "Foundation/ContentType.h"
#include "Foundation/FileSniffer.h"
#include "support/BinaryFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Takes ints because a braced list of char would reject values such as 0xFF as narrowing where
// char is signed. The cast keeps the low eight bits, so 0x89 becomes the single byte 89.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A literal with its embedded zero bytes.
template <size_t N> QByteArray bin(const char (&text)[N])
{
    // N counts the terminating zero the compiler adds, hence N - 1: "OggS\0" has N = 6 and gives 5
    // bytes. Converting the literal directly would stop at its first zero, leaving only the 5
    // bytes "RIFF\x10" of the WEBP header.
    return QByteArray(text, N - 1);
}

// Flattens the optional to text so that a mismatch prints readable names. "(nothing)" has no
// slash, so it cannot be mistaken for a content type.
std::string sniffed(const QByteArray &header)
{
    const std::optional<ContentType> type = FileSniffer::type(header);
    return type ? type->name().toStdString() : "(nothing)";
}

} // namespace

TEST(FileSniffer, LeadingBytesInRuleOrder)
{
    struct Case
    {
        QByteArray header;
        const char *type; // nullptr: nothing
    };
    // Several rows share their first bytes and differ later. RIFF and FORM are decided by the tag
    // at offset 8, so WAVE is audio and WAVX is nothing. For ftyp the brand at offset 8 decides,
    // and an unlisted brand gives video/mp4. A BM header needs bytes 6 to 9 to be zero, and the
    // near miss has a 1 at offset 7. The size prefix and "ftyp" are separate literals because the
    // f would otherwise be read as another hex digit of \x18; their length is explicit because
    // they begin with zeros.
    const Case cases[] = {
        {bytes({0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg"},
        {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A}), "image/png"},
        {"GIF89a", "image/gif"},
        {"%PDF-1.7", "application/pdf"},
        {bytes({'I', 'I', 0x2A, 0x00}), "image/tiff"},
        {bytes({'M', 'M', 0x00, 0x2A}), "image/tiff"},
        {bytes({'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0}), "image/bmp"},
        {bin("RIFF\x10\0\0\0WEBPVP8 "), "image/webp"},
        {bin("RIFF\x10\0\0\0WAVEfmt "), "audio/x-wav"},
        {bin("FORM\0\0\0\0AIFF"), "audio/x-aiff"},
        {bin("FORM\0\0\0\0AIFC"), "audio/x-aiff"},
        {"ID3\x04", "audio/mpeg"},
        {bytes({0xFF, 0xFB, 0x90}), "audio/mpeg"},
        {"fLaC", "audio/flac"},
        {bin("OggS\0"), "audio/*"},
        {bytes({0x1A, 0x45, 0xDF, 0xA3}), "video/*"},
        {bin("RIFF\0\0\0\0AVI LIST"), "video/x-msvideo"},
        {bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}), "video/*"},
        {"FLV\x01", "video/*"},
        {"PK\x03\x04", "application/zip"},
        {bytes({0x1F, 0x8B, 0x08}), "application/gzip"},
        {QByteArray("\0\0\0\x18"
                    "ftypheic",
                    12),
         "image/heif"},
        {QByteArray("\0\0\0\x18"
                    "ftypmif1",
                    12),
         "image/heif"},
        {QByteArray("\0\0\0\x18"
                    "ftypavif",
                    12),
         "image/avif"},
        {QByteArray("\0\0\0\x18"
                    "ftypM4A ",
                    12),
         "audio/mp4"},
        {QByteArray("\0\0\0\x18"
                    "ftypM4B ",
                    12),
         "audio/mp4"},
        {QByteArray("\0\0\0\x14"
                    "ftypqt  ",
                    12),
         "video/quicktime"},
        {QByteArray("\0\0\0\x18"
                    "ftypisom",
                    12),
         "video/mp4"},
        {QByteArray("\0\0\0\x18"
                    "ftypHEIC",
                    12),
         "video/mp4"}, // brands are case-sensitive
        {QByteArray("\0\0\0\x18"
                    "ftyp\xFF\xFE\xFD\xFC",
                    12),
         "video/mp4"},
        // Near misses.
        {QByteArray("\0\0\0\x18"
                    "ftypheic",
                    11),
         nullptr}, // fewer than 12 bytes
        {bytes({'B', 'M', 1, 2, 3, 4, 0, 1, 0, 0}), nullptr},
        {bin("RIFF\0\0\0\0WAVX"), nullptr},
        {"RIFF", nullptr},
        {bytes({0xFF, 0xD8}), nullptr},
        {"", nullptr},
        {"hello, world", nullptr},
    };
    for (const Case &c : cases) {
        // Headers hold zeros and unprintable bytes, so the trace shows them in hex.
        SCOPED_TRACE(c.header.toHex().toStdString());
        // The null type is replaced before the comparison, since comparing a std::string with a
        // null char pointer is undefined.
        EXPECT_EQ(sniffed(c.header), c.type ? c.type : "(nothing)");
    }
}

TEST(FileSniffer, ReadsFilesAndRefusesWhatIsNotARegularFile)
{
    TempDir dir;
    // The name has no extension, and the file is 4 + 4096 = 4100 bytes long, so the answer has to
    // come from the start of a longer file.
    const QString png = dir.write("scan", bytes({0x89, 'P', 'N', 'G'}) + QByteArray(4096, 'x'));
    EXPECT_EQ(FileSniffer::type(png), ContentType::named("image/png"));
    EXPECT_EQ(FileSniffer::type(dir.file("missing")), std::nullopt);
    EXPECT_EQ(FileSniffer::type(dir.path()), std::nullopt);
    // A FIFO without a writer would block a plain open; it is simply not read.
    const QString fifo = dir.file("pipe");
    // This must stop the test on failure: without the FIFO the path would be missing, and the next
    // check would pass for the wrong reason.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(FileSniffer::type(fifo), std::nullopt);
}

// An extension is what follows the last dot of the last path component, with its case kept. A name
// that only starts with a dot has none, a dot in a parent folder does not count, and a trailing
// slash is ignored so that folders such as Report.pages have one too.
TEST(FileKind, NamesAndExtensions)
{
    EXPECT_EQ(FileKinds::name(FileKind::image), "image");
    EXPECT_EQ(FileKinds::name(FileKind::other), "other");
    EXPECT_EQ(FileKinds::pathExtension("/a/archive.tar.gz"), "gz");
    EXPECT_EQ(FileKinds::pathExtension("/a/Photo.JPG"), "JPG");
    EXPECT_EQ(FileKinds::pathExtension("/a/.hidden"), "");
    EXPECT_EQ(FileKinds::pathExtension("/a/notes"), "");
    EXPECT_EQ(FileKinds::pathExtension("/a/v1.2/notes"), "");
    EXPECT_EQ(FileKinds::pathExtension("/a/Report.pages/"), "pages");
}

TEST(FileKind, ContentTypesOfTheDatabaseAndOurTable)
{
    // No file is involved here, only extension to content type to kind. That differs from asking
    // about a path: epub is "other" in this table, while FilesOnDisk expects an ebook for
    // book.epub. Likewise ts is plainly video here, but on disk its content can overrule that. The
    // JPG and WAVE rows show that case does not matter.
    struct Case
    {
        const char *extension;
        FileKind kind;
    };
    const Case cases[] = {
        {"jpg", FileKind::image},         {"JPG", FileKind::image},     {"svg", FileKind::image},
        {"pdf", FileKind::pdf},           {"docx", FileKind::document}, {"odt", FileKind::document},
        {"doc", FileKind::document},      {"rtf", FileKind::document},  {"txt", FileKind::document},
        {"md", FileKind::document},       {"html", FileKind::document}, {"c", FileKind::document},
        {"json", FileKind::other},        {"xml", FileKind::other},     {"xlsm", FileKind::spreadsheet},
        {"ppsx", FileKind::presentation}, {"mp4", FileKind::video},     {"mov", FileKind::video},
        {"ts", FileKind::video},          {"mp3", FileKind::audio},     {"caf", FileKind::audio},
        {"wav", FileKind::audio},         {"wave", FileKind::audio},    {"WAVE", FileKind::audio},
        {"zip", FileKind::archive},       {"gz", FileKind::archive},    {"tgz", FileKind::archive},
        {"7z", FileKind::archive},        {"rar", FileKind::archive},   {"zst", FileKind::archive},
        {"bz2", FileKind::archive},       {"xz", FileKind::archive},    {"jar", FileKind::other},
        {"epub", FileKind::other},        {"bin", FileKind::other},     {"xyz123", FileKind::other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        const std::optional<ContentType> type = ContentType::forExtension(QString::fromLatin1(c.extension));
        // Even an unknown extension such as xyz123 has to yield a type, and the optional is
        // dereferenced below, so an empty one ends the test here.
        ASSERT_TRUE(type);
        EXPECT_EQ(FileKinds::kind(*type), c.kind) << type->name().toStdString();
    }
    // The empty extension is the one input in this test that yields no type at all.
    EXPECT_EQ(ContentType::forExtension(""), std::nullopt);
    // An extension the database does not know is not "generic data", so it is never sniffed.
    EXPECT_NE(*ContentType::forExtension("xyz123"), ContentType::data());
    EXPECT_EQ(FileKinds::kind(ContentType::data()), FileKind::other);
    EXPECT_EQ(FileKinds::kind(ContentType::genericAudio()), FileKind::audio);
}

TEST(FileKind, FilesOnDisk)
{
    TempDir dir;
    // Only the start resembles a PNG; the rest is 100 zero bytes. It is reused under three names
    // to show that the name decides whether content is looked at.
    const QByteArray png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + QByteArray(100, '\0');
    const QByteArray text = "export const answer: number = 42;\n";

    // Five folders. Four carry a document extension and are expected to take their kind from it,
    // although they are directories; Holiday has none and stays a folder.
    QDir(dir.path()).mkpath("Holiday");
    QDir(dir.path()).mkpath("Report.pages/QuickLook");
    QDir(dir.path()).mkpath("Notes.rtfd");
    QDir(dir.path()).mkpath("Budget.numbers");
    QDir(dir.path()).mkpath("Talk.key");
    dir.write("song.flac", "fLaC" + QByteArray(60, '\0'));
    // The target is relative, so it is resolved against the folder holding the link. The link's
    // own name has no extension, so the audio kind expected for it has to come from song.flac.
    ASSERT_EQ(::symlink("song.flac", QFile::encodeName(dir.file("latest")).constData()), 0);
    ASSERT_EQ(::symlink("Holiday", QFile::encodeName(dir.file("trip")).constData()), 0);

    struct Case
    {
        QString name;
        // Missing and empty are different cases: an engaged but empty QByteArray creates a file of
        // zero bytes. empty.ts is expected to be "other", while gone.ts, which is never created,
        // is video.
        std::optional<QByteArray> content; // nullopt: leave as is (missing or made above)
        FileKind kind;
    };
    // Rows with a known extension mostly carry content that does not match or is cut short, such
    // as text in Photo.JPG, to show that the extension wins. The exception is ts, where content is
    // checked: one or three transport packets mean video, source text or no bytes mean "other".
    // Names without an extension are sniffed, so the same kind of zip data is an archive as
    // "bundle" but a document as Letter.docx.
    const QList<Case> cases = {
        {"Photo.JPG", QByteArray("not really a picture"), FileKind::image},
        {"clip.mkv", std::nullopt, FileKind::video},   // missing: from the table
        {"report.png", std::nullopt, FileKind::image}, // missing: from the extension
        {"memo.wave", std::nullopt, FileKind::audio},  // the other spelling of WAV
        {"empty.wave", QByteArray(), FileKind::audio},
        {"notes", std::nullopt, FileKind::other}, // missing, no extension
        {"movie.ts", transportStream(3), FileKind::video},
        {"one-packet.ts", transportStream(1), FileKind::video},
        {"index.ts", text, FileKind::other}, // TypeScript source
        {"empty.ts", QByteArray(), FileKind::other},
        {"gone.ts", std::nullopt, FileKind::video}, // cannot be read: trusted
        {"scan", png, FileKind::image},             // no extension: sniffed
        {"data.bin", png, FileKind::other},         // known type: not sniffed
        {"thing.xyz123", png, FileKind::other},     // unknown extension: not sniffed
        {"README", QByteArray("Read me\n"), FileKind::other},
        {"clip", fileType("isom") + box("free", {}), FileKind::video},
        {"voice", fileType("M4A "), FileKind::audio},
        {"paper", QByteArray("%PDF-1.4\n"), FileKind::pdf},
        {"bundle", zipArchive({{"a.txt", "a"}}), FileKind::archive},
        {"archive.tar.gz", bytes({0x1F, 0x8B, 0x08, 0}), FileKind::archive},
        {"Letter.docx", zipArchive({{"word/document.xml", "<w/>"}}), FileKind::document},
        {"Letter.odt", zipArchive({{"mimetype", "application/vnd.oasis.opendocument.text"}}), FileKind::document},
        {"photo.jpeg", bytes({0xFF, 0xD8, 0xFF}), FileKind::image},
        {"data.csv", QByteArray("a,b\n1,2\n"), FileKind::spreadsheet},
        {"subs.SRT", QByteArray("1\n"), FileKind::subtitle},
        {"book.epub", zipArchive({{"mimetype", "application/epub+zip"}}), FileKind::ebook},
        {"deck.pptx", QByteArray("PK"), FileKind::presentation},
        {"song.ogg", QByteArray("OggS"), FileKind::audio},
        {"notes.txt", QByteArray("hello"), FileKind::document},
        {"Holiday", std::nullopt, FileKind::folder},
        {"trip", std::nullopt, FileKind::folder},
        {"Report.pages", std::nullopt, FileKind::document},
        {"Notes.rtfd", std::nullopt, FileKind::document},
        {"Budget.numbers", std::nullopt, FileKind::spreadsheet},
        {"Talk.key", std::nullopt, FileKind::presentation},
        {"latest", std::nullopt, FileKind::audio},
    };
    for (const Case &c : cases) {
        // Tests whether content is present, not whether it is empty. Writing the other rows would
        // create the files meant to be missing, or collide with the folders and links made above.
        if (c.content)
            dir.write(c.name, *c.content);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Compares names instead of enum values so that a failure prints words.
        EXPECT_EQ(FileKinds::name(FileKinds::of(dir.file(c.name))).toStdString(),
                  FileKinds::name(c.kind).toStdString());
    }
}

TEST(FileKind, SpecialFilesAreNeverRead)
{
    TempDir dir;
    // The two names cover both routes to reading: one has no extension and would be sniffed, the
    // other has the extension whose content is normally checked. If either were opened for a plain
    // read, this test would hang instead of failing.
    for (const char *name : {"pipe", "pipe.ts"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(name)).constData(), 0600), 0);
    // Opening either for a plain read would block until a writer appears.
    EXPECT_EQ(FileKinds::of(dir.file("pipe")), FileKind::other);
    // Content that cannot be read leaves the extension's answer standing, as for gone.ts above.
    EXPECT_EQ(FileKinds::of(dir.file("pipe.ts")), FileKind::video);
}

TEST(FileKind, Targets)
{
    TempDir dir;
    const QString file = dir.write("real.png", "x");
    QDir(dir.path()).mkpath("folder");
    // Link and target differ in extension, so the reported path shows which of the two was taken.
    ASSERT_EQ(::symlink("real.png", QFile::encodeName(dir.file("link.jpg")).constData()), 0);
    ASSERT_EQ(::symlink("folder", QFile::encodeName(dir.file("linked")).constData()), 0);
    // The temporary folder may itself lie behind a link, so a followed path is compared with the
    // canonical one.
    const QString canonical = QFileInfo(file).canonicalFilePath();

    const FileTarget plain = FileTarget::of(file);
    // A path that is not a link comes back as it was given, not in canonical form.
    EXPECT_EQ(plain.path, file);
    EXPECT_TRUE(plain.exists && plain.isRegular && !plain.isDirectory);

    const FileTarget link = FileTarget::of(dir.file("link.jpg"));
    EXPECT_EQ(link.path, canonical);
    EXPECT_TRUE(link.exists && link.isRegular);

    // A link in a parent folder changes neither the name nor what is read.
    const FileTarget throughFolder = FileTarget::of(dir.file("linked"));
    EXPECT_TRUE(throughFolder.isDirectory);
    dir.write("folder/song.flac", "fLaC");
    // Here the link is a parent folder and the file itself is real, so the kind comes from the
    // name song.flac as usual.
    EXPECT_EQ(FileKinds::of(dir.file("linked/song.flac")), FileKind::audio);

    const FileTarget missing = FileTarget::of(dir.file("missing.png"));
    EXPECT_FALSE(missing.exists);
    // With nothing to resolve, the path is kept, so a caller can still use its name and extension.
    EXPECT_EQ(missing.path, dir.file("missing.png"));

    // Unclean and relative paths are resolved in full.
    EXPECT_EQ(FileTarget::of(dir.path() + "/folder/../real.png").path, canonical);
    // A null path is valid input: it gives a target that does not exist and the kind "other".
    EXPECT_FALSE(FileTarget::of(QString()).exists);
    EXPECT_EQ(FileKinds::of(QString()), FileKind::other);
}

TEST(FileKind, ResolvedPaths)
{
    TempDir dir;
    const QString target = dir.write("real.png", "x");
    ASSERT_EQ(::symlink("real.png", QFile::encodeName(dir.file("link.jpg")).constData()), 0);
    EXPECT_EQ(FileKinds::resolvedPath(dir.file("link.jpg")), QFileInfo(target).canonicalFilePath());
    // The folder x does not exist, so the ".." has to be removed from the text of the path and not
    // looked up on disk.
    EXPECT_EQ(FileKinds::resolvedPath(dir.path() + "/x/../missing.png"), dir.path() + "/missing.png");
}
