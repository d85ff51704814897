/*
 * Checks how a raw error becomes text fit for the user. FailureMessage::describe chooses a message
 * from keywords in a tool's output, the kind of source file and whether the source's folder can be
 * written; sanitized, shownName and oneLine tidy single strings. The local describe helpers
 * rethrow the result and flatten it into a Described for comparison. The FailureSources files lie
 * in a writable folder, so there a permission message can come only from the tool's words; the
 * unwritable case mounts a read-only file system instead.
 */
#include "Foundation/FailureMessage.h"

#include "Foundation/ConversionError.h"
#include "Foundation/ProcessRunner.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/mount.h>

using namespace tovi;

namespace {

// The text of what describe() gives, and whether it is a ConversionError.
struct Described
{
    bool conversionError = false;
    QString text;
};

// FailureMessage::describe returns an exception_ptr, whose content can be reached only by
// rethrowing it. An exception that is neither of the caught types leaves this helper and fails the
// test.
Described describe(const std::exception_ptr &error, const QString &source, bool byUser = true)
{
    try {
        std::rethrow_exception(FailureMessage::describe(error, source, byUser));
    } catch (const ConversionError &e) {
        return {true, e.description()};
    } catch (const Error &e) {
        return {false, e.description()};
    }
    return {};
}

// Wraps a plain error object. The error is copied as its static type E, so pass the concrete type,
// not a reference to a base. The inner call can't recurse: for an exception_ptr the non-template
// overload is preferred.
template <typename E> Described describe(const E &error, const QString &source)
{
    return describe(std::make_exception_ptr(error), source);
}

class FailureSources : public ::testing::Test
{
protected:
    // Must stay the first member: the initialisers below write into it, and members are
    // initialised in order of declaration.
    test::TempDir dir;
    // The length is given because the data holds a zero byte, at which a plain C string would end.
    QString archive = dir.write(u"Backup.tar.gz"_qs, QByteArray("\x1f\x8b\x08\x00", 4) + QByteArray(64, '\0'));
    QString text = dir.write(u"notes.txt"_qs, "hello");
    // The literal is split so that \x18 ends there; joined, the "f" of "ftyp" would be read as
    // another hex digit. The 12 is 4 bytes plus the 8 letters, needed because the data starts with
    // zero bytes.
    QString video = dir.write(u"clip.mp4"_qs, QByteArray("\0\0\0\x18"
                                                         "ftypisom",
                                                         12)
                                                  + QByteArray(64, '\0'));
    QString folderName = QFileInfo(dir.path()).fileName();
};

} // namespace

TEST_F(FailureSources, ToolOutputKeywords)
{
    const ProcessFailure gzip(u"bsdtar"_qs, u"gzip: stdin: not in gzip format"_qs);
    EXPECT_EQ(describe(gzip, archive).text,
              u"“Backup.tar.gz” is damaged or isn’t an archive Tovi Convert can open."_qs);
    // Not an archive: no list applies; the folder is writable, so the failure is
    // named, never the tool's own line.
    EXPECT_EQ(describe(gzip, text).text, u"“notes.txt” couldn’t be converted: bsdtar reported an error."_qs);

    // This line matches both the damage and the password keywords; the password message must win.
    const ProcessFailure both(u"bsdtar"_qs, u"Archive is damaged or needs a password"_qs);
    EXPECT_EQ(describe(both, archive).text,
              u"“Backup.tar.gz” is password-protected; Tovi Convert can’t open encrypted archives."_qs);

    // The same tool output gives different texts for an archive and a video, so the source decides
    // which list of keywords and messages applies.
    const ProcessFailure invalid(u"tool"_qs, u"Invalid data found when processing input"_qs);
    EXPECT_EQ(describe(invalid, archive).text,
              u"“Backup.tar.gz” is damaged or isn’t an archive Tovi Convert can open."_qs);
    EXPECT_EQ(describe(invalid, video).text, u"“clip.mp4” is damaged or in a format Tovi Convert can’t read."_qs);

    // Keywords match whatever their case, and this one applies to a plain text file too.
    const ProcessFailure denied(u"zip"_qs, u"zip I/O error: PERMISSION DENIED"_qs);
    const Described permission = describe(denied, text);
    EXPECT_TRUE(permission.conversionError);
    EXPECT_EQ(permission.text, u"You don’t have permission to save in “"_qs + folderName + u"”."_qs);

    EXPECT_EQ(describe(ProcessFailure(u"t"_qs, u"write error: No space left on device"_qs), text).text,
              u"There isn’t enough free space to save the result."_qs);
    // A crashed tool without output in a writable folder.
    EXPECT_EQ(describe(ProcessFailure(u"t"_qs, QString(), true, 11), text).text,
              u"“notes.txt” couldn’t be converted: t crashed."_qs);
}

