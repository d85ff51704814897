#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

namespace tovi::GIFAnimation {

// A one-image GIF that lacks what re-packing needs.
class FormatError : public Error
{
public:
    QString description() const override;
};

// The 32-byte start of an animation: "GIF89a", the screen size (low 16 bits,
// low byte first), no global colour table, and a NETSCAPE2.0 loop block.
QByteArray header(int width, int height, int loopCount);

// One frame block of the animation from a complete one-image GIF: a graphic
// control block (leave in place, no transparency, the delay held to 2…65535
// hundredths), the image descriptor, its colour table as a local table (the
// global one moved there when the image has none) and the image data.
// Throws FormatError when the bytes do not have that structure.
QByteArray frame(const QByteArray &singleImageGIF, int delay);

// The trailer byte 0x3B.
const QByteArray &trailer();

// A one-image GIF of 8-bit colour indices with a global table of `colors`
// RGB entries (1…256), LZW-coded. A `transparent` index of 0…255 adds a
// graphic control block that marks it clear.
QByteArray singleImage(std::span<const uint8_t> indices, int width, int height, int stride,
                       std::span<const uint8_t> rgbPalette, int colors, int transparent = -1);

// An animation file growing frame by frame, written through `fd` (a partial
// file's, which the writer closes; -1 with errno set throws). Writes the header
// on creation; append frames, finish() only after at
// least one frame, close() in every case. Write failures are SaveErrors about
// `reportedAs`.
class Writer
{
public:
    Writer(int fd, const QString &reportedAs, int width, int height, int loopCount);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void append(const QByteArray &frameBlock);
    // The trailer. Flushing to storage is the partial file's (cancellable) work.
    void finish();
    // Closes the file; a failure to close is ignored.
    void close();
    int frameCount() const { return m_frameCount; }

private:
    void write(const QByteArray &bytes);

    int m_fd = -1;
    QString m_reportedAs;
    int m_frameCount = 0;
};

} // namespace tovi::GIFAnimation
