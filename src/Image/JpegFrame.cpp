#include "Image/JpegFrame.h"

namespace tovi::JpegFrame {

std::optional<Frame> read(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    qsizetype at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return std::nullopt;
        const quint8 marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // Markers without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of image, start of scan
            return std::nullopt;
        const int length = (data[at + 2] << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8)
                return std::nullopt;
            const quint8 *s = data + at + 4;
            Frame f;
            f.precision = s[0];
            f.height = (s[1] << 8) | s[2];
            f.width = (s[3] << 8) | s[4];
            f.components = s[5];
            f.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            if (f.width == 0 || f.height == 0 || f.components == 0)
                return std::nullopt;
            return f;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace tovi::JpegFrame
