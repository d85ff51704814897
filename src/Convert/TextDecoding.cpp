/*
 * Turns text bytes of unknown encoding into QString, or streams a whole file out as UTF-8 pieces.
 * decode() settles the encoding for bytes in memory; fileEncoding() settles it for a file read
 * piecewise, and readFile() then reads that file again under the verdict. Both routes try the same
 * order: byte order mark, strict UTF-8, UTF-16 on evidence, Windows-1252, Latin-1, so a change to
 * one check needs its twin changed too. A mark is binding: when the bytes after it are malformed
 * the result is empty rather than the next guess.
 */
#include "Convert/TextDecoding.h"

#include "Foundation/ConversionError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>

namespace tovi::TextDecoding {

namespace {

// Windows-1252 0x80…0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The bytes are compared as unsigned because char may be signed, and a negative value would not
// equal 0xEF or 0xFF.
bool startsWith(QByteArrayView bytes, std::initializer_list<unsigned char> mark)
{
    if (bytes.size() < qsizetype(mark.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char b : mark)
        if (static_cast<unsigned char>(bytes[i++]) != b)
            return false;
    return true;
}

// Tells a lucky decoding from real text: control characters other than tab, line feed, carriage
// return and form feed rule it out, U+0000 included, and so do the noncharacters U+FFFE and
// U+FFFF. Surrogates are not looked at, since utf16() has already paired them.
bool plausibleText(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f')
            return false;
        if (u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

// UTF-16 without a mark is taken only on evidence: an even length, a strict
// decoding free of control characters, and at least one code unit in eight
// from the ASCII range (spaces, line ends, digits…) whose zero byte sits in
// the expected half. Latin text has no zero bytes, so it never qualifies.
std::optional<QString> unmarkedUtf16(QByteArrayView bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    // Little endian goes first, so it wins if both orders would qualify.
    for (const bool littleEndian : {true, false}) {
        const qsizetype units = bytes.size() / 2;
        qsizetype asciiUnits = 0;
        for (qsizetype i = 0; i < units; ++i) {
            const auto high = static_cast<unsigned char>(bytes[2 * i + (littleEndian ? 1 : 0)]);
            const auto low = static_cast<unsigned char>(bytes[2 * i + (littleEndian ? 0 : 1)]);
            if (high == 0 && low != 0 && low < 0x80)
                ++asciiUnits;
        }
        // One in eight, without division: 16 units need 2 ASCII ones (2 * 8 = 16), 17 units need
        // 3. This cheap count comes before the decoding, which allocates the whole text.
        if (asciiUnits == 0 || asciiUnits * 8 < units)
            continue;
        if (auto text = utf16(bytes, littleEndian); text && plausibleText(*text))
            return text;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> utf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call. ConvertInitialBom keeps a leading U+FEFF as text; decode() strips the mark itself, so
    // one met here is content.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so hasError() means something only
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Strict: an odd length or an unpaired surrogate gives no result, while empty input gives an empty
// string. Units are put together from single bytes, so neither the host's byte order nor the
// alignment of the input matters.
std::optional<QString> utf16(QByteArrayView bytes, bool littleEndian)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype units = bytes.size() / 2;
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned char a = in[2 * i];
        const unsigned char b = in[2 * i + 1];
        out[i] = littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    }
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t u = out[i];
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 >= units || !QChar::isLowSurrogate(out[i + 1]))
                return std::nullopt;
            // Steps over the low half of a good pair, so the branch below meets only low
            // surrogates without a high one before them. D83D DE00 passes as one pair; DE00 alone
            // fails.
            ++i;
        } else if (QChar::isLowSurrogate(u)) {
            return std::nullopt;
        }
    }
    return text;
}

// Only 0x80 to 0x9F go through the table; other bytes equal their code points. 0x93 reads entry 19
// and becomes U+201C, while 0x81 reads entry 1, a 0, and the whole text is refused.
std::optional<QString> windows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 && b < 0xA0) {
            const char16_t u = cp1252High[b - 0x80];
            if (u == 0)
                return std::nullopt;
            out[i] = u;
        } else {
            out[i] = b;
        }
    }
    return text;
}

QString latin1(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes);
}

