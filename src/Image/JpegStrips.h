#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace tovi {

// One baseline JPEG made of horizontal strips of a picture that were encoded
// apart (on several threads) with the same settings: the first strip's
// headers, a restart interval of one strip, and each strip's entropy-coded
// data behind a restart marker. Decoded, it gives the pixels of the picture
// encoded whole: no 8 × 8 block crosses a strip whose height is a multiple of
// the MCU's, and the restarts begin each strip's DC prediction anew as its
// own encode did.
namespace JpegStrips {

// How many rows each strip of a picture takes when it is encoded on `threads`
// threads: a multiple of `step` (whole MCU rows), the strips a multiple of
// the threads in number so that they end together, and one strip's MCUs,
// counted as `mcu` × `mcu` pixels, within a restart interval (65535). None
// when not even one step fits an interval.
std::optional<int> stripRows(int width, int height, int step, int mcu, int threads);

// The strips spliced into one picture of `height` rows; none unless every
// strip is a baseline, Huffman-coded, single-scan JPEG without restarts whose
// tables, frame (but for its height) and scan header are the first strip's,
// every strip but the last is a whole number of MCU rows high and as high as
// the first, the heights add up to `height`, and one strip's MCUs fit a
// restart interval (65535). The first strip's other segments (JFIF, EXIF,
// ICC, XMP…) are kept as they are, except that an EXIF pixel height is set
// to `height`; the other strips' are dropped.
std::optional<QByteArray> splice(const QList<QByteArray> &strips, int height);

// The EXIF block ("Exif\0\0" and a TIFF structure, or the TIFF structure
// alone) with the pixel height of its EXIF directory (tag 0xA003) set to
// `height`, in place; the block unchanged when it states no such height.
// None when the block cannot be walked to it or the value does not fit the
// tag's type.
std::optional<QByteArray> exifWithPixelHeight(const QByteArray &exif, quint32 height);

} // namespace JpegStrips
} // namespace tovi
