/*
 * Checks that ZIP archives built in memory, from a deflate stream or straight into an open file
 * can be read back intact, using unzip, zipinfo, PackageZip and a small parser of local headers.
 * Test data comes from fixed seeds, so repeated runs compare the same bytes. Input is deflated in
 * chunks, with worker threads, and the output must not depend on the number of threads or on how
 * the input was split into appends. Streams and file archives are fed first and then closed, and a
 * stop request during feeding surfaces as an exception on closing.
 */
#include "Foundation/ZipWriter.h"

#include "Convert/PackageZip.h"
#include "Foundation/EditableImageError.h"
#include "support/TempDir.h"
#include "support/ToolLines.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTime>
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

using namespace tovi;
using test::toolLines;
using ZipWriter::Method;

namespace {

// Reads `size` bytes, at most 4, as a little-endian number, going from the highest byte down: 50
// 4B 03 04 gives 0x04034b50. Without the cast to uchar, a byte of 0x80 or more could be negative
// and set all the bits above it.
quint32 le(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes.at(at + i));
    return value;
}

// The local records of an archive, walked from the start as a streaming
// reader would.
struct LocalRecord
{
    QByteArray name;
    // localRecords() fills these by position, so their order must match its initialiser.
    quint32 version, flags, method, time, date, crc, compressedSize, size, extraLength;
};

std::vector<LocalRecord> localRecords(const QByteArray &zip)
{
    std::vector<LocalRecord> records;
    qsizetype at = 0;
    // 30 bytes is the fixed part of a local header. The walk ends at the first other signature,
    // which in a complete archive is the central directory or the end record.
    while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034b50) {
        LocalRecord r{zip.mid(at + 30, le(zip, at + 26, 2)),
                      le(zip, at + 4, 2),
                      le(zip, at + 6, 2),
                      le(zip, at + 8, 2),
                      le(zip, at + 10, 2),
                      le(zip, at + 12, 2),
                      le(zip, at + 14, 4),
                      le(zip, at + 18, 4),
                      le(zip, at + 22, 4),
                      le(zip, at + 28, 2)};
        // The step relies on the compressed size in the header. Were it left at zero, with the
        // real size after the data, the walk would land inside the data and return too few
        // records.
        at += 30 + r.name.size() + r.extraLength + r.compressedSize;
        records.push_back(r);
    }
    return records;
}

quint32 crc(const QByteArray &bytes)
{
    return quint32(crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData()), z_size_t(bytes.size())));
}

// XML-like text with runs of random bytes between: compressible, but not
// uniformly, and long enough to cross many chunks.
QByteArray mixedBytes(qsizetype size)
{
    // With a fixed seed the same size gives the same bytes, and a shorter result is a prefix of a
    // longer one.
    std::mt19937 random(7);
    QByteArray bytes;
    // One step adds at most 2999 random bytes or a single short line, so the spare 4096 cover the
    // overshoot that truncate() removes.
    bytes.reserve(size + 4096);
    int paragraph = 0;
    while (bytes.size() < size) {
        if (random() % 8 == 0) {
            const int run = int(random() % 3000);
            for (int i = 0; i < run; ++i)
                bytes.append(char(random()));
        } else {
            bytes += "<w:p><w:r><w:t xml:space=\"preserve\">Paragraph " + QByteArray::number(paragraph++) + " says "
                     + QByteArray::number(quint32(random()), 36) + "</w:t></w:r></w:p>\n";
        }
    }
    bytes.truncate(size);
    return bytes;
}

// ZIP times count in steps of two seconds, so an even second is kept without loss: 10 is stored as
// 5.
const QDateTime stamp(QDate(2024, 5, 6), QTime(7, 8, 10));

// `bytes` through a DeflateStream in appends of the given sizes, cycled; or,
// in place, written into its space() and committed in pieces of those sizes
// (at most the room given, which may be zero).
ZipWriter::Deflated streamed(const QByteArray &bytes, const std::vector<qsizetype> &appends,
                             const ZipWriter::Options &options, bool inPlace = false)
{
    ZipWriter::DeflateStream stream({}, options);
    for (qsizetype at = 0, i = 0; at < bytes.size(); ++i) {
        // The sizes start over when they run out, and the last piece is cut to what is left, so 1
        // << 30 means everything at once. At least one size must be above zero, or `at` would
        // never advance.
        qsizetype size = std::min(appends[size_t(i) % appends.size()], bytes.size() - at);
        if (inPlace) {
            qsizetype room = 0;
            char *to = stream.space(room);
            // There must be room on each call, also right after an empty commit or one that used
            // up all the room given.
            EXPECT_GT(room, 0);
            size = std::min(size, room);
            std::memcpy(to, bytes.constData() + at, size_t(size));
            stream.commit(size);
        } else {
            stream.append(QByteArrayView(bytes).sliced(at, size));
        }
        at += size;
    }
    return stream.finish();
}

