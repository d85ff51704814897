/*
 * Checks package archives end to end: parts are written into a workspace folder or handed over in
 * memory, zipped to a destination in a second scratch folder, then listed with unzip and zipinfo
 * and read back with readEntry. The path that zip returns can differ from the one asked for, so
 * the tests inspect the returned one. Failure tests compare the thrown error and then list the
 * destination folder, which must hold nothing new. The last test covers xmlEscaped, which needs no
 * archive.
 */
#include "Convert/PackageZip.h"

#include "Foundation/EditableImageError.h"
#include "Foundation/ProcessRunner.h"
#include "Foundation/SaveError.h"
#include "Foundation/XmlEscape.h"
#include "support/TempDir.h"
#include "support/ToolLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace tovi;
using test::toolLines;

namespace {

// A workspace removed after the test.
struct Workspace
{
    // The member initializer creates the folder as soon as a Workspace is declared, and the
    // destructor deletes it with its contents. A copy would delete the same folder, so each test
    // keeps its Workspace as a plain local.
    QString path = PackageZip::makeWorkspace(u"docx"_qs);
    ~Workspace() { QDir(path).removeRecursively(); }
};

} // namespace

TEST(PackageZip, WorkspaceAndParts)
{
    Workspace ws;
    const QFileInfo info(ws.path);
    EXPECT_EQ(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // The pattern is anchored at both ends, so braces round the identifier or lower-case hex
    // digits would fail.
    EXPECT_TRUE(QRegularExpression(u"^docx-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_qs)
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();
    // The mask leaves only the read bits of group and others; 0 means that neither can read the
    // folder.
    EXPECT_EQ(int(info.permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
    EXPECT_TRUE(QDir(ws.path).isEmpty());

    // Neither word nor _rels exists yet, so write has to create both. The é must arrive as the two
    // UTF-8 bytes C3 A9, with no byte order mark or added newline, since the whole content is
    // compared.
    PackageZip::write(u"<w>é</w>"_qs, u"word/_rels/document.xml.rels"_qs, ws.path);
    QFile part(ws.path + u"/word/_rels/document.xml.rels"_qs);
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    EXPECT_EQ(part.readAll(), "<w>\xc3\xa9</w>");
    part.close();
    // The new content is 3 bytes against the 9 already there, so a write that did not truncate
    // would leave an old tail behind.
    PackageZip::write(u"new"_qs, u"word/_rels/document.xml.rels"_qs, ws.path);
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    EXPECT_EQ(part.readAll(), "new");

    // A part path may not leave the workspace.
    EXPECT_ANY_THROW(PackageZip::write(u"x"_qs, u"../escape.txt"_qs, ws.path));
    // An absolute part path throws too, rather than being read as relative to the workspace.
    EXPECT_ANY_THROW(PackageZip::write(u"x"_qs, u"/abs.txt"_qs, ws.path));
}

TEST(PackageZip, AWorkspaceGoesToTmpWhenTmpdirNamesNoFolder)
{
    const QByteArray saved = qgetenv("TMPDIR");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
    // was set is kept apart for the guard to choose between restoring and unsetting.
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    // The environment belongs to the whole process, so later tests would see the changed TMPDIR if
    // it were not put back on every way out of this one.
    const auto restore = qScopeGuard([&] {
        if (had)
            qputenv("TMPDIR", saved);
        else
            qunsetenv("TMPDIR");
    });
    qputenv("TMPDIR", "/nonexistent-tovi-tmpdir");
    Workspace ws;
    EXPECT_EQ(QFileInfo(ws.path).absolutePath(), u"/tmp"_qs);
    EXPECT_TRUE(QFileInfo(ws.path).isDir());
}

TEST(PackageZip, StoredFirstThenSortedDeflatedWithoutFolderEntries)
{
    Workspace ws;
    PackageZip::write(u"application/vnd.oasis.opendocument.text"_qs, u"mimetype"_qs, ws.path);
    PackageZip::write(QString(2000, u'a'), u"word/document.xml"_qs, ws.path);
    // Compressible parts (zip stores what deflating would not shrink).
    PackageZip::write(u"<Types/>"_qs.repeated(50), u"[Content_Types].xml"_qs, ws.path);
    PackageZip::write(u"<r/>"_qs.repeated(50), u"_rels/.rels"_qs, ws.path);
    // A name with a leading dash could be taken for an option if it reached a command line bare.
    PackageZip::write(u"dash"_qs.repeated(50), u"-odd"_qs, ws.path);
    test::TempDir out;
    out.write(u"Report.docx"_qs, "existing");

    const QString published = PackageZip::zip(ws.path, out.file(u"Report.docx"_qs), {u"mimetype"_qs});
    // The name was already taken, so the archive is published under the next free one, with the
    // number before the extension.
    EXPECT_EQ(QFileInfo(published).fileName(), u"Report 2.docx"_qs);
    // The existing file is never replaced or deleted; no leftovers.
    QFile existing(out.file(u"Report.docx"_qs));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "existing");
    EXPECT_EQ(out.entries(), (QStringList{u"Report 2.docx"_qs, u"Report.docx"_qs}));

    // The listing is in archive order. The stored-first part leads, then the rest follow by
    // character code: '-' (2D), '[' (5B), '_' (5F), 'w' (77).
    EXPECT_EQ(toolLines(u"/usr/bin/unzip"_qs, {u"-Z1"_qs, published}),
              (QStringList{u"mimetype"_qs, u"-odd"_qs, u"[Content_Types].xml"_qs, u"_rels/.rels"_qs,
                           u"word/document.xml"_qs}));
    // zipinfo -v names each entry's method.
    const QStringList verbose = toolLines(u"/usr/bin/zipinfo"_qs, {u"-v"_qs, published});
    QStringList methods;
    for (const QString &line : verbose) {
        // Everything after the first colon is the method, so "compression method: none (stored)"
        // gives "none (stored)".
        if (line.trimmed().startsWith(u"compression method:"_qs))
            methods << line.section(u':', 1).trimmed();
    }
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(methods.size(), 5);
    EXPECT_EQ(methods[0], u"none (stored)"_qs);
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(methods[i].startsWith(u"deflated"_qs)) << methods[i].toStdString();

    EXPECT_EQ(PackageZip::readEntry(u"mimetype"_qs, published), QByteArray("application/vnd.oasis.opendocument.text"));
    EXPECT_EQ(PackageZip::readEntry(u"word/document.xml"_qs, published), QByteArray(2000, 'a'));
}

TEST(PackageZip, EmptyStoredFirstListAndOnlyStoredEntries)
{
    Workspace ws;
    PackageZip::write(u"b"_qs, u"b.txt"_qs, ws.path);
    PackageZip::write(u"a"_qs, u"a.txt"_qs, ws.path);
    test::TempDir out;
    // With no stored-first names the order is purely sorted: a.txt leads although b.txt was
    // written first.
    const QString plain = PackageZip::zip(ws.path, out.file(u"P.zip"_qs), {});
    EXPECT_EQ(toolLines(u"/usr/bin/unzip"_qs, {u"-Z1"_qs, plain}), (QStringList{u"a.txt"_qs, u"b.txt"_qs}));
    // Here the caller's list sets the order, so b.txt comes before a.txt, and no entry is left for
    // the sorted rest.
    const QString stored = PackageZip::zip(ws.path, out.file(u"S.zip"_qs), {u"b.txt"_qs, u"a.txt"_qs});
    EXPECT_EQ(toolLines(u"/usr/bin/unzip"_qs, {u"-Z1"_qs, stored}), (QStringList{u"b.txt"_qs, u"a.txt"_qs}));
}

TEST(PackageZip, EmptyWorkspaceFailsAsUnwritableAndLeavesNothing)
{
    Workspace ws;
    test::TempDir out;
    // Caught by hand rather than with EXPECT_THROW, so that the error's value and its message can
    // be compared too.
    try {
        PackageZip::zip(ws.path, out.file(u"Empty.xlsx"_qs), {});
        FAIL() << "expected EditableImageError";
    } catch (const EditableImageError &error) {
        EXPECT_EQ(error, EditableImageError::unwritable(out.file(u"Empty.xlsx"_qs)));
        EXPECT_EQ(error.description(), u"“Empty.xlsx” couldn’t be saved."_qs);
    }
    EXPECT_TRUE(out.entries().isEmpty());
}

TEST(PackageZip, CancelledZipLeavesNothing)
{
    Workspace ws;
    PackageZip::write(u"x"_qs, u"x.txt"_qs, ws.path);
    test::TempDir out;
    std::stop_source stop;
    // The stop is requested before zip is called, so the outcome does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(PackageZip::zip(ws.path, out.file(u"C.zip"_qs), {}, stop.get_token()), Cancelled);
    EXPECT_TRUE(out.entries().isEmpty());
}

TEST(PackageZip, MemoryAndWorkspaceFormsWriteTheSameArchive)
{
    const std::vector<PackageZip::Entry> parts = {
        {u"word/document.xml"_qs, QByteArray("<w:p/>").repeated(400)},
        {u"a.txt"_qs, "top-level a.txt sorts after the folder a"},
        {u"mimetype"_qs, "application/test"},
        {u"[Content_Types].xml"_qs, QByteArray("<Types/>").repeated(40)},
        {u"a/b.xml"_qs, "stored with its folder"},
        {u"word/_rels/document.xml.rels"_qs, QByteArray("<r/>").repeated(40)},
        {u"_rels/.rels"_qs, QByteArray("<r/>").repeated(40)},
        {u"Z"_qs, {}},
    };
    // A stored-first name can also be a folder: "a" takes in a/b.xml, but not a.txt, which only
    // shares its first letter.
    const QStringList storedFirst{u"mimetype"_qs, u"a"_qs};
    // After the stored-first parts, 'Z' (5A) sorts before '[' (5B), '_' (5F), 'a' and 'w'. Inside
    // word, "_rels" comes before "document.xml" for the same reason.
    const QStringList order{u"mimetype"_qs,
                            u"a/b.xml"_qs,
                            u"Z"_qs,
                            u"[Content_Types].xml"_qs,
                            u"_rels/.rels"_qs,
                            u"a.txt"_qs,
                            u"word/_rels/document.xml.rels"_qs,
                            u"word/document.xml"_qs};
    Workspace ws;
    for (const PackageZip::Entry &part : parts)
        PackageZip::writeBytes(part.bytes, part.name, ws.path);
    test::TempDir out;
    const QString fromMemory = PackageZip::zip(parts, out.file(u"M.docx"_qs), storedFirst);
    const QString fromFolder = PackageZip::zip(ws.path, out.file(u"W.docx"_qs), storedFirst);
    EXPECT_EQ(out.entries(), (QStringList{u"M.docx"_qs, u"W.docx"_qs}));
    for (const QString &published : {fromMemory, fromFolder}) {
        // Testing with -t unpacks the entries and checks their CRCs, which listing the names would
        // not do.
        EXPECT_NO_THROW(toolLines(u"/usr/bin/unzip"_qs, {u"-tq"_qs, published}));
        EXPECT_EQ(toolLines(u"/usr/bin/unzip"_qs, {u"-Z1"_qs, published}), order);
        QStringList methods;
        // The short listing has two heading lines and a closing total; mid keeps just the entry
        // lines between them. Split at spaces, field 5 is the method, after permissions, version,
        // system, size and type.
        for (const QString &line : toolLines(u"/usr/bin/zipinfo"_qs, {published}).mid(2, order.size()))
            methods << line.split(u' ', Qt::SkipEmptyParts).value(5);
        // Stored first; the rest deflated unless deflating would not shrink them (as zip).
        EXPECT_EQ(methods, (QStringList{u"stor"_qs, u"stor"_qs, u"stor"_qs, u"defX"_qs, u"defX"_qs, u"stor"_qs,
                                        u"defX"_qs, u"defX"_qs}));
        // The empty part Z must come back as an empty array; a nullopt would not compare equal to
        // its bytes.
        for (const PackageZip::Entry &part : parts)
            EXPECT_EQ(PackageZip::readEntry(part.name, published), part.bytes) << part.name.toStdString();
    }
}

TEST(PackageZip, FailuresLeaveNothingBehind)
{
    test::TempDir out;
    const QString destination = out.file(u"Out.docx"_qs);
    const std::vector<PackageZip::Entry> good{{u"word/document.xml"_qs, "<w/>"}};
    Workspace withLink;
    PackageZip::write(u"x"_qs, u"word/document.xml"_qs, withLink.path);
    QFile::link(u"/etc/hostname"_qs, withLink.path + u"/word/link.xml"_qs);
    // Opening a FIFO to read blocks until a writer appears, so a zip that tried it would hang here
    // instead of failing.
    Workspace withFifo;
    PackageZip::write(u"x"_qs, u"a.xml"_qs, withFifo.path);
    ::mkfifo(QFile::encodeName(withFifo.path + u"/pipe"_qs).constData(), 0600);
    std::stop_source stop;
    stop.request_stop();

    const EditableImageError unwritable = EditableImageError::unwritable(destination);
    // The lambdas capture by reference and run later in the loop, so the workspaces and the
    // destination must outlive the table. The cases share one destination, hence one expected
    // error.
    const std::vector<std::pair<const char *, std::function<void()>>> unwritableCases = {
        {"name leaving the package",
         [&] {
             PackageZip::zip({{u"../x.xml"_qs, "x"}}, destination, {});
         }},
        {"name used twice",
         [&] {
             PackageZip::zip({{u"a"_qs, "x"}, {u"a"_qs, "y"}}, destination, {});
         }},
        {"missing stored-first part", [&] { PackageZip::zip(good, destination, {u"mimetype"_qs}); }},
        {"no entries", [&] { PackageZip::zip(std::vector<PackageZip::Entry>{}, destination, {}); }},
        {"symlink in the workspace", [&] { PackageZip::zip(withLink.path, destination, {}); }},
        {"FIFO in the workspace", [&] { PackageZip::zip(withFifo.path, destination, {}); }},
    };
    for (const auto &[what, run] : unwritableCases) {
        try {
            run();
            // ADD_FAILURE records the miss and lets the loop go on, where FAIL would return and
            // skip the remaining cases.
            ADD_FAILURE() << what << ": expected EditableImageError";
        } catch (const EditableImageError &error) {
            EXPECT_EQ(error, unwritable) << what;
        }
        // Checked after each case, so a leftover is reported against the case that made it.
        EXPECT_TRUE(out.entries().isEmpty()) << what;
    }
    EXPECT_THROW(PackageZip::zip(good, destination, {}, stop.get_token()), Cancelled);
    EXPECT_TRUE(out.entries().isEmpty());
    // A destination under a file is the save error of a missing folder, as before.
    const QString file = out.write(u"file"_qs, "f");
    EXPECT_THROW(PackageZip::zip(good, file + u"/Out.docx"_qs, {}), SaveError);
    EXPECT_EQ(out.entries(), QStringList{u"file"_qs});
}

TEST(PackageZip, FullDiskIsUnwritableAndLeavesNothing)
{
    test::TempDir scratch;
    const QString folder = scratch.file(u"small"_qs);
    QDir().mkpath(folder);
    // Mounting needs privileges that many test environments lack, so the test is skipped there.
    // The skip returns before the unmount guard exists.
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); needs CAP_SYS_ADMIN";
    // Declared after scratch, so it is destroyed first: the file system is detached before the
    // scratch folder is removed. MNT_DETACH works even while something still has a file open in
    // it.
    struct Unmount
    {
        QString folder;
        ~Unmount() { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); }
    } unmount{folder};
    // 256 << 10 is 262144 bytes, four times the 64k file system.
    QByteArray noise(256 << 10, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run. The arithmetic wraps at 32 bits, and the top
    // byte is used because the low bits of such a generator repeat quickly. The first step gives
    // 1015568748, whose top byte is 3C. Noise hardly deflates, so the archive cannot shrink enough
    // to fit.
    quint32 state = 1;
    for (char &c : noise)
        c = char((state = state * 1664525u + 1013904223u) >> 24);
    const QString destination = folder + u"/Big.xlsx"_qs;
    try {
        PackageZip::zip({{u"xl/media/noise.bin"_qs, noise}}, destination, {});
        FAIL() << "expected EditableImageError";
    } catch (const EditableImageError &error) {
        EXPECT_EQ(error, EditableImageError::unwritable(destination));
    }
    // Hidden and System are named so that a leftover with a leading dot counts as well.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST(PackageZip, ReadEntryExactNameMissingEmptyAndCapped)
{
    test::TempDir dir;
    dir.write(u"src/preview.jpg"_qs, QByteArray(5000, 'p'));
    dir.write(u"src/empty"_qs, QByteArray());
    dir.write(u"src/Data/preview.jpg"_qs, "nested");
    ProcessOptions options;
    // Zipping "." from inside src makes the entry names relative to it, so the part is
    // "preview.jpg" and not "src/preview.jpg".
    options.workingDirectory = dir.file(u"src"_qs);
    ProcessRunner::run(u"/usr/bin/zip"_qs, {u"-qr"_qs, dir.file(u"a.zip"_qs), u"."_qs}, options, {});
    const QString archive = dir.file(u"a.zip"_qs);

    EXPECT_EQ(PackageZip::readEntry(u"preview.jpg"_qs, archive), QByteArray(5000, 'p'));
    EXPECT_EQ(PackageZip::readEntry(u"Data/preview.jpg"_qs, archive), QByteArray("nested"));
    // An empty entry is found and yields an empty array, which is distinct from the nullopt of a
    // missing one.
    EXPECT_EQ(PackageZip::readEntry(u"empty"_qs, archive), QByteArray());
    // Exact names only: no patterns, no case folding.
    EXPECT_EQ(PackageZip::readEntry(u"*.jpg"_qs, archive), std::nullopt);
    EXPECT_EQ(PackageZip::readEntry(u"PREVIEW.JPG"_qs, archive), std::nullopt);
    EXPECT_EQ(PackageZip::readEntry(u"missing"_qs, archive), std::nullopt);
    EXPECT_EQ(PackageZip::readEntry(u"preview.jpg"_qs, dir.file(u"nope.zip"_qs)), std::nullopt);
    EXPECT_EQ(PackageZip::readEntry(u"preview.jpg"_qs, dir.write(u"bad.zip"_qs, "not a zip")), std::nullopt);
    // An endless device: reading it to the end would never finish, so this has to give up without
    // trying.
    EXPECT_EQ(PackageZip::readEntry(u"preview.jpg"_qs, u"/dev/zero"_qs), std::nullopt);
    // Over the cap.
    EXPECT_EQ(PackageZip::readEntry(u"preview.jpg"_qs, archive, 4999), std::nullopt);
    // The cap is inclusive: 5000 bytes pass a cap of 5000, while 4999 yields nullopt and not a
    // shortened entry.
    EXPECT_EQ(PackageZip::readEntry(u"preview.jpg"_qs, archive, 5000), QByteArray(5000, 'p'));
}

TEST(XmlEscape, EntitiesAndInvalidCharacters)
{
    // The apostrophe, tab, newline and carriage return stay as they are; U+0001 vanishes without a
    // replacement, so g and h become neighbours.
    EXPECT_EQ(xmlEscaped(u"a & b < c > d \" e ' f\tg\u0001h\ni\rj"_qs), u"a &amp; b &lt; c &gt; d &quot; e ' f\tg"
                                                                        "h\ni\rj"_qs);
    // U+FFFE, U+FFFF, lone surrogates and C0 controls go; others stay.
    QString text = u"x"_qs;
    text += QChar(0xFFFE);
    text += QChar(0xFFFF);
    text += QChar(0xD800);
    // The y keeps D800 and DC00 apart. Side by side they would form a valid pair, U+10000, and be
    // kept.
    text += u"y"_qs;
    text += QChar(0xDC00);
    text += QChar(0x7F); // DEL is a Char in XML 1.0
    text += QChar(0x85);
    // These four bytes are U+1F600, held in the QString as the pair D83D DE00, which must survive
    // whole.
    text += QString::fromUtf8("\xF0\x9F\x98\x80");
    text += QChar(0x1F);
    text += QChar(0xFFFD);
    QString expected = u"xy"_qs;
    expected += QChar(0x7F);
    expected += QChar(0x85);
    expected += QString::fromUtf8("\xF0\x9F\x98\x80");
    expected += QChar(0xFFFD);
    EXPECT_EQ(xmlEscaped(text), expected);
    // A surrogate pair in the wrong order is two lone halves.
    QString reversed;
    reversed += QChar(0xDE00);
    reversed += QChar(0xD83D);
    EXPECT_EQ(xmlEscaped(reversed), QString());
    // Invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(xmlEscaped(QByteArray("a\xff\xfe<")), u"a\uFFFD\uFFFD&lt;"_qs);
    // ED A0 80 is the three-byte pattern for U+D800, which UTF-8 forbids, so no surrogate may come
    // out of decoding it.
    EXPECT_EQ(xmlEscaped(QByteArray("\xed\xa0\x80")).contains(QChar(0xD800)), false);
}
