#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tovi {

// Pictures written again as baseline JPEG (YCbCr 4:2:0 or grey) at a smaller
// size and a given quality, through libjpeg-turbo on the calling thread only:
// a JPEG source is decoded a row at a time already reduced by its DCT (by
// 1/8 … 8/8, no further than the target) and the rest of the way by a tent
// filter as wide as the reduction. The Huffman tables are optimized for the
// picture: for one of 512 rows or more, from every eighth band of 16 rows
// instead of libjpeg's gathering pass over all its coefficients (about 0.1 %
// larger). Memory: the reduced picture (a progressive source: also its
// coefficients).
namespace JpegRecoder {

struct Target
{
    int width = 0;    // at most the source's
    int height = 0;   // at most the source's
    int quality = 85; // libjpeg's scale, 1…100
};

// A JPEG file and what it must be to be re-encoded.
struct Source
{
    QByteArrayView jpeg;
    int width = 0;
    int height = 0;
    int components = 0; // 1 grey or 3 colour
    // How three components are stored when the file has no Adobe segment to
    // say it (a PDF's /ColorTransform): YCbCr (true) or RGB; none: libjpeg's
    // reading of the file's own segments.
    std::optional<bool> colorTransform;
};

enum class Outcome {
    encoded,
    // Damaged or truncated (any warning of the decoder counts), not 8-bit,
    // not of the stated size or components, or needing more memory than a
    // picture may take: nothing was written.
    unreadable,
    // Kept at its size and already quantized at least as coarsely as the
    // target quality asks, with chroma at most half as fine: writing it again
    // would lose detail for little or no gain.
    alreadyCompact,
    cancelled,
};

struct Result
{
    Outcome outcome = Outcome::unreadable;
    QByteArray jpeg; // when encoded
};

Result recode(const Source &source, const Target &target, const CancelToken &cancel = {});

// 8-bit samples, rows packed without padding, `components` 1 (grey) or 3 (RGB);
// unreadable when `samples` holds fewer than the size asks for.
Result encode(QByteArrayView samples, int width, int height, int components, const Target &target,
              const CancelToken &cancel = {});

// Opens libjpeg on the first call; the loader's complaint when it cannot.
std::optional<QString> loadLibraries();

} // namespace JpegRecoder
} // namespace tovi