// The threads of this process.
int threadCount()
{
    // Linux keeps one folder here for each thread of the process, the calling thread included.
    return int(QDir(u"/proc/self/task"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Waits (a few seconds at most) for the threads to come down to `count`: a
// joined thread leaves /proc a moment after the join returns.
int threadsSettlingAt(int count)
{
    // 300 rounds of 10 ms give a limit of about three seconds. The count is read again afterwards,
    // so a failed check shows how many threads were left.
    for (int i = 0; i < 300 && threadCount() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threadCount();
}

} // namespace

TEST(ZipWriter, RoundTripThroughLibzipUnzipAndZipinfo)
{
    std::mt19937 random(1);
    QByteArray noise(100 << 10, Qt::Uninitialized);
    for (char &c : noise)
        c = char(random());
    const QByteArray big = mixedBytes(5 << 20);
    // name, method asked, bytes, method written (zipinfo's word)
    struct Case
    {
        QString name;
        Method method;
        QByteArray bytes;
        const char *written;
    };
    // Deflated is only a request here: an entry that would not shrink, such as the empty one, the
    // 9-byte text or the noise, is written stored. defX is zipinfo's word for deflate at maximum
    // compression.
    const std::vector<Case> cases = {
        {u"mimetype"_qs, Method::Stored, "application/vnd.oasis.opendocument.text", "stor"},
        {u"z-order-as-given"_qs, Method::Deflated, QByteArray("<a/>").repeated(300), "defX"},
        {u"empty.xml"_qs, Method::Deflated, {}, "stor"},
        {u"empty-stored"_qs, Method::Stored, {}, "stor"},
        {u"word/document.xml"_qs, Method::Deflated, big, "defX"},
        {u"word/média/ünï €.xml"_qs, Method::Deflated, "<p>é</p>", "stor"},
        {u"noise.bin"_qs, Method::Deflated, noise, "stor"}, // deflating would not shrink it
        {u"-dash"_qs, Method::Deflated, QByteArray(70000, 'x'), "defX"},
    };
    std::vector<ZipWriter::Entry> entries;
    for (const Case &c : cases)
        entries.push_back({c.name, c.bytes, c.method});
    // The options start with the thread count, the chunk size in bytes and the time stamp given to
    // the entries.
    const QByteArray zip = ZipWriter::archive(entries, {}, {0, 256 << 10, stamp});
    test::TempDir dir;
    const QString path = dir.write(u"a.zip"_qs, zip);

    // unzip -t unpacks the entries and checks their CRCs without writing files, which gives a
    // reader independent of this code base.
    EXPECT_NO_THROW(toolLines(u"/usr/bin/unzip"_qs, {u"-tq"_qs, path}));
    const QStringList listing = toolLines(u"/usr/bin/zipinfo"_qs, {path});
    const std::vector<LocalRecord> records = localRecords(zip);
    // This has to stop the test on failure, because the loop indexes the records by case number.
    ASSERT_EQ(records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(PackageZip::readEntry(c.name, path), c.bytes);
        const LocalRecord &r = records[i];
        EXPECT_EQ(QString::fromUtf8(r.name), c.name);
        EXPECT_EQ(r.crc, crc(c.bytes));
        EXPECT_EQ(r.size, quint32(c.bytes.size()));
        EXPECT_EQ(r.extraLength, 0u);
        EXPECT_EQ(r.version, 20u);
        // Bit 11 marks a UTF-8 name. An ASCII name has the same bytes in UTF-8 and Latin-1 and
        // must leave the bit clear, while é or € makes the two differ.
        EXPECT_EQ(bool(r.flags & (1 << 11)), c.name.toUtf8() != c.name.toLatin1()) << "UTF-8 flag";
        EXPECT_EQ(r.flags & (1 << 3), 0u) << "no data descriptor";
        EXPECT_EQ(r.method, qstrcmp(c.written, "stor") == 0 ? 0u : 8u);
        // Hours start at bit 11, minutes at bit 5, and seconds are halved: 14336 + 256 + 5 =
        // 14597. The date packs years since 1980, month and day: 22528 + 160 + 6 = 22694.
        EXPECT_EQ(r.time, quint32((7 << 11) | (8 << 5) | 5));
        EXPECT_EQ(r.date, quint32(((2024 - 1980) << 9) | (5 << 5) | 6));
        // "-rw-r--r--  2.0 unx  39 b- stor 24-May-06 07:08 mimetype"
        const QStringList fields = listing.value(int(i) + 2).split(u' ', Qt::SkipEmptyParts);
        // zipinfo prints two heading lines first, hence i + 2 above. A name with a space in it is
        // split over the fields from 8 on and is joined again below.
        ASSERT_GE(fields.size(), 9);
        EXPECT_EQ(fields[0], u"-rw-r--r--"_qs);
        EXPECT_EQ(fields[2], u"unx"_qs);
        EXPECT_EQ(fields[5], QLatin1String(c.written));
        EXPECT_EQ(fields[6] + u' ' + fields[7], u"24-May-06 07:08"_qs);
        EXPECT_EQ(fields.mid(8).join(u' '), c.name);
    }
    // Index 4 is the 5 MiB word/document.xml, so inserting a case before it shifts this check. The
    // number of files in the line below also follows the list of cases.
    EXPECT_LT(records[4].compressedSize, quint32(big.size()));
    EXPECT_TRUE(listing.last().startsWith(u"8 files"_qs)) << listing.last().toStdString();
}

TEST(ZipWriter, SameBytesWhateverTheThreadCount)
{
    const std::vector<ZipWriter::Entry> entries = {
        {u"a.xml"_qs, mixedBytes(1 << 20), Method::Deflated},
        {u"b.xml"_qs, mixedBytes(70 << 10), Method::Deflated},
        {u"c.bin"_qs, mixedBytes(300 << 10), Method::Stored},
    };
    // Chunks are cut by size alone, so the thread that deflates one must not show in the output.
    // At 64 KiB the first entry makes 16 chunks and the second makes 2, the last of 6 KiB.
    const QByteArray one = ZipWriter::archive(entries, {}, {1, 64 << 10, stamp});
    EXPECT_EQ(ZipWriter::archive(entries, {}, {6, 64 << 10, stamp}), one);
    // Other chunk sizes give other streams of the same content.
    test::TempDir dir;
    // The sizes run from a single byte to 8 MiB, which is more than any entry holds. The
    // compressed bytes may differ between them, so the contents are compared and not the archives.
    for (const qsizetype chunk : {qsizetype(1), qsizetype(100 << 10), qsizetype(8 << 20)}) {
        const QString path =
            dir.write(QString::number(chunk) + u".zip"_qs, ZipWriter::archive(entries, {}, {3, chunk, stamp}));
        EXPECT_NO_THROW(toolLines(u"/usr/bin/unzip"_qs, {u"-tq"_qs, path}));
        for (const ZipWriter::Entry &entry : entries)
            EXPECT_EQ(PackageZip::readEntry(entry.name, path), entry.bytes) << entry.name.toStdString() << " " << chunk;
    }
}

TEST(ZipWriter, EmptyListIsAnEndRecordAlone)
{
    // The result is 22 bytes long: after the signature, the counts, directory size, offset and
    // comment length are all zero.
    EXPECT_EQ(ZipWriter::archive({}), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
}

TEST(ZipWriter, RefusedNamesCountsAndCancellation)
{
    QString withNul = u"a"_qs;
    withNul += QChar(0);
    // Refused are empty and absolute names, the segments . and .., empty segments, a final slash,
    // a backslash, a NUL character, and a name longer than the 65535 bytes its length field can
    // state.
    for (const QString &name : {QString(), u"/etc/passwd"_qs, u".."_qs, u"a/../b"_qs, u"./a"_qs, u"a//b"_qs,
                                u"folder/"_qs, u"a\\b"_qs, withNul, QString(70000, u'n')}) {
        EXPECT_THROW(ZipWriter::archive({{name, "x"}}), ZipWriter::Refused) << name.toStdString();
    }
    // Names that only look odd are fine.
    EXPECT_NO_THROW(ZipWriter::archive({{u"a..b/.rels"_qs, "x"}, {u"[x] $y"_qs, "x"}}));
    // Two entries may not share a name, even with different contents.
    EXPECT_THROW(ZipWriter::archive({{u"a"_qs, "x"}, {u"a"_qs, "y"}}), ZipWriter::Refused);
    // 0xFFFF entries would need the ZIP64 count.
    std::vector<ZipWriter::Entry> many(0xFFFF, {u"n"_qs, {}});
    EXPECT_THROW(ZipWriter::archive(many), ZipWriter::Refused);

    std::stop_source stop;
    // With the stop requested beforehand, the call throws instead of returning a partial archive.
    stop.request_stop();
    EXPECT_THROW(ZipWriter::archive({{u"a"_qs, mixedBytes(2 << 20)}}, stop.get_token()), Cancelled);

    // Asked while the pieces are being deflated (a fifth of a second of work
    // on two threads): the workers stop between pieces and the call throws.
    const QByteArray text = mixedBytes(12 << 20);
    // The text is ready before the timer thread starts, so the 5 ms run against deflating and not
    // against mixedBytes(). The thread refers to `later`, which is declared first and so outlives
    // it; leaving the test joins the thread.
    std::stop_source later;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        later.request_stop();
    });
    EXPECT_THROW(ZipWriter::archive({{u"a"_qs, text}}, later.get_token(), {2, 64 << 10, stamp}), Cancelled);
}

TEST(ZipWriter, DeflateStreamWritesWhatArchiveWrites)
{
    const QByteArray text = mixedBytes(3 << 20);
    struct Case
    {
        const char *what;
        qsizetype size;
        std::vector<qsizetype> appends;
        ZipWriter::Options options;
        bool inPlace = false;
    };
    // The sizes test the chunk boundaries: with 256 KiB chunks, 512 KiB ends exactly on one and a
    // byte more leaves a last chunk of one byte. Uneven appends straddle boundaries. The fourth
    // option is the compression level.
    const std::vector<Case> cases = {
        {"one byte appends, less than a chunk", 9000, {1}, {0, 64 << 10, stamp}},
        {"uneven appends over many chunks", 3 << 20, {1, 100 << 10, 1 << 20, 7}, {0, 256 << 10, stamp}},
        {"exactly two chunks, in one append", 512 << 10, {1 << 30}, {0, 256 << 10, stamp}},
        {"two chunks and a byte, cut at the appends", (512 << 10) + 1, {256 << 10}, {0, 256 << 10, stamp}},
        {"one worker, many chunks in flight", 2 << 20, {33 << 10}, {1, 64 << 10, stamp}},
        {"in place, uneven pieces and empty commits",
         3 << 20,
         {0, 1, 100 << 10, 0, 1 << 20, 7},
         {0, 64 << 10, stamp},
         true},
        {"in place, exactly two chunks", 128 << 10, {1 << 30}, {0, 64 << 10, stamp}, true},
        {"in place, two chunks and a byte", (128 << 10) + 1, {64 << 10, 0}, {0, 64 << 10, stamp}, true},
        {"in place, the caller only feeding", 3 << 20, {0, 1, 100 << 10, 7}, {0, 64 << 10, stamp, 9, false}, true},
        {"the caller only feeding one worker", 2 << 20, {33 << 10}, {1, 64 << 10, stamp, 9, false}},
    };
    test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = text.left(c.size);
        const ZipWriter::Deflated deflated = streamed(bytes, c.appends, c.options, c.inPlace);
        // The size and CRC are those of the plain bytes, not of the deflated data, since ZIP
        // headers record both for the unpacked content.
        EXPECT_EQ(deflated.size, bytes.size());
        EXPECT_EQ(deflated.crc, crc(bytes));
        const QByteArray expected = ZipWriter::archive({{u"word/document.xml"_qs, bytes}}, {}, c.options);
        // The same entry again, with the finished stream in place of its bytes. Both calls must
        // use the same options, because chunk size, level and time stamp all affect the bytes
        // compared.
        const QByteArray zip =
            ZipWriter::archive({{u"word/document.xml"_qs, {}, Method::Deflated, deflated}}, {}, c.options);
        EXPECT_EQ(zip, expected);
        const QString path = dir.write(u"a.zip"_qs, zip);
        EXPECT_NO_THROW(toolLines(u"/usr/bin/unzip"_qs, {u"-tq"_qs, path}));
        EXPECT_EQ(PackageZip::readEntry(u"word/document.xml"_qs, path), bytes);
    }

    // A stream of its own at a faster level joins its chunks as well.
    for (const int level : {1, 6}) {
        SCOPED_TRACE(level);
        // 1572864 + 5 bytes make 24 full chunks of 64 KiB and a last one of 5 bytes.
        const QByteArray bytes = text.left((3 << 19) + 5);
        ZipWriter::Options options{0, 64 << 10, stamp, level};
        const ZipWriter::Deflated deflated = streamed(bytes, {100 << 10}, options);
        EXPECT_EQ(deflated.crc, crc(bytes));
        const QString path = dir.write(
            u"level.zip"_qs, ZipWriter::archive({{u"a.xml"_qs, {}, Method::Deflated, deflated}}, {}, options));
        EXPECT_EQ(PackageZip::readEntry(u"a.xml"_qs, path), bytes);
    }

    // An empty stream is still a deflate stream, written deflated as given.
    const ZipWriter::Deflated empty = ZipWriter::DeflateStream().finish();
    // These two bytes are one complete deflate block with nothing in it: the last-block bit, the
    // fixed-code type and the end-of-block code, padded with zeros.
    EXPECT_EQ(empty.data, QByteArray("\x03\x00", 2));
    EXPECT_EQ(empty.crc, 0u);
    EXPECT_EQ(empty.size, 0);
    const QString path = dir.write(u"empty.zip"_qs, ZipWriter::archive({{u"e.xml"_qs, {}, Method::Deflated, empty}}));
    EXPECT_NO_THROW(toolLines(u"/usr/bin/unzip"_qs, {u"-tq"_qs, path}));
    // An empty entry given as plain bytes is written stored. Given as a finished stream it keeps
    // method 8, because its two bytes of data only make sense as deflate.
    EXPECT_EQ(localRecords(ZipWriter::archive({{u"e.xml"_qs, {}, Method::Deflated, empty}})).at(0).method, 8u);
    EXPECT_EQ(PackageZip::readEntry(u"e.xml"_qs, path), QByteArray());

    // Deflated data with bytes too, or asked to be stored, is a mistake.
    EXPECT_THROW(ZipWriter::archive({{u"a"_qs, "x", Method::Deflated, empty}}), ZipWriter::Refused);
    EXPECT_THROW(ZipWriter::archive({{u"a"_qs, {}, Method::Stored, empty}}), ZipWriter::Refused);
}

TEST(ZipWriter, DeflateStreamCancelledOrDroppedLeavesNoThread)
{
    const QByteArray text = mixedBytes(4 << 20);
    // Counted before a stream exists, so threads that the process already had do not disturb the
    // comparison.
    const int before = threadCount();
    {
        // The inner block makes the stream's destructor run before the threads are counted again.
        std::stop_source stop;
        ZipWriter::DeflateStream stream(stop.get_token(), {4, 64 << 10, {}});
        stream.append(text);
        EXPECT_GT(threadCount(), before);
        // A stop does not make append() throw. The caller learns of it from finish(), so code that
        // feeds a stream needs to handle Cancelled there.
        stop.request_stop();
        stream.append(text); // only counted now
        EXPECT_THROW(stream.finish(), Cancelled);
    }
    EXPECT_EQ(threadsSettlingAt(before), before);
    {
        // Dropped unfinished, as when the writer fails: the destructor joins.
        ZipWriter::DeflateStream stream({}, {4, 64 << 10, {}});
        stream.append(text);
    }
    EXPECT_EQ(threadsSettlingAt(before), before);
    std::stop_source stopped;
    stopped.request_stop();
    // Even for a single byte, a token stopped from the start makes finish() throw rather than
    // return a result.
    ZipWriter::DeflateStream stream(stopped.get_token());
    stream.append("x");
    EXPECT_THROW(stream.finish(), Cancelled);
}

TEST(ZipWriter, PreDeflatedEntryThroughPackageZip)
{
    const QByteArray document = mixedBytes(700 << 10);
    ZipWriter::DeflateStream stream;
    stream.append(document.left(1000));
    stream.append(document.mid(1000));
    const ZipWriter::Deflated deflated = stream.finish();
    test::TempDir dir;
    // The parts are given in the reverse of the order expected in the file. The last argument
    // names the parts that go first, so mimetype moves from the end to the front.
    const QString path = PackageZip::zip({{u"word/document.xml"_qs, {}, deflated},
                                          {u"[Content_Types].xml"_qs, "<Types/>"},
                                          {u"mimetype"_qs, "application/x-test"}},
                                         dir.file(u"a.docx"_qs), {u"mimetype"_qs});
    EXPECT_NO_THROW(toolLines(u"/usr/bin/unzip"_qs, {u"-tq"_qs, path}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<LocalRecord> records = localRecords(file.readAll());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "mimetype");
    EXPECT_EQ(records[1].name, "[Content_Types].xml");
    EXPECT_EQ(records[2].name, "word/document.xml");
    EXPECT_EQ(records[2].method, 8u);
    EXPECT_EQ(PackageZip::readEntry(u"word/document.xml"_qs, path), document);
    EXPECT_EQ(PackageZip::readEntry(u"mimetype"_qs, path), "application/x-test");

    // A part that must come first stored cannot be deflated already.
    const QString destination = dir.file(u"b.docx"_qs);
    // The error is caught by hand because its value is compared too, including the destination
    // path; EXPECT_THROW would check only the type.
    try {
        PackageZip::zip({{u"mimetype"_qs, {}, deflated}, {u"a.xml"_qs, "x"}}, destination, {u"mimetype"_qs});
        ADD_FAILURE() << "expected EditableImageError";
    } catch (const EditableImageError &error) {
        EXPECT_EQ(error, EditableImageError::unwritable(destination));
    }
    // A failed call must leave nothing at the destination that could be taken for a finished
    // package.
    EXPECT_FALSE(QFileInfo::exists(destination));
}

TEST(ZipWriter, FileArchiveWritesEntriesAsTheyCome)
{
    test::TempDir dir;
    const QByteArray big = mixedBytes(5 << 20);
    std::mt19937 random(3);
    QByteArray noise(300 << 10, Qt::Uninitialized);
    for (char &c : noise)
        c = char(random());
    const QString picture = dir.write(u"picture.bin"_qs, noise);
    // How each entry goes in: with add() (bytes at hand), streamed in appends
    // of the given sizes, or from a file. Large ones pass the write buffer, so
    // their headers are filled in on the file rather than in the buffer.
    enum class How { Add, Stream, File };
    // `appends` is used for Stream only. For File, `bytes` repeats what the picture file holds,
    // for the comparison afterwards. writtenMethod is the number expected in the header: 8 for
    // deflate, 0 for stored.
    struct Case
    {
        QString name;
        How how;
        Method method;
        QByteArray bytes;
        std::vector<qsizetype> appends;
        quint32 writtenMethod;
    };
    // A streamed entry keeps the method it was begun with: the 9-byte small.xml and empty.xml stay
    // deflated, although archive() stores such entries when given their bytes.
    const std::vector<Case> cases = {
        {u"[Content_Types].xml"_qs, How::Add, Method::Deflated, QByteArray("<Types/>").repeated(40), {}, 8},
        {u"xl/worksheets/sheet1.xml"_qs, How::Stream, Method::Deflated, big, {1, 7, 300 << 10, 1 << 20}, 8},
        {u"small.xml"_qs, How::Stream, Method::Deflated, "<a>é</a>", {3}, 8},
        {u"empty.xml"_qs, How::Stream, Method::Deflated, {}, {}, 8},
        {u"stored.txt"_qs, How::Stream, Method::Stored, big.left(3 << 20), {1 << 20, 5}, 0},
        {u"word/media/image1.png"_qs, How::File, Method::Stored, noise, {}, 0},
        {u"word/document.xml"_qs, How::Add, Method::Deflated, big.left(70000), {}, 8},
    };
    test::TempDir out;
    QFile file(out.file(u"a.zip"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    {
        // The archive writes through the handle of `file`, which must stay open until finish() is
        // done. The block ends the archive's life before the file is closed.
        ZipWriter::FileArchive zip(file.handle(), {}, {2, 64 << 10, stamp});
        for (const Case &c : cases) {
            switch (c.how) {
            case How::Add:
                zip.add({{c.name, c.bytes, c.method}});
                break;
            case How::Stream:
                // One entry is open at a time, from begin() to end(). For empty.xml no append
                // comes in between.
                zip.begin(c.name, c.method);
                for (qsizetype at = 0, i = 0; at < c.bytes.size(); ++i) {
                    const qsizetype size = std::min(c.appends[size_t(i) % c.appends.size()], c.bytes.size() - at);
                    zip.append(QByteArrayView(c.bytes).sliced(at, size));
                    at += size;
                }
                zip.end();
                break;
            case How::File:
                zip.addFile(c.name, picture, c.method);
                break;
            }
        }
        // Names are checked as archive() checks them.
        EXPECT_THROW(zip.begin(u"small.xml"_qs, Method::Deflated), ZipWriter::Refused);
        EXPECT_THROW(zip.add({{u"../up"_qs, "x"}}), ZipWriter::Refused);
        zip.finish();
        // Equal sizes show that finish() has written out all that was buffered, before the archive
        // is destroyed.
        EXPECT_EQ(zip.size(), QFileInfo(file).size());
    }
    file.close();
    const QString path = file.fileName();
    EXPECT_NO_THROW(toolLines(u"/usr/bin/unzip"_qs, {u"-tq"_qs, path}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<LocalRecord> records = localRecords(file.readAll());
    ASSERT_EQ(records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(PackageZip::readEntry(c.name, path), c.bytes);
        // Every local header holds its CRC and sizes: no data descriptor.
        EXPECT_EQ(QString::fromUtf8(records[i].name), c.name);
        EXPECT_EQ(records[i].crc, crc(c.bytes));
        EXPECT_EQ(records[i].size, quint32(c.bytes.size()));
        EXPECT_EQ(records[i].flags & (1 << 3), 0u);
        EXPECT_EQ(records[i].method, c.writtenMethod);
    }
    EXPECT_LT(records[1].compressedSize, quint32(big.size()));

    // Entries given to add() come out as archive() writes them.
    QFile same(out.file(u"same.zip"_qs));
    ASSERT_TRUE(same.open(QIODevice::WriteOnly));
    const std::vector<ZipWriter::Entry> entries = {{u"a.xml"_qs, big.left(2 << 20)}, {u"b"_qs, noise, Method::Stored}};
    {
        // Three threads here against one in the comparison below: the file must match the archive
        // built in memory whatever the thread count, given the same chunk size and time stamp.
        ZipWriter::FileArchive zip(same.handle(), {}, {3, 64 << 10, stamp});
        zip.add(entries);
        zip.finish();
    }
    same.close();
    ASSERT_TRUE(same.open(QIODevice::ReadOnly));
    EXPECT_EQ(same.readAll(), ZipWriter::archive(entries, {}, {1, 64 << 10, stamp}));
}

TEST(ZipWriter, StreamedEntriesAreWrittenBeforeTheyEnd)
{
    // A deflated entry goes to the file as its chunks are done, not at its
    // end: what the file holds grows while the entry is still open.
    test::TempDir dir;
    QFile file(dir.file(u"a.zip"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Declared after its file, the archive is destroyed first, while the handle is still open.
    ZipWriter::FileArchive zip(file.handle(), {}, {2, 64 << 10, stamp});
    zip.begin(u"sheet.xml"_qs, Method::Deflated);
    const QByteArray text = mixedBytes(1 << 20);
    for (int i = 0; i < 16; ++i)
        zip.append(text);
    // 16 MiB have gone in by now. The repeats of the same 1 MiB do not shrink away, because
    // deflate looks back at most 32 KiB. The bound on the file itself is lower, which leaves room
    // for bytes still in the write buffer.
    EXPECT_GT(zip.size(), qint64(2 << 20));
    EXPECT_GT(QFileInfo(file.fileName()).size(), qint64(1 << 20));
    zip.end();
    zip.finish();

    // A stop while streaming ends the entry with Cancelled.
    QFile other(dir.file(u"b.zip"_qs));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    std::stop_source stop;
    ZipWriter::FileArchive stopped(other.handle(), stop.get_token(), {2, 64 << 10, stamp});
    stopped.begin(u"sheet.xml"_qs, Method::Deflated);
    stopped.append(text);
    stop.request_stop();
    stopped.append(text);
    // As with a stream of its own, the append after the stop does not throw and the closing call
    // does. The archive is then destroyed without finish().
    EXPECT_THROW(stopped.end(), Cancelled);
}
