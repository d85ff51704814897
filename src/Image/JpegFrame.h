#pragma once

#include <QByteArray>

#include <optional>

namespace tovi {

// The frame header of a JPEG file: what its first SOF segment states.
namespace JpegFrame {

struct Frame
{
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    bool progressive = false;
};

// Walks the markers from the start of image to the first frame header; none
// when the bytes are not a JPEG or end before one.
std::optional<Frame> read(const QByteArray &bytes);

} // namespace JpegFrame
} // namespace tovi
