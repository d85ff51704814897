#include "Convert/TextDecoding.h"

#include <QStringDecoder>

namespace tovi::TextDecoding {

namespace {

// Windows-1252 0x80…0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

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
    for (const bool littleEndian : {true, false}) {
        const qsizetype units = bytes.size() / 2;
        qsizetype asciiUnits = 0;
        for (qsizetype i = 0; i < units; ++i) {
            const auto high = static_cast<unsigned char>(bytes[2 * i + (littleEndian ? 1 : 0)]);
            const auto low = static_cast<unsigned char>(bytes[2 * i + (littleEndian ? 0 : 1)]);
            if (high == 0 && low != 0 && low < 0x80)
                ++asciiUnits;
        }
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
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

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
            ++i;
        } else if (QChar::isLowSurrogate(u)) {
            return std::nullopt;
        }
    }
    return text;
}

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

} // namespace tovi::TextDecoding
