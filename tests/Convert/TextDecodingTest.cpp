/*
 * Checks how bytes of unknown encoding become text. A byte order mark decides the encoding
 * outright; without one, strict UTF-8 is tried first, then UTF-16 if the bytes give evidence for
 * it, then Windows-1252 and finally Latin-1. The last test takes the same decisions through files:
 * fileEncoding scans a file and names its encoding, and readFile then uses that to deliver the
 * text as UTF-8 in pieces. There decode serves as the reference, so its own tests come first and a
 * failure in them can explain failures in the last.
 */
#include "Convert/TextDecoding.h"

#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace tovi;

namespace {

// Writes the code units in the given byte order and adds no mark; callers that want one put it in
// front. "é" is E9 00 in little-endian order and 00 E9 in big-endian. A character outside the
// basic plane stays two units, high surrogate first in both orders.
QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (littleEndian)
            out += char(u & 0xFF), out += char(u >> 8);
        else
            out += char(u >> 8), out += char(u & 0xFF);
    }
    return out;
}

} // namespace

TEST(TextDecoding, EmptyBytesGiveEmptyText)
{
    const auto text = TextDecoding::decode({});
    // Empty input is a success with empty text, distinct from the nullopt that stands for bytes
    // that can't be decoded.
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->isEmpty());
}