// Comes back empty only for marked text that breaks its encoding. Unmarked bytes always get a
// result, because Latin-1 at the end accepts every byte; it is reached when one of the bytes
// undefined in Windows-1252 occurs.
std::optional<QString> decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    const QByteArrayView view(bytes);
    if (startsWith(view, {0xEF, 0xBB, 0xBF}))
        return utf8(view.sliced(3));
    if (startsWith(view, {0xFF, 0xFE}))
        return utf16(view.sliced(2), true);
    if (startsWith(view, {0xFE, 0xFF}))
        return utf16(view.sliced(2), false);
    if (auto text = utf8(view))
        return text;
    // The platform detection of the suggested encodings: UTF-16 either way,
    // then Windows-1252, never lossy.
    if (auto text = unmarkedUtf16(view))
        return text;
    if (auto text = windows1252(view))
        return text;
    return latin1(view);
}

namespace {

// Checks UTF-8 as isUtf8 would on the whole text, fed in pieces that may split
// a sequence: no overlong forms, surrogates or code points past U+10FFFF.
class Utf8Check
{
public:
    // Carries its state from call to call: E2 82 at the end of one piece leaves one byte due, and
    // AC at the start of the next completes it. Once m_valid is false the rest is skipped.
    void feed(QByteArrayView bytes)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
        const qsizetype n = bytes.size();
        qsizetype i = 0;
        while (m_valid && i < n) {
            if (m_needed == 0) {
                // Eight ASCII bytes at a time.
                while (i + 8 <= n) {
                    quint64 word;
                    // memcpy allows any alignment, and the mask tests the top bit of all eight
                    // bytes, so byte order plays no part.
                    std::memcpy(&word, p + i, 8);
                    if (word & 0x8080808080808080ULL)
                        break;
                    i += 8;
                }
                if (i >= n)
                    break;
                const unsigned char c = p[i++];
                if (c < 0x80)
                    continue;
                // The range for the next byte, narrowed below after four lead bytes: E0 and F0
                // would otherwise admit overlong forms, ED surrogates, and F4 values past
                // U+10FFFF. ED A0 80 (U+D800) fails because A0 lies above 9F.
                m_low = 0x80;
                m_high = 0xBF;
                if (c >= 0xC2 && c <= 0xDF) {
                    m_needed = 1;
                } else if (c >= 0xE0 && c <= 0xEF) {
                    m_needed = 2;
                    if (c == 0xE0)
                        m_low = 0xA0;
                    else if (c == 0xED)
                        m_high = 0x9F;
                } else if (c >= 0xF0 && c <= 0xF4) {
                    m_needed = 3;
                    if (c == 0xF0)
                        m_low = 0x90;
                    else if (c == 0xF4)
                        m_high = 0x8F;
                } else {
                    m_valid = false;
                }
                continue;
            }
            const unsigned char c = p[i++];
            if (c < m_low || c > m_high) {
                m_valid = false;
                continue;
            }
            // Only the first continuation byte has a narrowed range; later ones take the full one.
            m_low = 0x80;
            m_high = 0xBF;
            --m_needed;
        }
    }
    // Ask after the last piece: a sequence still waiting for bytes counts as invalid.
    bool valid() const { return m_valid && m_needed == 0; }

private:
    bool m_valid = true;
    // Continuation bytes still due; 0 between characters.
    int m_needed = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
};

// The checks of utf16() and unmarkedUtf16() on one byte order, fed units.
class Utf16Check
{
public:
    // Both halves of a surrogate pair count as units but not as ASCII, the same tally
    // unmarkedUtf16() makes by index.
    void feed(char16_t u)
    {
        ++m_units;
        if (m_highPending) {
            m_highPending = false;
            if (!QChar::isLowSurrogate(u))
                m_valid = false;
            return; // a pair: not ASCII, not a control character
        }
        if (QChar::isHighSurrogate(u)) {
            m_highPending = true;
            return;
        }
        if (QChar::isLowSurrogate(u))
            m_valid = false;
        if (u != 0 && u < 0x80)
            ++m_ascii;
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f')
            m_plausible = false;
        if (u == 0xFFFE || u == 0xFFFF)
            m_plausible = false;
    }
    // A marked text: a strict decoding.
    bool valid() const { return m_valid && !m_highPending; }
    // An unmarked one: also evidence and plausibility.
    bool evident() const { return valid() && m_plausible && m_ascii > 0 && m_ascii * 8 >= m_units; }

private:
    qint64 m_units = 0;
    qint64 m_ascii = 0;
    bool m_valid = true;
    // Read by evident() alone, so a marked text may hold control characters.
    bool m_plausible = true;
    bool m_highPending = false;
};

