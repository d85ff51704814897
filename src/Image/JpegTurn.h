#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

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

struct Request
{
    QByteArrayView jpeg;     // the whole file
    int orientation = 1;     // EXIF, 2…8
    int quality = 75;        // libjpeg's scale, 1…100
    QList<Segment> segments; // written in the first strip, in this order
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
// (two bytes a sample) and a few bands of rows.
std::optional<Encoded> encode(const Request &request, const CancelToken &cancel);

// The APPn and COM segments of a JPEG's header, before its first table or
// frame; none when the bytes are not a JPEG or a segment runs past the end.
std::optional<QList<Segment>> headerSegments(QByteArrayView jpeg);

} // namespace JpegTurn
} // namespace tovi
