// Writes seeds for the GIF fuzzer: one-image GIFs as our encoder makes them.
#include "Media/GIFAnimation.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    // Width, height and palette size. The last also names the seed file, so two rows sharing it
    // would overwrite one another.
    const int sizes[][3] = {{1, 1, 2}, {7, 5, 4}, {16, 16, 256}};
    for (const auto &s : sizes) {
        std::vector<std::uint8_t> pixels(size_t(s[0] * s[1]));
        // Indices wrap at the palette size: the 7 by 5 image counts 0, 1, 2, 3, 0 and so on.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint8_t(i % size_t(s[2]));
        std::vector<std::uint8_t> palette(size_t(3 * s[2]), 0x80);
        const QByteArray gif = tovi::GIFAnimation::singleImage(pixels, s[0], s[1], s[0], palette, s[2]);
        QFile file(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/seed-%1.gif").arg(s[2]));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // The explicit length keeps the leading zero byte, which would otherwise end the string at
        // once.
        file.write(QByteArray("\x00\x0A", 2) + gif);
    }
    return 0;
}
