#pragma once

#include <QByteArray>
#include <QByteArrayView>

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
    // The SOF marker's second byte: 0xC0 baseline, 0xC1 extended, 0xC2
    // progressive, others lossless, hierarchical or arithmetic-coded.
    int process = 0;
};

// Walks the markers from the start of image to the first frame header; none
// when the bytes are not a JPEG or end before one.
std::optional<Frame> read(const QByteArray &bytes);

// A whole file's segments, walked from the start of image through every scan
// to the end of image, without decoding.
struct Layout
{
    Frame frame;
    // Just past the end-of-image marker; what follows it is not the picture's.
    qsizetype end = 0;
    // A JFIF segment is there: three components are YCbCr.
    bool jfif = false;
    // The transform an Adobe segment states (0 none, 1 YCbCr, 2 YCCK); none
    // without one. With one, four-component pixels are stored inverted.
    std::optional<int> adobeTransform;
    // The frame names its three components 'R', 'G', 'B'.
    bool namedRgb = false;
};

// None when the bytes do not hold one complete image: no start of image, a
// segment length that is too short or runs past the end, a frame header
// without pixels or with a length that does not match its components, a
// second frame, no scan, or no end of image.
std::optional<Layout> walk(QByteArrayView bytes);

// The EXIF block ("Exif\0\0" and its TIFF structure) of the first APP1
// segment that holds one before the frame header; empty when there is none
// or the bytes end first. `bytes` may be the start of a file only.
QByteArray exif(const QByteArray &bytes);

} // namespace JpegFrame
} // namespace tovi
