#include "Image/JpegFrame.h"

#include <cstring>

namespace tovi::JpegFrame {

namespace {

bool isFrameMarker(quint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: TEM and the restarts.
bool standsAlone(quint8 marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// The frame header in a SOF segment's body (after the length); none when it
// states no pixels.
std::optional<Frame> frameOf(quint8 marker, const quint8 *s)
{
    Frame f;
    f.precision = s[0];
    f.height = (s[1] << 8) | s[2];
    f.width = (s[3] << 8) | s[4];
    f.components = s[5];
    f.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    f.process = marker;
    if (f.width == 0 || f.height == 0 || f.components == 0)
        return std::nullopt;
    return f;
}

// The offset of the marker that ends the entropy-coded data starting at
// `at`: the first 0xFF not followed by a stuffed zero, a restart or another
// 0xFF; none when the data runs to the end.
std::optional<qsizetype> scanEnd(const quint8 *data, qsizetype size, qsizetype at)
{
    while (at < size) {
        const void *found = std::memchr(data + at, 0xFF, std::size_t(size - at));
        if (!found)
            return std::nullopt;
        at = static_cast<const quint8 *>(found) - data;
        if (at + 1 >= size)
            return std::nullopt;
        const quint8 next = data[at + 1];
        if (next == 0xFF) {
            ++at;
        } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            at += 2;
        } else {
            return at;
        }
    }
    return std::nullopt;
}

// A marker: its code and where its 0xFF is.
struct Marker
{
    quint8 code = 0;
    qsizetype at = 0;
};

// The next marker at `at`, past fill bytes and markers that stand alone;
// none when the bytes there are no marker or end.
std::optional<Marker> nextMarker(const quint8 *data, qsizetype size, qsizetype at)
{
    while (at + 2 <= size) {
        if (data[at] != 0xFF)
            return std::nullopt;
        const quint8 code = data[at + 1];
        if (code == 0xFF) { // fill byte
            ++at;
        } else if (standsAlone(code)) {
            at += 2;
        } else {
            return Marker{code, at};
        }
    }
    return std::nullopt;
}

// The stated length of the segment whose marker is at `at`; none when it is
// under 2 or runs past the end.
std::optional<int> segmentLength(const quint8 *data, qsizetype size, qsizetype at)
{
    if (at + 4 > size)
        return std::nullopt;
    const int length = (data[at + 2] << 8) | data[at + 3];
    if (length < 2 || at + 2 + length > size)
        return std::nullopt;
    return length;
}

} // namespace

std::optional<Frame> read(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    qsizetype at = 2;
    while (const auto marker = nextMarker(data, size, at)) {
        if (marker->code == 0xD9 || marker->code == 0xDA) // end of image, start of scan
            return std::nullopt;
        const auto length = segmentLength(data, size, marker->at);
        if (!length)
            return std::nullopt;
        if (isFrameMarker(marker->code))
            return *length < 8 ? std::nullopt : frameOf(marker->code, data + marker->at + 4);
        at = marker->at + 2 + *length;
    }
    return std::nullopt;
}

std::optional<Layout> walk(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const quint8 *>(bytes.data());
    const qsizetype size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    Layout layout;
    bool framed = false;
    bool scanned = false;
    qsizetype at = 2;
    while (const auto found = nextMarker(data, size, at)) {
        const quint8 marker = found->code;
        at = found->at;
        if (marker == 0xD9) {
            if (!scanned)
                return std::nullopt;
            layout.end = at + 2;
            return layout;
        }
        if (marker == 0xD8 || marker == 0x00)
            return std::nullopt;
        const auto length = segmentLength(data, size, at);
        if (!length)
            return std::nullopt;
        const quint8 *body = data + at + 4;
        const qsizetype next = at + 2 + *length;
        if (isFrameMarker(marker)) {
            if (framed || *length < 8)
                return std::nullopt;
            const auto frame = frameOf(marker, body);
            if (!frame || *length != 8 + 3 * frame->components)
                return std::nullopt;
            layout.frame = *frame;
            layout.namedRgb = frame->components == 3 && body[6] == 'R' && body[9] == 'G' && body[12] == 'B';
            framed = true;
        } else if (marker == 0xDA) {
            // Start of scan: 1 to 4 of the frame's components, then the
            // entropy-coded data up to the next marker.
            if (!framed || *length < 3)
                return std::nullopt;
            const int components = body[0];
            if (components < 1 || components > 4 || components > layout.frame.components
                || *length != 6 + 2 * components)
                return std::nullopt;
            const auto end = scanEnd(data, size, next);
            if (!end)
                return std::nullopt;
            scanned = true;
            at = *end;
            continue;
        } else if (marker == 0xE0 && *length >= 7 && std::memcmp(body, "JFIF", 5) == 0) {
            layout.jfif = true;
        } else if (marker == 0xEE && *length >= 14 && std::memcmp(body, "Adobe", 5) == 0) {
            layout.adobeTransform = body[11];
        }
        at = next;
    }
    return std::nullopt;
}

QByteArray exif(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return {};
    qsizetype at = 2;
    while (const auto marker = nextMarker(data, size, at)) {
        if (marker->code == 0xD9 || marker->code == 0xDA || isFrameMarker(marker->code))
            return {};
        const auto length = segmentLength(data, size, marker->at);
        if (!length)
            return {};
        const char *body = bytes.constData() + marker->at + 4;
        if (marker->code == 0xE1 && *length >= 8 && std::memcmp(body, "Exif\0\0", 6) == 0)
            return QByteArray(body, *length - 2);
        at = marker->at + 2 + *length;
    }
    return {};
}

} // namespace tovi::JpegFrame
