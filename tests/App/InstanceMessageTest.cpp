/*
 * Checks the byte messages that carry file paths to a running instance, and the check those paths
 * go through before use. Messages are encoded and fed to a decoder in pieces, then hand-built
 * bytes with false lengths and counts are fed to it, which header() and u32() put together. A
 * message is a ten-byte header, with a big-endian payload length at its end, and for paths a count
 * followed by each path's length and bytes. The last tests put real files, folders, pipes and
 * sockets before InstancePaths::check, which splits them into usable paths and sentences about the
 * rest.
 */
#include "App/InstanceMessage.h"

#include "support/TempDir.h"

#include <QFile>
#include <QtEndian>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovi;
using Status = InstanceMessage::Decoder::Status;

namespace {

// Four bytes of magic, one of version, one for the command and four for the length. The length is
// only what the message claims, so a case can announce more than it sends.
QByteArray header(char command, std::uint32_t length)
{
    QByteArray bytes("TOVI\x01", 5);
    bytes.append(command);
    char size[4];
    qToBigEndian(length, size);
    return bytes + QByteArray(size, 4);
}

// The form of the path count and of each path's length inside the payload.
QByteArray u32(std::uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// A new decoder for each call, given everything in one piece, so no case inherits the state of
// another.
Status decode(const QByteArray &bytes)
{
    InstanceMessage::Decoder decoder;
    return decoder.feed(bytes);
}

} // namespace

// Names with spaces, quotes, line breaks and bytes that are not UTF-8 arrive as they were.
TEST(InstanceMessage, PathsTravelAsBytes)
{
    const QList<QByteArray> paths{"/home/me/a file.png", "/tmp/quote\"d 'n' $HOME", "/tmp/line\nbreak.md",
                                  QByteArray("/tmp/latin1-\xe9\xff.txt"), "/"};
    const std::optional<QByteArray> bytes = InstanceMessage::wheel(paths).encode();
    ASSERT_TRUE(bytes);
    // Fed in pieces of every size, the message comes out whole.
    for (int piece : {1, 3, 7, 64, int(bytes->size())}) {
        InstanceMessage::Decoder decoder;
        Status status = Status::needMore;
        for (qsizetype at = 0; at < bytes->size(); at += piece) {
            // Checked before every piece: the decoder may neither finish nor refuse while bytes
            // are still to come. At one byte a time, this cuts through every number and every
            // path.
            ASSERT_EQ(status, Status::needMore);
            status = decoder.feed(bytes->mid(at, piece));
        }
        ASSERT_EQ(status, Status::done) << piece;
        EXPECT_EQ(decoder.message(), InstanceMessage::wheel(paths));
    }
    // The command without paths is complete with its header alone.
    InstanceMessage::Decoder decoder;
    ASSERT_EQ(decoder.feed(*InstanceMessage::reopen().encode()), Status::done);
    EXPECT_EQ(decoder.message(), InstanceMessage::reopen());
}

TEST(InstanceMessage, EncodingRefusesWhatTheDecoderWouldRefuse)
{
    // In turn: no path at all, a relative one, an empty one, one with a NUL inside, and one of
    // 4097 bytes, a byte over the limit.
    for (const QList<QByteArray> &paths :
         {QList<QByteArray>{}, QList<QByteArray>{"relative/path"}, QList<QByteArray>{""},
          QList<QByteArray>{QByteArray("/nul\0inside", 11)}, QList<QByteArray>{"/" + QByteArray(4096, 'a')}})
        EXPECT_FALSE(InstanceMessage::wheel(paths).encode().has_value());
    // The slash and 4095 letters make 4096 bytes, the longest path that is accepted.
    EXPECT_TRUE(InstanceMessage::wheel({"/" + QByteArray(4095, 'a')}).encode().has_value());
    // Every path here is fine by itself; it is their number that is refused. The decoder must
    // refuse the same count when it is announced, as a case below shows.
    QList<QByteArray> many(10001, "/tmp/x");
    EXPECT_FALSE(InstanceMessage::wheel(many).encode().has_value());
}

// Garbage and oversized lengths are refused from the header, before the rest arrives.
TEST(InstanceMessage, HostileBytesAreRefused)
{
    const QByteArray wheelOne = *InstanceMessage::wheel({"/tmp/a"}).encode();
    struct Case
    {
        const char *what;
        QByteArray bytes;
        Status expected;
    };
    // A payload of 14 is 4 bytes of count, 4 of path length and the 6 of “/tmp/a”, so a count of 2
    // or a path length of 60 asks for bytes that are not there. With 0xffffffff, adding the ten
    // header bytes in 32 bits would wrap round to 9. Cases that announce a size and send no
    // payload must be refused from the header, not answered with needMore.
    const std::vector<Case> cases{
        {"HTTP", "GET / HTTP/1.1\r\n", Status::malformed},
        {"wrong magic, one byte", "X", Status::malformed},
        {"wrong version", QByteArray("TOVI\x02", 5), Status::malformed},
        {"unknown command", QByteArray("TOVI\x01\x07", 6), Status::malformed},
        {"10 MB announced", header(2, 10 * 1024 * 1024), Status::malformed},
        {"length beyond 4 GiB-1 wraps nowhere", header(2, 0xffffffff), Status::malformed},
        {"reopen with a payload", header(1, 4) + u32(0), Status::malformed},
        {"no paths", header(2, 4) + u32(0), Status::malformed},
        {"count larger than the paths", header(2, 14) + u32(2) + u32(6) + "/tmp/a", Status::malformed},
        {"path longer than the payload", header(2, 14) + u32(1) + u32(60) + "/tmp/a", Status::malformed},
        {"zero-length path", header(2, 8) + u32(1) + u32(0), Status::malformed},
        {"relative path", header(2, 13) + u32(1) + u32(5) + "tmp/a", Status::malformed},
        {"NUL in a path", header(2, 14) + u32(1) + u32(6) + QByteArray("/tm\0/a", 6), Status::malformed},
        {"bytes after the message", wheelOne + "x", Status::malformed},
        {"too many paths announced", header(2, 4) + u32(10001), Status::malformed},
        {"half a header", QByteArray("TOVI\x01\x02\x00", 7), Status::needMore},
        {"a whole message", wheelOne, Status::done},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.bytes), c.expected) << c.what;

