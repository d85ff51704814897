#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <memory>
#include <optional>

namespace tovi {

// A JPEG file's pixels turned upright by its EXIF orientation and encoded
// again, through libjpeg-turbo, while the file is still being decoded.
//
// The decode runs on the calling thread and hands bands of rows, still
// sideways, to helper threads, which transform them (colour samples as
// stored, no RGB round trip) into quantised DCT blocks. Each block lands at its
// upright place with its coefficients transposed and signs flipped as the
// turn asks, the quantisation tables having been transposed beforehand so
// that the result is quantised by the standard ones. The source is padded on
// the sides that become the upright picture's right and bottom, so the block
// grids of the two orientations meet. Once the decode ends, the upright
// blocks are entropy-coded in horizontal strips on every thread, ready for
// JpegStrips::splice: the decode is no longer followed by the whole encode.
// A file decoded beforehand (Decoded) needs no such order: each thread takes
// an upright strip, transforms the stored columns it holds (rows, when the
// turn does not transpose) and entropy-codes it at once.
//
// The output is what libvips would write from the upright pixels: baseline,
// standard Huffman tables, 4:2:0 below quality 90 and 4:4:4 from 90 (grey
// stays grey), up to the rounding of the transformed DCT and chroma.
namespace JpegTurn {

// A segment for the first strip: its marker (0xE0…0xEF or 0xFE) and the
// bytes after its length.
struct Segment
{
    int marker = 0;
    QByteArray payload;
};

class Decoded;

struct Request
{
    QByteArrayView jpeg;     // the whole file
    int orientation = 1;     // EXIF, 2…8
    int quality = 75;        // libjpeg's scale, 1…100
    QList<Segment> segments; // written in the first strip, in this order
    // The file decoded beforehand: `jpeg` is unread, and each upright strip
    // is made from it on its own, on every thread, without the upright
    // picture's blocks of the whole. The bytes are the same as from the file.
    std::shared_ptr<const Decoded> decoded;
};

struct Encoded
{
    QList<QByteArray> strips; // for JpegStrips::splice with `height`
    int width = 0;
    int height = 0;
};

// None when the file is not an 8-bit YCbCr or grey JPEG of at most 100
// megapixels, libjpeg warns about it (a damaged or truncated stream), memory
// runs out, or the work was cancelled: the caller then takes its general
// path, which judges the file. Memory: the upright picture's quantised blocks
// (two bytes a sample) and a few bands of rows; from a Decoded, a strip's
// blocks per thread.
std::optional<Encoded> encode(const Request &request, const CancelToken &cancel);

// A file decoded once, as encode() decodes it (samples as stored: YCbCr
// with chroma upsampled, or grey), kept for encode() later, which then does
// not read the file again, with a reduced picture made on the way. Memory:
// one byte a stored sample (72 MB for 24 megapixels in colour).
class Decoded
{
public:
    // None where encode() would refuse the file (see there), for a
    // reduction outside 1…8, and when cancelled.
    static std::shared_ptr<Decoded> read(QByteArrayView jpeg, int reduction, const CancelToken &cancel);
    ~Decoded();
    Decoded(const Decoded &) = delete;
    Decoded &operator=(const Decoded &) = delete;

    // Stored (not turned) size, and 1 (grey) or 3 (YCbCr) components.
    int width() const { return m_width; }
    int height() const { return m_height; }
    int components() const { return m_components; }

    // The stored picture at 1/reduction of its size, each side rounded up,
    // each sample the mean of those it covers: 8-bit RGB (grey stays one
    // channel), rows packed.
    struct Reduced
    {
        QByteArray samples;
        int width = 0;
        int height = 0;
        int bands = 0;
    };
    const Reduced &reduced() const { return m_reduced; }

private:
    Decoded(int width, int height, int components, std::unique_ptr<std::uint8_t[]> samples);
    int m_width;
    int m_height;
    int m_components;
    std::unique_ptr<std::uint8_t[]> m_samples;
    Reduced m_reduced;
    friend std::optional<Encoded> encode(const Request &request, const CancelToken &cancel);
};

// The APPn and COM segments of a JPEG's header, before its first table or
// frame; none when the bytes are not a JPEG or a segment runs past the end.
std::optional<QList<Segment>> headerSegments(QByteArrayView jpeg);

} // namespace JpegTurn
} // namespace tovi
