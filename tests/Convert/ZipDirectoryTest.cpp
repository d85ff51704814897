/*
 * Checks how a ZIP archive's table of contents is read, and which preview image or PDF is chosen
 * from the names in it. Archives are built in memory, often damaged at a known byte offset, then
 * written to a temporary folder for lookups by path or cut up and passed straight to the parsing
 * functions. A file without an acceptable end record gives no value, while a damaged directory
 * gives the names read before the damage. The last test builds directory records by hand to
 * control their offsets and extra fields.
 */
#include "Convert/ZipDirectory.h"
#include "Convert/IWorkFormat.h"
#include "support/BinaryFixtures.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// The end-of-central-directory record of `archive` (no comment).
qsizetype endRecord(const QByteArray &archive)
{
    return archive.lastIndexOf(QByteArray("PK\x05\x06", 4));
}

// Writes `value` over `width` bytes in little-endian order, as ZIP fields are stored. The length
// of `bytes` stays the same, so offsets computed earlier still hold.
void patch(QByteArray &bytes, qsizetype at, quint64 value, int width)
{
    bytes.replace(at, width, littleEndian(value, width));
}

// The order is not alphabetical, so a sorted listing would fail the tests. sampleNames has to
// follow any change here.
const QList<ZipEntry> sample = {{"Doc/", ""}, {"Doc/preview.jpg", "jpeg"}, {"Doc/Index.xml", "<x/>"}};
const QStringList sampleNames = {"Doc/", "Doc/preview.jpg", "Doc/Index.xml"};

} // namespace

TEST(ZipDirectory, ListsEntriesInDirectoryOrder)
{
    TempDir dir;
    EXPECT_EQ(ZipDirectory::entryNames(dir.write("a.zip", zipArchive(sample))), sampleNames);
    // An archive with no entries is valid and gives an empty list, as distinct from the nullopt
    // for something that is no archive.
    EXPECT_EQ(ZipDirectory::entryNames(dir.write("empty.zip", zipArchive({}))), QStringList());
    // An end record without a comment takes 22 bytes, so 21 is one short of the smallest archive.
    EXPECT_EQ(ZipDirectory::entryNames(dir.write("tiny.zip", zipArchive({}).left(21))), std::nullopt);
    EXPECT_EQ(ZipDirectory::entryNames(dir.write("text.zip", QByteArray(100, 'x'))), std::nullopt);
    EXPECT_EQ(ZipDirectory::entryNames(dir.file("missing.zip")), std::nullopt);
    EXPECT_EQ(ZipDirectory::entryNames(dir.path()), std::nullopt);
}

TEST(ZipDirectory, CommentsAndTheSearchWindow)
{
    TempDir dir;
    // The largest comment a 16-bit length can state. The record then starts 22 + 65535 = 65557
    // bytes before the end, which is as far back as the search has to go.
    const QByteArray longest(65535, 'c');
    EXPECT_EQ(ZipDirectory::entryNames(dir.write("comment.zip", zipArchive(sample, longest))), sampleNames);
    // Data appended after a full-length comment pushes the record out of the window.
    EXPECT_EQ(ZipDirectory::entryNames(dir.write("appended.zip", zipArchive(sample, longest) + "x")), std::nullopt);

    // A second signature inside the comment: the one nearest the end wins.
    const QByteArray inner = zipArchive({{"inner.txt", ""}});
    // Only the length of this record is used, 22 bytes, to reserve a comment that the fake record
    // later fills exactly.
    const QByteArray decoy = inner.mid(endRecord(inner));
    QByteArray archive = zipArchive(sample, QByteArray(decoy.size(), ' '));
    // Make the decoy record point at the real directory so only its count differs.
    QByteArray fake = archive.mid(endRecord(archive), 22);
    // Offset 10 holds the total entry count. With 1 there, the listing stops after Doc/, which
    // shows which of the two records was read.
    patch(fake, 10, 1, 2);
    archive.replace(archive.size() - 22, 22, fake);
    EXPECT_EQ(ZipDirectory::entryNames(dir.write("twice.zip", archive)), QStringList({"Doc/"}));
}

TEST(ZipDirectory, RecordsThatAreRefused)
{
    TempDir dir;
    const QByteArray base = zipArchive(sample);
    const qsizetype end = endRecord(base);
    struct Case
    {
        const char *name;
        qsizetype field;
        quint64 value;
        int width;
    };
    // Offsets count from the start of the end record. All ones in a field is the ZIP sign that the
    // real value is in a ZIP64 record, so the first three are refused rather than read as plain
    // numbers.
    const Case refused[] = {
        {"count64", 10, 0xFFFF, 2},
        {"size64", 12, 0xFFFFFFFF, 4},
        {"offset64", 16, 0xFFFFFFFF, 4},
        {"beyond", 16, quint64(end) + 1, 4}, // offset + size one past the file size
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = base;
        patch(bytes, end + c.field, c.value, c.width);
        EXPECT_EQ(ZipDirectory::entryNames(dir.write(QString::fromLatin1(c.name), bytes)), std::nullopt);
    }
    // A directory that ends exactly at the end of the file is accepted.
    const std::optional<ZipDirectory::Location> location =
        ZipDirectory::centralDirectory(base.mid(end), quint64(base.size() - 22));
    // The directory ends where the end record starts, at base.size() - 22. A file size equal to
    // that is accepted, and one byte less is refused.
    ASSERT_TRUE(location);
    EXPECT_EQ(location->offset + location->size, quint64(base.size() - 22));
    EXPECT_FALSE(ZipDirectory::centralDirectory(base.mid(end), quint64(base.size() - 23)));
}