    // A sender that keeps writing past a refusal stays refused.
    InstanceMessage::Decoder decoder;
    EXPECT_EQ(decoder.feed(header(2, 10 * 1024 * 1024)), Status::malformed);
    EXPECT_EQ(decoder.feed(QByteArray(1024 * 1024, 'a')), Status::malformed);
}

TEST(InstanceMessage, PathsAreCheckedBeforeTheWheelOpens)
{
    test::TempDir dir;
    const QString file = dir.write("a file.md", "x");
    QDir(dir.path()).mkdir("folder");
    const QByteArray fifo = QFile::encodeName(dir.file("pipe.md"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const QByteArray socketPath = QFile::encodeName(dir.file("socket"));
    // Binding is what creates the socket's entry in the folder; nothing ever listens or connects.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    // The first file is given again at the end and must come out once. The name with the byte ff
    // does not exist either, but is reported as invalid text.
    const InstancePaths checked = InstancePaths::check(
        {QFile::encodeName(file), QFile::encodeName(dir.file("folder")), QFile::encodeName(dir.file("missing.md")),
         fifo, socketPath, "/dev/null", QFile::encodeName(dir.path()) + "/bad-\xff.md", QFile::encodeName(file)});
    ::close(fd);
    // Files and folders stay (each once); everything else is named in a sentence.
    EXPECT_EQ(checked.paths, QStringList({file, dir.file("folder")}));
    // An assertion, because the lines below index the list. The sentences follow the order of the
    // paths given.
    ASSERT_EQ(checked.problems.size(), 5);
    EXPECT_EQ(checked.problems[0], "“missing.md” doesn’t exist.");
    EXPECT_EQ(checked.problems[1], "“pipe.md” isn’t a file or a folder.");
    EXPECT_EQ(checked.problems[2], "“socket” isn’t a file or a folder.");
    EXPECT_EQ(checked.problems[3], "“null” isn’t a file or a folder.");
    EXPECT_TRUE(checked.problems[4].contains("isn’t valid text")) << checked.problems[4].toStdString();
}

// A file or folder the user cannot read is named, not handed to the wheel. Run as
// root, the check runs in a child that has become an ordinary user.
TEST(InstanceMessage, UnreadablePathsAreNamed)
{
    // Mode 0711 lets another user reach the files by name without being able to list the folder.
    test::TempDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
    const QString readable = dir.write("open.md", "x");
    ::chmod(QFile::encodeName(readable).constData(), 0644);
    const QString closed = dir.write("closed.md", "x");
    ::chmod(QFile::encodeName(closed).constData(), 0);
    QDir(dir.path()).mkdir("locked");
    ::chmod(QFile::encodeName(dir.file("locked")).constData(), 0);
    const QList<QByteArray> paths{QFile::encodeName(closed), QFile::encodeName(dir.file("locked")),
                                  QFile::encodeName(readable)};
    // Gives back a plain bool because it may run in a forked child, where a failed expectation
    // would not be counted by the parent.
    const auto checkedAsUser = [&paths] {
        const InstancePaths checked = InstancePaths::check(paths);
        return checked.problems == QStringList({"“closed.md” couldn’t be read.", "“locked” couldn’t be read."})
               && checked.paths == QStringList({QFile::decodeName(paths[2])});
    };
    // An ordinary user is already stopped by mode 0. Root is not, so for root the check needs a
    // child with fewer rights.
    if (::geteuid() != 0) {
        EXPECT_TRUE(checkedAsUser());
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since after setuid the process may no longer change it. Leaving
        // through _exit skips destructors and exit handlers, so the child does not delete the
        // folder the parent still uses.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(checkedAsUser() ? 0 : 1);
    }
    int status = 0;
    // The child's exit code carries the result: 0 when both lists were right, 1 when they were
    // not, 2 when the switch of user failed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become an ordinary user";
}
