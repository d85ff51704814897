#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <optional>

namespace tovi {

// Pages rasterised by a child process (poppler's pdftoppm), so that a
// render can be ended at once, wherever poppler is: poppler-cpp has no abort
// hook, and the longest part of a scanned page's render is the decode of its
// one picture (JBIG2, JPX), which neither an abort hook checked between drawing
// operators nor rendering in bands could interrupt. What the decoders allocate
// goes with the child.
//
// Threads: any; each call runs its own child.
namespace PageRaster {

// A page in 8-bit grey, rows top first, `width` bytes a row, no padding.
struct Grey
{
    QByteArray bytes; // a PGM file; the pixels start at `offset`
    qsizetype offset = 0;
    int width = 0;
    int height = 0;

    bool isNull() const { return width <= 0 || height <= 0; }
    const uchar *pixels() const { return reinterpret_cast<const uchar *>(bytes.constData()) + offset; }
};

// The header of a binary PGM of 8-bit samples ("P5", width, height, 255, one
// white space): where its pixels start, or nothing when `bytes` does not start
// with one or holds fewer pixels than it announces.
struct PgmHeader
{
    int width = 0;
    int height = 0;
    qsizetype offset = 0;
};
std::optional<PgmHeader> pgmHeader(QByteArrayView bytes);
// The same for a binary PPM ("P6"), whose pixels are three bytes each.
std::optional<PgmHeader> ppmHeader(QByteArrayView bytes);

// Page `index` (from 0) of the PDF at `path`: its crop box, turned as shown,
// on white paper, antialiased, at `dpi` (pixels width × height are
// ceil(points × dpi / 72)). The child writes into a file in `folder`, which is
// gone when this returns. A null Grey when the page cannot be drawn (or draws
// more than `maximumPixels`). Throws Cancelled (the child is ended at once),
// MissingToolError (pdftoppm is not installed).
Grey grey(const QString &path, int index, double dpi, qint64 maximumPixels, const QString &folder,
          const CancelToken &cancel);

// Page `index` (from 0) of the PDF at `path` drawn to fit `longSide` pixels on
// its long side, in colour (RGB888), as grey() draws it otherwise: drawn at
// that size, never drawn larger and scaled. The child writes into a staging
// folder of its own in the temporary folder, gone when this returns. A null
// image when the page cannot be drawn. Throws Cancelled (the child is ended
// at once), MissingToolError, SaveError (no staging folder).
QImage thumbnail(const QString &path, int index, int longSide, const CancelToken &cancel);

} // namespace PageRaster
} // namespace tovi
