/*
 * Checks a settings store that keeps keyed JSON values in one file per suite: where the file lies,
 * how values are typed and read back, when changes are signalled, and what happens when the file
 * or folder is unusable. Each test works in a temporary folder of its own, so the user's settings
 * stay untouched. Several tests write through one Defaults object and then read the raw file or
 * open a second object, because the first could answer from memory.
 */
#include "Foundation/Defaults.h"

#include "support/TempDir.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovi;

namespace {

// Reads the file without going through Defaults, so the JSON types on disk can be checked. A file
// that can't be opened or parsed gives an empty object.
QJsonObject fileObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

TEST(Defaults, SuiteFileNames)
{
    test::TempDir dir;
    EXPECT_EQ(Defaults({}, dir.path()).filePath(), dir.file("defaults.json"));
    // The leading dot and both slashes become underscores; the second dot may stay, since "_." no
    // longer names a parent folder.
    EXPECT_EQ(Defaults("tovi.kit", dir.path()).filePath(), dir.file("tovi.kit.json"));
    // A suite name never leaves the folder.
    EXPECT_EQ(Defaults("../x/y", dir.path()).filePath(), dir.file("_._x_y.json"));
}

TEST(Defaults, HonoursXdgConfigHome)
{
    test::TempDir dir;
    // The environment belongs to the whole process, so the old value is put back at the end. A
    // null result means the variable was unset, which differs from being set to an empty string.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    EXPECT_EQ(Defaults::configFolder(), dir.file("toviconvert"));
    EXPECT_EQ(Defaults().filePath(), dir.file("toviconvert/defaults.json"));
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}

TEST(Defaults, WritesTypedValuesAndReadsThemBack)
{
    test::TempDir dir;
    {
        // The inner scope destroys the writer before anything is read back, so the checks below
        // depend on what reached the disk.
        Defaults defaults({}, dir.file("nested/config"));
        defaults.setInteger("trigger", 0xA0000);
        defaults.setString("outputSettings", "{\"video\":{}}");
        defaults.setBoolean("introductionShown", true);
        defaults.setStringList("TourCompletedSteps", {"convert", "welcome"});
        defaults.setValue("rate", 1.5);
        EXPECT_TRUE(defaults.lastWriteSucceeded());
    }
    const QJsonObject stored = fileObject(dir.file("nested/config/defaults.json"));
    EXPECT_TRUE(stored.value("trigger").isDouble());
    EXPECT_EQ(stored.value("trigger").toInteger(), 0xA0000);
    EXPECT_TRUE(stored.value("outputSettings").isString());
    EXPECT_TRUE(stored.value("introductionShown").isBool());
    EXPECT_TRUE(stored.value("TourCompletedSteps").isArray());

    Defaults again({}, dir.file("nested/config"));
    EXPECT_EQ(again.integer("trigger"), 0xA0000);
    EXPECT_EQ(again.string("outputSettings"), QString("{\"video\":{}}"));
    EXPECT_EQ(again.boolean("introductionShown"), true);
    EXPECT_EQ(again.stringList("TourCompletedSteps"), QStringList({"convert", "welcome"}));
    EXPECT_DOUBLE_EQ(again.value("rate").toDouble(), 1.5);
    // The file holds integers as integers.
    QFile file(again.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw text is searched because QJsonValue has one number type for integers and doubles.
    // 0xA0000 is 655360 and must appear with all its digits, not in exponent form.
    EXPECT_TRUE(file.readAll().contains("655360"));
}

TEST(Defaults, ReadersFallBackOnOtherTypes)
{
    test::TempDir dir;
    dir.write("defaults.json", R"({"n": 5.9, "neg": -2.5, "s": "42", "bad": "x", "b": true,
        "arr": ["a", 1], "huge": 1e300, "zero": 0.25, "yes": "YES", "one": 1})");
    Defaults defaults({}, dir.path());
    // Fractions are cut toward zero: 5.9 gives 5, -2.5 gives -2 and 0.25 gives 0. Numeric strings
    // are parsed and true counts as 1; a missing key or unparsable text gives 0.
    EXPECT_EQ(defaults.integer("n"), 5);
    EXPECT_EQ(defaults.integer("neg"), -2);
    EXPECT_EQ(defaults.integer("s"), 42);
    EXPECT_EQ(defaults.integer("bad"), 0);
    EXPECT_EQ(defaults.integer("b"), 1);
    EXPECT_EQ(defaults.integer("missing"), 0);
    // 1e300 is far outside the range of qint64, where a plain cast is undefined, so the reader
    // must clamp.
    EXPECT_EQ(defaults.integer("huge"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(defaults.integer("zero"), 0);
    // The optional readers are strict about type: a number is no string, and 1 is no boolean. isOn
    // is the lenient one, accepting 1 and "YES".
    EXPECT_EQ(defaults.string("n"), std::nullopt);
    EXPECT_EQ(defaults.boolean("one"), std::nullopt);
    EXPECT_TRUE(defaults.isOn("one"));
    EXPECT_TRUE(defaults.isOn("yes"));
    EXPECT_FALSE(defaults.isOn("bad"));
    EXPECT_FALSE(defaults.isOn("missing"));
    // A single element that isn't a string rejects the whole list rather than being dropped.
    EXPECT_EQ(defaults.stringList("arr"), std::nullopt);
}

TEST(Defaults, MalformedFileReadsAsEmpty)
{
    // In turn: an empty file, a root that is no object, cut-off JSON, a bare null, and bytes that
    // aren't valid UTF-8.
    for (const char *content : {"", "[1,2]", "{\"a\":", "null", "\xff\xfe"}) {
        test::TempDir dir;
        dir.write("defaults.json", content);
        Defaults defaults({}, dir.path());
        EXPECT_FALSE(defaults.contains("a")) << content;
        defaults.setInteger("a", 1);
        // A fresh object proves that the write replaced the malformed file, and that it can be
        // parsed again.
        EXPECT_EQ(Defaults({}, dir.path()).integer("a"), 1) << content;
    }
}

TEST(Defaults, OneSignalPerChangedKey)
{
    test::TempDir dir;
    Defaults defaults({}, dir.path());
    QStringList spy;
    // Connected without a context object, the lambda runs inside the emitting call, so the list is
    // complete without an event loop.
    QObject::connect(&defaults, &Defaults::changed, [&](const QString &key) { spy.append(key); });
    defaults.setInteger("a", 1);
    defaults.setInteger("a", 1); // same value: written, not signalled
    defaults.setString("b", "x");
    defaults.remove("a");
    defaults.remove("a"); // nothing to remove
    EXPECT_EQ(spy, QStringList({"a", "b", "a"}));

    // Another writer changes the file; reload reports only what differs.
    dir.write("defaults.json", R"({"b": "x", "c": true})");
    spy.clear();
    defaults.reload();
    // "a" was already removed and "b" still holds "x", so only the new "c" differs from memory.
    EXPECT_EQ(spy, QStringList({"c"}));
}

TEST(Defaults, WriteReplacesFileAtomically)
{
    test::TempDir dir;
    Defaults defaults({}, dir.path());
    defaults.setInteger("a", 1);
    defaults.setInteger("a", 2);
    // Only the settings file remains: no temporary files beside it.
    EXPECT_EQ(dir.entries(), QStringList({"defaults.json"}));
    EXPECT_EQ(QFile(defaults.filePath()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
}

TEST(Defaults, UnwritableFolderKeepsValuesInMemory)
{
    test::TempDir dir;
    dir.write("blocker", "file, not a folder");
    // A regular file stands where a parent folder is needed, so creating the folder fails even for
    // root, which permission bits would not stop.
    Defaults defaults({}, dir.file("blocker/sub"));
    defaults.setInteger("a", 3);
    EXPECT_FALSE(defaults.lastWriteSucceeded());
    EXPECT_EQ(defaults.integer("a"), 3);
}

// Only a regular file is read: a FIFO in its place would block every start.
TEST(Defaults, FifoInPlaceOfTheFileReadsAsEmpty)
{
    test::TempDir dir;
    const QString fifo = dir.file("defaults.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::atomic<bool> done = false;
    bool read = true;
    // The read runs on its own thread, so that a blocking open() stalls only that thread and the
    // loop below can release it.
    std::thread reader([&] {
        read = Defaults({}, dir.path()).contains("a");
        done = true;
    });
    // A reader waiting in open() is let go by a writer that comes and goes.
    while (!done) {
        // With O_NONBLOCK, opening a FIFO for writing fails until some reader has it open, so a
        // valid descriptor means that a reader is there.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // These 8 bytes are a complete object holding "a", so a reader that does take the
            // FIFO's content ends with read true and fails the test.
            [[maybe_unused]] const ssize_t written = ::write(fd, "{\"a\": 1}", 8);
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joining first makes the plain bool read visible to this thread.
    reader.join();
    EXPECT_FALSE(read);
}