TEST_F(FailureSources, OwnErrorsPassUnchanged)
{
    // The text is full of keywords and the source is an archive, yet an error that already has its
    // own wording must not be matched again. The tool name below holds "password" for the same
    // reason.
    const Described conversion = describe(ConversionError::failed(u"permission denied, damaged"_qs), archive);
    EXPECT_EQ(conversion.text, u"permission denied, damaged"_qs);
    const Described missing = describe(MissingToolError(u"password-tool"_qs), archive);
    EXPECT_FALSE(missing.conversionError);
    EXPECT_EQ(missing.text, u"password-tool isn’t installed any more."_qs);

    const auto cancelled = std::make_exception_ptr(Cancelled());
    // Two exception_ptrs are equal only when they refer to the same exception object, so this
    // checks that the input itself comes back, not a copy.
    EXPECT_EQ(FailureMessage::describe(cancelled, text), cancelled);
    // A cancellation that the user did not ask for is a failure of the job.
    const Described interrupted = describe(cancelled, text, false);
    EXPECT_TRUE(interrupted.conversionError);
    EXPECT_EQ(interrupted.text, u"“notes.txt” couldn’t be converted: the conversion was interrupted."_qs);

    // Other errors without a keyword in a writable folder stay as they are.
    const auto other = std::make_exception_ptr(std::runtime_error("something odd"));
    EXPECT_EQ(FailureMessage::describe(other, text), other);
}

TEST_F(FailureSources, RethrowDescribed)
{
    try {
        try {
            throw ProcessFailure(u"t"_qs, u"moov atom not found"_qs);
        } catch (const Error &error) {
            // Called from within the handler, as real callers would; the ConversionError it throws
            // leaves the inner try and lands in the outer catch.
            FailureMessage::rethrowDescribed(error, video);
        }
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), u"“clip.mp4” is damaged or in a format Tovi Convert can’t read."_qs);
    }
    // No exception is being handled here, so the function must throw from its argument; a bare
    // rethrow would terminate the program. The concrete type survives as well.
    EXPECT_THROW(FailureMessage::rethrowDescribed(MissingToolError(u"x"_qs), video), MissingToolError);
}

TEST(FailureMessage, UnwritableFolderGivesThePermissionMessage)
{
    test::TempDir dir;
    const QString mountPoint = dir.file(u"Locked"_qs);
    QDir().mkpath(mountPoint);
    // A read-only mount refuses writes even to root, whom permission bits would not stop. It must
    // be detached at the end, before the TempDir removes its folder.
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only tmpfs here; needs CAP_SYS_ADMIN";
    const QString source = mountPoint + u"/movie.mkv"_qs;
    // "odd" matches no keyword, so the folder alone decides the message, for a standard exception
    // and for a tool failure alike. The movie itself is never created.
    EXPECT_EQ(describe(std::make_exception_ptr(std::runtime_error("odd")), source).text,
              u"You don’t have permission to save in “Locked”."_qs);
    EXPECT_EQ(describe(std::make_exception_ptr(ProcessFailure(u"t"_qs, u"odd"_qs)), source).text,
              u"You don’t have permission to save in “Locked”."_qs);
    ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
}