TEST(ZipDirectory, DamagedDirectoriesYieldWhatCouldBeRead)
{
    const QByteArray base = zipArchive(sample);
    const qsizetype end = endRecord(base);
    const std::optional<ZipDirectory::Location> location = ZipDirectory::centralDirectory(base.mid(end), base.size());
    ASSERT_TRUE(location);
    const QByteArray directory = base.mid(qsizetype(location->offset), qsizetype(location->size));

    // The count is only an upper limit: 10 over three records gives three names.
    EXPECT_EQ(ZipDirectory::entryNames(directory, 10), sampleNames);
    EXPECT_EQ(ZipDirectory::entryNames(directory, 2), sampleNames.mid(0, 2));
    EXPECT_EQ(ZipDirectory::entryNames(directory, 0), QStringList());
    // Without its last byte the third name is incomplete, so that record is dropped instead of
    // giving a shortened name.
    EXPECT_EQ(ZipDirectory::entryNames(directory.left(directory.size() - 1), 3), sampleNames.mid(0, 2));
    // 46 bytes is the fixed part of a directory record, so the length would do, but zeros lack the
    // record signature.
    EXPECT_EQ(ZipDirectory::entryNames(QByteArray(46, '\0'), 1), QStringList());

    // A name length running past the end stops the listing.
    QByteArray longName = directory;
    // Offset 28 is the name length of the first record, so nothing was read before the damage and
    // the list is empty.
    patch(longName, 28, 0xFFFF, 2);
    EXPECT_EQ(ZipDirectory::entryNames(longName, 3), QStringList());
    // Huge extra and comment lengths simply end the walk at the next record.
    QByteArray skipping = directory;
    // Offsets 30 and 32 are the extra and comment lengths. The first name is already complete when
    // the walk steps past the end, so it is kept.
    patch(skipping, 30, 0xFFFF, 2);
    patch(skipping, 32, 0xFFFF, 2);
    EXPECT_EQ(ZipDirectory::entryNames(skipping, 3), QStringList({"Doc/"}));

    EXPECT_EQ(ZipDirectory::uint32(QByteArray("\x01\x02\x03\x04", 4), 0), 0x04030201u);
}

TEST(ZipDirectory, NamesAreUTF8WithReplacement)
{
    TempDir dir;
    // C3 A9 is one valid UTF-8 character. FF never occurs in UTF-8 and becomes U+FFFD, and the
    // entry stays in the list.
    const QByteArray archive = zipArchive({{"caf\xC3\xA9.txt", ""}, {"bad\xFF.txt", ""}});
    EXPECT_EQ(ZipDirectory::entryNames(dir.write("names.zip", archive)),
              QStringList({QStringLiteral("café.txt"), QStringLiteral("bad\uFFFD.txt")}));
}

TEST(IWorkPreview, Formats)
{
    // Letter case is ignored, but the whole extension must match: keynote and pages-tef merely
    // begin with a known one.
    EXPECT_EQ(IWorkFormats::fromExtension("KEY"), IWorkFormat::key);
    EXPECT_EQ(IWorkFormats::fromExtension("Pages"), IWorkFormat::pages);
    EXPECT_EQ(IWorkFormats::fromExtension("numbers"), IWorkFormat::numbers);
    EXPECT_EQ(IWorkFormats::fromExtension("keynote"), std::nullopt);
    EXPECT_EQ(IWorkFormats::fromExtension("pages-tef"), std::nullopt);
    EXPECT_EQ(IWorkFormats::displayName(IWorkFormat::key), "Keynote");
    EXPECT_EQ(IWorkFormats::pageLabel(IWorkFormat::key), "Slide");
    EXPECT_EQ(IWorkFormats::pageLabel(IWorkFormat::numbers), "Page");
}

TEST(IWorkPreview, EntriesOfSingleFileDocuments)
{
    using P = IWorkPreview;
    // A PDF is preferred to preview.jpg, and that to the thumbnail, whatever their order in the
    // list. One enclosing folder is allowed and stays in the returned name.
    EXPECT_EQ(P::find(QStringList{"Doc/preview.jpg", "Doc/QuickLook/Preview.pdf"}),
              (P{"Doc/QuickLook/Preview.pdf", true}));
    EXPECT_EQ(P::find(QStringList{"QuickLook/Thumbnail.jpg", "preview.jpg"}), (P{"preview.jpg", false}));
    EXPECT_EQ(P::find(QStringList{"QuickLook/Thumbnail.jpg"}), (P{"QuickLook/Thumbnail.jpg", false}));
    // These fail through two enclosing folders, an empty folder name, a longer file name, a longer
    // folder name and different letter case.
    for (const char *entry : {"a/b/QuickLook/Preview.pdf", "/QuickLook/Preview.pdf", "QuickLook/Preview.pdf.bak",
                              "XQuickLook/Preview.pdf", "quicklook/preview.pdf"}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(P::find(QStringList{QString::fromLatin1(entry)}), std::nullopt);
    }
    EXPECT_EQ(P::find(QStringList{}), std::nullopt);
    EXPECT_EQ((P{"x", true}.outputs()), (QList<OutputFormat>{OutputFormat::pdf, OutputFormat::jpg, OutputFormat::png}));
    EXPECT_EQ((P{"x", false}.outputs()), (QList<OutputFormat>{OutputFormat::jpg, OutputFormat::png}));
}