// The length is taken up to the terminating zero, which suits marks that contain no zero byte.
bool startsWith(QByteArrayView bytes, const char *mark)
{
    return bytes.startsWith(QByteArrayView(mark));
}

} // namespace

// Gives no encoding only when a mark is present and the text after it is malformed. The file is
// read once, or twice when unmarked bytes of even length fail as UTF-8; `raw` receives every byte,
// mark included, in the first reading only.
std::optional<FileEncoding> fileEncoding(const QString &path, const CancelToken &cancel,
                                         const std::function<void(QByteArrayView)> &raw)
{
    // The first bytes decide on a mark; the rest is checked as it comes.
    QByteArray head;
    bool decided = false;
    FileEncoding found;
    Utf8Check utf8Check;
    Utf16Check marked16;
    // First byte of a unit split between pieces, or -1. One still held at the end means an odd
    // length.
    int heldByte = -1;
    // Gathered during the first reading, before it is known whether UTF-8 holds, so that choosing
    // between Windows-1252 and Latin-1 takes no further pass.
    bool undefined1252 = false;
    qint64 size = 0;
    // Runs only once decide() has set `found`, which selects the checker.
    const auto check = [&](QByteArrayView bytes) {
        switch (found.encoding) {
        case Encoding::utf16LittleEndian:
        case Encoding::utf16BigEndian:
            for (const char c : bytes) {
                const auto b = static_cast<unsigned char>(c);
                if (heldByte < 0) {
                    heldByte = b;
                    continue;
                }
                const auto a = unsigned(heldByte);
                marked16.feed(found.encoding == Encoding::utf16LittleEndian ? char16_t(a | (b << 8))
                                                                            : char16_t((a << 8) | b));
                heldByte = -1;
            }
            break;
        default:
            utf8Check.feed(bytes);
            if (found.markBytes == 0 && !undefined1252) {
                for (const char c : bytes) {
                    const auto b = static_cast<unsigned char>(c);
                    if (b >= 0x80 && b < 0xA0 && cp1252High[b - 0x80] == 0) {
                        undefined1252 = true;
                        break;
                    }
                }
            }
            break;
        }
    };
    const auto decide = [&] {
        decided = true;
        if (startsWith(head, "\xEF\xBB\xBF"))
            found = {Encoding::utf8, 3};
        else if (startsWith(head, "\xFF\xFE"))
            found = {Encoding::utf16LittleEndian, 2};
        else if (startsWith(head, "\xFE\xFF"))
            found = {Encoding::utf16BigEndian, 2};
        // Feeds the buffered bytes after the mark to the checker; without this they would go
        // unchecked.
        check(QByteArrayView(head).sliced(found.markBytes));
        head.clear();
    };
    readPieces(path, cancel, [&](QByteArrayView piece) {
        if (raw)
            raw(piece);
        size += piece.size();
        if (decided) {
            check(piece);
            return;
        }
        // Copied, because readPieces() reuses its buffer. Three bytes settle the longest mark, and
        // a read may deliver fewer; a file shorter than that is decided after the loop.
        head.append(piece);
        if (head.size() >= 3)
            decide();
    });
    if (!decided)
        decide();

    if (found.markBytes > 0) {
        if (found.encoding == Encoding::utf8)
            return utf8Check.valid() ? std::optional(found) : std::nullopt;
        return marked16.valid() && heldByte < 0 ? std::optional(found) : std::nullopt;
    }
    if (utf8Check.valid())
        return found;
    if (size >= 2 && size % 2 == 0) {
        // Both byte orders are checked in one pass, with little endian preferred as in
        // unmarkedUtf16().
        Utf16Check little, big;
        int held = -1;
        readPieces(path, cancel, [&](QByteArrayView piece) {
            for (const char c : piece) {
                const auto b = static_cast<unsigned char>(c);
                if (held < 0) {
                    held = b;
                    continue;
                }
                const auto a = unsigned(held);
                little.feed(char16_t(a | (b << 8)));
                big.feed(char16_t((a << 8) | b));
                held = -1;
            }
        });
        if (little.evident())
            return FileEncoding{Encoding::utf16LittleEndian, 0};
        if (big.evident())
            return FileEncoding{Encoding::utf16BigEndian, 0};
    }
    return FileEncoding{undefined1252 ? Encoding::latin1 : Encoding::windows1252, 0};
}