TEST(TextDecoding, ByteOrderMarks)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    const QString hello = QStringLiteral("héllo “world” 𝄞");
    // An expected nullopt shows that a mark is binding: if the bytes behind it don't fit, decode
    // gives up and doesn't fall back to an 8-bit encoding, which would accept nearly anything.
    // Literals with a zero byte inside need their length spelled out, or the array would end at
    // that byte.
    const std::vector<Case> cases{
        {"utf8 mark", QByteArray("\xEF\xBB\xBF") + QStringLiteral("héllo").toUtf8(), QStringLiteral("héllo")},
        {"utf8 mark then invalid byte", QByteArray("\xEF\xBB\xBF\xFF"), std::nullopt},
        {"utf8 mark twice keeps the second",
         QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                    "a"),
         QStringLiteral("\uFEFFa")},
        {"utf8 mark alone", QByteArray("\xEF\xBB\xBF"), QString()},
        {"utf16le mark", QByteArray("\xFF\xFE") + utf16(hello, true), hello},
        {"utf16be mark", QByteArray("\xFE\xFF") + utf16(hello, false), hello},
        {"utf16 mark, odd length",
         QByteArray("\xFF\xFE"
                    "a\0b",
                    5),
         std::nullopt},
        {"utf16 mark, lone surrogate", QByteArray("\xFF\xFE") + utf16(QString(QChar(0xD834)) + u'a', true),
         std::nullopt},
    };
    for (const Case &c : cases) {
        const auto text = TextDecoding::decode(c.bytes);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(TextDecoding, Utf8WithoutMarkComesFirst)
{
    EXPECT_EQ(TextDecoding::decode("plain ascii\n"), QStringLiteral("plain ascii\n"));
    EXPECT_EQ(TextDecoding::decode(QStringLiteral("naïve café — ok").toUtf8()), QStringLiteral("naïve café — ok"));
    // UTF-16 of ASCII without a mark is valid UTF-8: NULs beside every character.
    EXPECT_EQ(TextDecoding::decode(utf16(QStringLiteral("ab"), true)), QString::fromUtf16(u"a\0b\0", 4));
}

TEST(TextDecoding, StrictUtf8RefusesOverlongAndSurrogates)
{
    // These two bytes are a slash spelled in more bytes than it needs, which UTF-8 forbids.
    EXPECT_FALSE(TextDecoding::utf8("\xC0\xAF").has_value());
    // This would be U+D800, half of a surrogate pair and not a character.
    EXPECT_FALSE(TextDecoding::utf8("\xED\xA0\x80").has_value());
    // This would be U+110000, one past the last code point.
    EXPECT_FALSE(TextDecoding::utf8("\xF4\x90\x80\x80").has_value());
    // The euro sign without its third byte: a sequence cut off by the end of the input is refused
    // too.
    EXPECT_FALSE(TextDecoding::utf8("abc\xE2\x82").has_value());
}

TEST(TextDecoding, UnmarkedUtf16OnlyOnEvidence)
{
    // Latin text with accents, not valid UTF-8: Windows-1252 whatever its length.
    const QByteArray latin = QByteArray("caf\xE9 cr\xE8me br\xFBl\xE9"
                                        "e!");
    // Guards the sample itself. An odd number of bytes can't be UTF-16, so the check below would
    // then prove nothing about the choice between the two.
    ASSERT_EQ(latin.size() % 2, 0);
    EXPECT_EQ(TextDecoding::decode(latin), QStringLiteral("café crème brûlée!"));
    // As UTF-16 these two bytes would be one valid unit in either byte order, so validity alone
    // isn't enough to choose it.
    const QByteArray evenLatin = QByteArray("\xC0\xE9");
    EXPECT_EQ(TextDecoding::decode(evenLatin), QStringLiteral("Àé"));

    // Real UTF-16 without a mark that is not valid UTF-8: taken, either byte order.
    const QString greek = QStringLiteral("Καλημέρα κόσμε\nγειά σου\n");
    // The spaces and line breaks are the evidence here: they are ASCII units, with a zero byte on
    // the side that reveals the byte order.
    EXPECT_EQ(TextDecoding::decode(utf16(greek, true)), greek);
    EXPECT_EQ(TextDecoding::decode(utf16(greek, false)), greek);
    const QString accented = QStringLiteral("é è à\n");
    EXPECT_EQ(TextDecoding::decode(utf16(accented, true)), accented);

    // Without any ASCII code unit there is no evidence: it stays 8-bit text.
    const QByteArray noEvidence = utf16(QStringLiteral("ΚαλημέραΚαλη"), true);
    const auto text = TextDecoding::decode(noEvidence);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(*text, QStringLiteral("ΚαλημέραΚαλη"));
    // One character per byte, so 24 for the twelve letters, shows that an 8-bit encoding was used.
    EXPECT_EQ(text->size(), noEvidence.size());
}

TEST(TextDecoding, Windows1252ThenLatin1)
{
    EXPECT_EQ(TextDecoding::decode("\x93quoted\x94 \x80 5"), QStringLiteral("“quoted” € 5"));
    // 0x81 is undefined in Windows-1252: every byte read as Latin-1.
    EXPECT_EQ(TextDecoding::decode("a\x81\x93"), QString::fromUtf16(u"a\u0081\u0093"));
    // Asked directly, the Windows-1252 decoder refuses an undefined byte; the step to Latin-1
    // belongs to decode.
    EXPECT_FALSE(TextDecoding::windows1252("\x8D").has_value());
}

TEST(TextDecoding, FilesDecodeInPiecesAsTheirWholeBytes)
{
    const QString greek = QStringLiteral("Καλημέρα, κόσμε\n😀 γειά\n");
    QByteArray longUtf8;
    // One round is 2 + 3 + 4 + 1 = 10 bytes, so the small piece sizes below cut inside characters:
    // a piece of 3 ends after the first byte of the euro sign.
    for (int i = 0; i < 3000; ++i)
        longUtf8 += "é€😀a";
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"ascii", "a,b\nc,d\n"},
        {"utf-8 sequences of every length", longUtf8},
        {"utf-8 mark", QByteArray("\xEF\xBB\xBF") + "caf\xC3\xA9\n"},
        {"utf-8 mark alone", "\xEF\xBB\xBF"},
        {"utf-8 mark on no utf-8", "\xEF\xBB\xBF\xFF\xFE"},
        {"utf-16le mark", QByteArray("\xFF\xFE", 2) + utf16(greek, true)},
        {"utf-16be mark", QByteArray("\xFE\xFF", 2) + utf16(greek, false)},
        {"utf-16 mark, odd length", QByteArray("\xFF\xFE"
                                               "a\0b",
                                               5)},
        {"utf-16 mark, lone surrogate", QByteArray("\xFF\xFE\x00\xD8"
                                                   "a\0",
                                                   6)},
        {"unmarked utf-16le", utf16(greek, true)},
        {"unmarked utf-16be", utf16(greek, false)},
        {"even latin text", "caf\xE9 cr\xE8me br\xFBl\xE9"
                            "e!"},
        {"windows-1252", "\x93quoted\x94 \x80 5"},
        {"latin-1 for an undefined byte", "a\x81\x93"},
        {"utf-8 cut at the end", "abc\xE2\x82"},
        {"two bytes", "\xFF\xFE"},
        {"one byte", "\xE9"},
    };
    test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.write(QStringLiteral("t.txt"), c.bytes);
        const std::optional<QString> whole = TextDecoding::decode(c.bytes);
        QByteArray seen;
        const std::optional<TextDecoding::FileEncoding> encoding =
            TextDecoding::fileEncoding(path, {}, [&](QByteArrayView piece) { seen.append(piece); });
        // The callback must have received the whole file in order, also when the encoding is
        // refused, so a caller can use the scan for a second purpose.
        EXPECT_EQ(seen, c.bytes);
        ASSERT_EQ(encoding.has_value(), whole.has_value());
        // Without an encoding there is nothing to hand to readFile.
        if (!encoding)
            continue;
        // A piece of 1 is smaller than a UTF-16 unit and than most of the UTF-8 sequences here, so
        // incomplete bytes must be held until the next read. The largest size takes each of these
        // files in one read.
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(5), qsizetype(1 << 20)}) {
            QByteArray text;
            bool whole8 = true;
            TextDecoding::readFile(
                path, *encoding,
                [&](QByteArrayView utf8) {
                    // Every piece is UTF-8 on its own: no character is split.
                    whole8 = whole8 && TextDecoding::utf8(utf8).has_value();
                    text.append(utf8);
                },
                {}, piece);
            // The expected text has no mark, so this also shows that readFile leaves it out.
            EXPECT_EQ(QString::fromUtf8(text), *whole) << piece;
            EXPECT_TRUE(whole8) << piece;
        }
    }
    // A file that can't be read throws, while one that can't be decoded gives nullopt; callers
    // have to handle both.
    EXPECT_THROW(TextDecoding::fileEncoding(dir.file(QStringLiteral("gone.txt"))), ConversionError);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(TextDecoding::fileEncoding(dir.write(QStringLiteral("a.txt"), "a"), stop.get_token()), Cancelled);
}