TEST(IWorkPreview, PackagesAndFiles)
{
    TempDir dir;
    // These documents are folders rather than ZIP files, and their entry names are relative to the
    // folder.
    dir.write("Both.pages/QuickLook/Preview.pdf", "%PDF");
    dir.write("Both.pages/preview.jpg", "jpg");
    dir.write("Thumb.key/QuickLook/Thumbnail.jpg", "jpg");
    dir.write("Deep.key/Data/QuickLook/Preview.pdf", "%PDF");
    const QString single = dir.write("Single.numbers", zipArchive({{"Single/preview.jpg", "jpg"}}));

    EXPECT_EQ(IWorkPreview::find(dir.file("Both.pages")), (IWorkPreview{"QuickLook/Preview.pdf", true}));
    EXPECT_EQ(IWorkPreview::find(dir.file("Thumb.key")), (IWorkPreview{"QuickLook/Thumbnail.jpg", false}));
    // Inside a folder package the preview must sit at the top, so Data/ in front rules it out,
    // while the ZIP below may have Single/ in front.
    EXPECT_EQ(IWorkPreview::find(dir.file("Deep.key")), std::nullopt);
    EXPECT_EQ(IWorkPreview::find(single), (IWorkPreview{"Single/preview.jpg", false}));
    EXPECT_EQ(IWorkPreview::find(dir.write("Broken.pages", "garbage")), std::nullopt);
    EXPECT_EQ(IWorkPreview::find(dir.file("Missing.pages")), std::nullopt);

    ASSERT_TRUE(QFile::link(single, dir.file("Link.numbers")));
    EXPECT_EQ(IWorkPreview::find(dir.file("Link.numbers")), (IWorkPreview{"Single/preview.jpg", false}));
}

namespace {

// One central-directory record: name, extra field, local header offset.
QByteArray record(const QByteArray &name, const QByteArray &extra, quint32 offset)
{
    // Signature and zeros fill 28 bytes, so the three lengths land at 28, 30 and 32. Eight more
    // zeros put the local header offset at 42, and the name starts at 46.
    QByteArray bytes("PK\x01\x02", 4);
    bytes += QByteArray(24, '\0');
    bytes += littleEndian(quint64(name.size()), 2) + littleEndian(quint64(extra.size()), 2) + littleEndian(0, 2);
    bytes += QByteArray(8, '\0');
    bytes += littleEndian(offset, 4);
    return bytes + name + extra;
}

// The Info-ZIP Unicode path field for `name`, checked against `checked`.
QByteArray unicodePath(const QByteArray &name, const QByteArray &checked)
{
    // The CRC ties the field to the name it was made for: the UTF-8 name counts only if the
    // record's own name has this CRC.
    const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(checked.constData()), uInt(checked.size())));
    return littleEndian(0x7075, 2) + littleEndian(quint64(5 + name.size()), 2) + '\x01' + littleEndian(crc, 4) + name;
}

} // namespace

TEST(ZipDirectory, StoredNamesAsBytesInFileOrder)
{
    const QByteArray directory = record("second", {}, 200) + record("Caf\xe9", unicodePath("Caf\xc3\xa9", "Caf\xe9"), 0)
                                 + record("stale", unicodePath("fresh", "other"), 100);
    // Names come back sorted by local header offset: 0, 100, 200. The second record's CRC matches,
    // so its UTF-8 name is used; the third's was taken over other bytes, so its name field stays.
    EXPECT_EQ(ZipDirectory::storedNames(directory, 3), (QList<QByteArray>{"Caf\xc3\xa9", "stale", "second"}));
    // A count short of the records; a record whose extra field is cut keeps its
    // name field; one whose name is cut ends the list.
    EXPECT_EQ(ZipDirectory::storedNames(directory, 1), QList<QByteArray>{"second"});
    // The last record ends in a 14-byte extra field. Cutting 2 bytes damages only that; cutting 16
    // also takes two letters of the name.
    EXPECT_EQ(ZipDirectory::storedNames(directory.left(directory.size() - 2), 3),
              (QList<QByteArray>{"Caf\xc3\xa9", "stale", "second"}));
    EXPECT_EQ(ZipDirectory::storedNames(directory.left(directory.size() - 16), 3),
              (QList<QByteArray>{"Caf\xc3\xa9", "second"}));
}