// Expects the verdict of fileEncoding() and does not report malformed input. The sink's view is
// good only during the call, as it points into a reused buffer or a temporary.
void readFile(const QString &path, FileEncoding encoding, const std::function<void(QByteArrayView)> &sink,
              const CancelToken &cancel, qsizetype pieceBytes)
{
    qsizetype skip = encoding.markBytes;
    // One decoder serves all pieces, so a unit or surrogate pair split between two is joined. The
    // mark is skipped by hand, and ConvertInitialBom keeps any further U+FEFF as text.
    std::optional<QStringDecoder> decoder;
    if (encoding.encoding == Encoding::utf16LittleEndian || encoding.encoding == Encoding::utf16BigEndian) {
        decoder.emplace(encoding.encoding == Encoding::utf16LittleEndian ? QStringConverter::Utf16LE
                                                                         : QStringConverter::Utf16BE,
                        QStringConverter::Flag::ConvertInitialBom);
    }
    // A UTF-8 sequence cut at the end of a piece waits for the next.
    QByteArray carry;
    readPieces(
        path, cancel,
        [&](QByteArrayView piece) {
            if (skip > 0) {
                const qsizetype n = std::min(skip, piece.size());
                piece = piece.sliced(n);
                skip -= n;
            }
            if (piece.isEmpty())
                return;
            switch (encoding.encoding) {
            case Encoding::utf8: {
                QByteArrayView text = piece;
                if (!carry.isEmpty()) {
                    carry.append(piece);
                    text = carry;
                }
                // Back to the start of the last sequence when it is incomplete.
                qsizetype cut = text.size();
                // Three bytes back are enough, since an incomplete sequence has at most three.
                // With E2 82 at the end, k = 1 is a continuation byte and k = 2 finds a lead of
                // length 3, so the cut falls two bytes before the end.
                for (qsizetype k = 1; k <= 3 && k <= text.size(); ++k) {
                    const auto c = static_cast<unsigned char>(text[text.size() - k]);
                    if ((c & 0xC0) == 0x80)
                        continue;
                    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                    if (length > k)
                        cut = text.size() - k;
                    break;
                }
                if (cut > 0)
                    sink(text.first(cut));
                // A copy of its own, made before `carry` is replaced, because `text` may be a view
                // of `carry`.
                QByteArray rest = text.sliced(cut).toByteArray();
                carry = std::move(rest);
                break;
            }
            case Encoding::utf16LittleEndian:
            case Encoding::utf16BigEndian: {
                const QString text = decoder->decode(piece);
                if (!text.isEmpty())
                    sink(text.toUtf8());
                break;
            }
            case Encoding::windows1252:
                // Each byte converts alone, so nothing is carried over. fileEncoding() names this
                // encoding only when it met no undefined byte, the one case in which windows1252()
                // gives no text.
                sink(windows1252(piece).value_or(QString()).toUtf8());
                break;
            case Encoding::latin1:
                sink(QString::fromLatin1(piece).toUtf8());
                break;
            }
        },
        pieceBytes);
    if (!carry.isEmpty())
        sink(carry);
}

// Opens the file anew on each call, which lets fileEncoding() read it twice. Pieces are never
// empty, may be shorter than `size`, and are overwritten by the next read.
void readPieces(const QString &path, const CancelToken &cancel, const std::function<void(QByteArrayView)> &piece,
                qsizetype size)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(path);
    // At least 16 bytes: with an empty buffer a read would return 0 and pass for the end of the
    // file.
    QByteArray buffer(std::max<qsizetype>(size, 16), Qt::Uninitialized);
    for (;;) {
        throwIfCancelled(cancel);
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            throw ConversionError::unreadable(path);
        if (got == 0)
            return;
        piece(QByteArrayView(buffer.constData(), got));
    }
}

} // namespace tovi::TextDecoding