TEST(FailureMessage, Sanitized)
{
    struct Case
    {
        QString in;
        QString out;
    };
    // A path ends at a space, so in the first case "c.zip'" stays behind with its closing quote;
    // in the second the whole path goes together with both quotes. A leading tool name and
    // "Error!" are dropped, but the later "decoding:" stays. When nothing is left, a stock
    // sentence takes its place.
    const Case cases[] = {
        {u"unzip: cannot find '/private/var/folders/x7/T/ab c.zip' here"_qs,
         u"cannot find a temporary file c.zip' here"_qs},
        {u"failed on '/private/var/folders/x7/T/abc.zip'"_qs, u"failed on a temporary file"_qs},
        {u"bad /tmp/tovi-1/x.txt and /var/folders/q/y"_qs, u"bad a temporary file and a temporary file"_qs},
        {u"ffmpeg: Error! decoding: x"_qs, u"decoding: x"_qs},
        {u"Error!"_qs, u"the tool reported an error."_qs},
        {u"  \n"_qs, u"the tool reported an error."_qs},
        {u"tool:   "_qs, u"the tool reported an error."_qs},
        {u"no tool prefix here"_qs, u"no tool prefix here"_qs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FailureMessage::sanitized(c.in), c.out) << c.in.toStdString();
}

TEST(FailureMessage, TemporaryPathsAreReplacedWhole)
{
    // Leading "./" and "../" parts and surrounding quotes go with the path, while a colon after it
    // is kept. The path must begin its word: after "x=" or inside /home/me it is left alone.
    const std::pair<QString, QString> cases[] = {
        {u"../../../../tmp/x: Path contains '..'"_qs, u"a temporary file: Path contains '..'"_qs},
        {u"cannot open ./tmp/a b"_qs, u"cannot open a temporary file b"_qs},
        {u"'/tmp/x/y.zip': bad"_qs, u"a temporary file: bad"_qs},
        // A folder named tmp elsewhere is not a temporary folder.
        {u"cannot read /home/me/tmp/notes.txt"_qs, u"cannot read /home/me/tmp/notes.txt"_qs},
        {u"x=/tmp/y"_qs, u"x=/tmp/y"_qs},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(FailureMessage::sanitized(in), out) << in.toStdString();
}

TEST(FailureMessage, NamesAndTextsShownOnOneShortLine)
{
    // Control characters and the Unicode line separator are written out as visible escapes, so a
    // name can't break the line it is shown on.
    EXPECT_EQ(FailureMessage::shownName(u"two\nlines\tand\x01"_qs), u"two\\nlines\\tand\\x01"_qs);
    EXPECT_EQ(FailureMessage::shownName(u"a\u2028b"_qs), u"a\\u2028b"_qs);
    EXPECT_EQ(FailureMessage::shownName(u"plain name.txt"_qs), u"plain name.txt"_qs);

    // Of the 600 characters both ends must survive, so the cut falls in the middle, with the
    // ellipsis counted in the maximum length.
    const QString longName = QString(300, u'a') + QString(300, u'z');
    const QString shown = FailureMessage::shownName(longName);
    EXPECT_EQ(shown.size(), FailureMessage::maximumNameLength);
    EXPECT_TRUE(shown.startsWith(u"aaa"_qs));
    EXPECT_TRUE(shown.endsWith(u"zzz"_qs));
    EXPECT_TRUE(shown.contains(u"…"_qs));
    // A cut never splits a character made of two UTF-16 units.
    const QString emoji = QString(200, QChar(0xD83D)).replace(QChar(0xD83D), u"\U0001F600"_qs);
    for (const QString &text : {FailureMessage::shownName(emoji), FailureMessage::oneLine(emoji.repeated(10))}) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A high half must be followed by its low half, and the extra step skips that pair. A
            // low half met on its own is therefore the remainder of a split character.
            if (text.at(i).isHighSurrogate()) {
                EXPECT_TRUE(i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
                ++i;
            } else {
                EXPECT_FALSE(text.at(i).isLowSurrogate()) << i;
            }
        }
    }

    // Unlike a name, a long line is cut at its end. The newline is escaped rather than dropped,
    // and the ellipsis counts toward the limit.
    const QString line = FailureMessage::oneLine(u"first\nsecond "_qs + QString(900 * 1024, u'x'));
    EXPECT_EQ(line.size(), FailureMessage::maximumLength);
    EXPECT_TRUE(line.startsWith(u"first\\nsecond x"_qs));
    EXPECT_TRUE(line.endsWith(u"…"_qs));
    EXPECT_FALSE(line.contains(u'\n'));
}

TEST_F(FailureSources, ToolsThatCouldNotStartAreNamed)
{
    ProcessFailure failure(u"zip"_qs, u"zip couldn’t be started."_qs);
    // With this flag set, the failure's own message is used as the reason, instead of the generic
    // "reported an error" or "crashed".
    failure.notStarted = true;
    EXPECT_EQ(describe(failure, text).text, u"“notes.txt” couldn’t be converted: zip couldn’t be started."_qs);
}
