/*
 * Turns a picture into the bytes of a still GIF, holding it whole in memory. encode() decodes it
 * into Pixels as 8-bit sRGB, makePalette() picks the colours, remap() gives each pixel an index by
 * way of Nearest, and GIFAnimation::singleImage() codes the result. The palette must be finished
 * before the remap, which relies on the transparent index being set whenever a pixel counts as
 * clear. Progress covers the decode up to 0.5 and the remap from there.
 */
#include "Image/GifWriting.h"

#include "Foundation/EditableImageError.h"
#include "Media/GIFAnimation.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tovi::GifWriting {

namespace {

// Pixels the palette is made from, at most.
constexpr qint64 paletteSamples = 1'000'000;
// The share of a pixel's error passed on, in sixteenths.
constexpr int damping = 15;
// Rows remapped between looks at the stop token.
constexpr int rowsPerCheck = 16;

// Rows lie back to back without padding, which encode() confirms by the byte count before anything
// calls row().
struct Pixels
{
    int width = 0;
    int height = 0;
    int bands = 3; // 3 or 4
    // libvips allocates this buffer with GLib, so g_free has to release it.
    std::unique_ptr<uint8_t, decltype(&g_free)> data{nullptr, &g_free};
    const uint8_t *row(int y) const { return data.get() + size_t(y) * size_t(width) * size_t(bands); }
};

struct Palette
{
    std::vector<std::array<int, 3>> colors; // opaque entries
    int transparent = -1;                   // index after the opaque ones, when any pixel is transparent
};

bool transparentAt(const Pixels &pixels, const uint8_t *p)
{
    // The full scan in makePalette() repeats this limit of 128 and has to change with it.
    return pixels.bands == 4 && p[3] < 128;
}

// Quantises a grid sample of the picture (every step-th pixel of every
// step-th row) with libimagequant.
Palette makePalette(const Pixels &pixels)
{
    const qint64 total = qint64(pixels.width) * pixels.height;
    int step = 1;
    // 24,000,000 pixels give step 5: 4 would leave 1,500,000 samples, 5 leaves 960,000.
    while (total / (qint64(step) * step) > paletteSamples)
        ++step;
    // Rounded up, and the last sample still lies inside: width 10 at step 3 gives 4 columns, 0, 3,
    // 6 and 9.
    const int w = (pixels.width + step - 1) / step;
    const int h = (pixels.height + step - 1) / step;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    bool anyTransparent = false;
    uint8_t *to = rgba.data();
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = pixels.row(y * step);
        for (int x = 0; x < w; ++x, to += 4) {
            const uint8_t *p = row + size_t(x) * step * pixels.bands;
            const bool clear = transparentAt(pixels, p);
            anyTransparent = anyTransparent || clear;
            // Clear pixels all become the same transparent black, so colours hidden under them
            // take no palette entries.
            to[0] = clear ? 0 : p[0];
            to[1] = clear ? 0 : p[1];
            to[2] = clear ? 0 : p[2];
            to[3] = clear ? 0 : 255;
        }
    }
    // Without a transparent index, a clear pixel that the sample missed would be written by
    // remap() as uint8_t(-1), which is 255.
    if (!anyTransparent && pixels.bands == 4) {
        // The sample can miss a few clear pixels.
        for (int y = 0; y < pixels.height && !anyTransparent; ++y) {
            const uint8_t *p = pixels.row(y);
            for (int x = 0; x < pixels.width; ++x, p += 4) {
                if (p[3] < 128) {
                    anyTransparent = true;
                    break;
                }
            }
        }
    }

    Palette palette;
    liq_attr *attr = liq_attr_create();
    if (!attr)
        return palette;
    // One index is held back for transparency: 255 opaque colours and it fill the 256 entries a
    // GIF table can hold.
    liq_set_max_colors(attr, anyTransparent ? 255 : 256);
    liq_image *image = liq_image_create_rgba(attr, rgba.data(), w, h, 0);
    liq_result *result = nullptr;
    if (image && liq_image_quantize(image, attr, &result) == LIQ_OK && result) {
        const liq_palette *entries = liq_get_palette(result);
        for (unsigned i = 0; i < entries->count; ++i) {
            const liq_color &c = entries->entries[i];
            if (c.a >= 128)
                palette.colors.push_back({c.r, c.g, c.b});
        }
    }
    if (result)
        liq_result_destroy(result);
    if (image)
        liq_image_destroy(image);
    liq_attr_destroy(attr);
    // A fully clear picture or a failed quantisation leaves no colour here, and search() answers 0
    // even for an empty list, so entry 0 has to exist.
    if (palette.colors.empty())
        palette.colors.push_back({0, 0, 0});
    if (anyTransparent)
        palette.transparent = int(palette.colors.size());
    return palette;
}

// Nearest palette entry of a colour, cached per 7-bit cell (the cell's
// centre decides; a cell is two levels wide, so that is at most half a level
// from the colour itself).
class Nearest
{
public:
    // Keeps a reference, so the colours must outlive this object and stay unchanged. The cache has
    // 2^21 slots, one for each triple of 7-bit values; -1 marks one not yet searched.
    explicit Nearest(const std::vector<std::array<int, 3>> &colors)
        : m_colors(colors)
        , m_cache(size_t(1) << 21, -1)
    {}

    int operator()(int r, int g, int b)
    {
        // Dropping the lowest bit of each channel turns 200, 100, 51 into 100, 50, 25, hence cell
        // 100 * 16384 + 50 * 128 + 25 = 1644825.
        const size_t cell = size_t(r >> 1) << 14 | size_t(g >> 1) << 7 | size_t(b >> 1);
        int16_t &slot = m_cache[cell];
        if (slot < 0)
            slot = int16_t(search(2 * (r & ~1) + 1, 2 * (g & ~1) + 1, 2 * (b & ~1) + 1));
        return slot;
    }

private:
    // In doubled units, so that the cell's centre is whole.
    int search(int r2, int g2, int b2) const
    {
        int best = 0;
        int bestDistance = INT32_MAX;
        for (size_t i = 0; i < m_colors.size(); ++i) {
            const auto &c = m_colors[i];
            const int dr = 2 * c[0] - r2, dg = 2 * c[1] - g2, db = 2 * c[2] - b2;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = int(i);
            }
        }
        return best;
    }

    const std::vector<std::array<int, 3>> &m_colors;
    std::vector<int16_t> m_cache;
};

// Floyd–Steinberg, serpentine.
std::vector<uint8_t> remap(const Pixels &pixels, const Palette &palette, const CancelToken &cancel,
                           const Progress &progress)
{
    const int width = pixels.width;
    std::vector<uint8_t> indices(size_t(width) * size_t(pixels.height));
    // Two rows of errors with a cell of margin at each end.
    std::vector<int> current(size_t(width + 2) * 3, 0), next(size_t(width + 2) * 3, 0);
    Nearest nearest(palette.colors);
    for (int y = 0; y < pixels.height; ++y) {
        if (y % rowsPerCheck == 0) {
            throwIfCancelled(cancel);
            if (progress)
                progress(0.5 + 0.5 * y / pixels.height);
        }
        // Even rows run left to right and odd rows back, so the error does not drift one way; dir
        // mirrors the shares with the walk.
        const bool forward = y % 2 == 0;
        const int dir = forward ? 1 : -1;
        const uint8_t *row = pixels.row(y);
        uint8_t *out = indices.data() + size_t(y) * size_t(width);
        // After the swap this holds the errors of the row already done, which must not leak into a
        // later one.
        std::fill(next.begin(), next.end(), 0);
        for (int i = 0; i < width; ++i) {
            const int x = forward ? i : width - 1 - i;
            const uint8_t *p = row + size_t(x) * pixels.bands;
            // The + 1 steps over the left margin, so shares pushed past either edge land in a
            // margin cell and need no bounds test.
            int *e = &current[size_t(x + 1) * 3];
            // A clear pixel drops the error it was handed and passes none on, so it does not tint
            // its neighbours.
            if (transparentAt(pixels, p)) {
                out[x] = uint8_t(palette.transparent);
                continue;
            }
            // Colours with their carried errors, in 256ths of a level.
            int value[3];
            int level[3];
            for (int k = 0; k < 3; ++k) {
                value[k] = std::clamp(p[k] * 256 + e[k], 0, 255 * 256);
                level[k] = std::min(255, (value[k] + 128) >> 8);
            }
            const int index = nearest(level[0], level[1], level[2]);
            out[x] = uint8_t(index);
            const auto &c = palette.colors[size_t(index)];
            int *ahead = e + 3 * dir;
            int *below = &next[size_t(x + 1) * 3];
            for (int k = 0; k < 3; ++k) {
                // Value 25600 (level 100) against an entry of 96 differs by 1024, damped to 960:
                // 420 goes ahead, 180 below and behind, 300 below, 60 below and ahead.
                const int error = (value[k] - c[size_t(k)] * 256) * damping / 16;
                const int right = error * 7 / 16, left = error * 3 / 16, under = error * 5 / 16;
                ahead[k] += right;
                below[k - 3 * dir] += left;
                below[k] += under;
                // Takes what integer division cut off the other three, so the shares add up to the
                // whole damped error.
                below[k + 3 * dir] += error - right - left - under;
            }
        }
        std::swap(current, next);
    }
    return indices;
}

} // namespace

QByteArray encode(const vips::VImage &in, const QString &reportedAs, const CancelToken &cancel,
                  const Progress &progress)
{
    throwIfCancelled(cancel);
    if (in.width() > 65535 || in.height() > 65535)
        throw EditableImageError::unwritable(reportedAs);
    Pixels pixels;
    try {
        const vips::VImage image = VipsSupport::toSRGB8(in);
        // Decoding is the first half of the work, the remap the second.
        Progress decoding;
        if (progress)
            decoding = [&progress](double done) { progress(0.5 * done); };
        VipsSupport::Evaluation evaluation(image, cancel, decoding);
        size_t size = 0;
        void *memory = vips_image_write_to_memory(evaluation.image().get_image(), &size);
        // Owned before the checks that follow, so whichever throws still frees it.
        pixels.data.reset(static_cast<uint8_t *>(memory));
        // Asked before the null test, so a stopped decode ends as Cancelled and not as unwritable.
        evaluation.throwIfCancelled();
        if (!memory || evaluation.failedQuietly())
            throw EditableImageError::unwritable(reportedAs);
        pixels.width = image.width();
        pixels.height = image.height();
        pixels.bands = image.bands();
        if ((pixels.bands != 3 && pixels.bands != 4)
            || size != size_t(pixels.width) * size_t(pixels.height) * size_t(pixels.bands))
            throw EditableImageError::unwritable(reportedAs);
    } catch (const vips::VError &) {
        vips_error_clear();
        throwIfCancelled(cancel);
        throw EditableImageError::unwritable(reportedAs);
    }

    const Palette palette = makePalette(pixels);
    throwIfCancelled(cancel);
    const std::vector<uint8_t> indices = remap(pixels, palette, cancel, progress);
    // Only the indices are needed from here on; freeing the pixels lowers the memory peak.
    pixels.data.reset();
    const int colors = int(palette.colors.size()) + (palette.transparent >= 0 ? 1 : 0);
    std::vector<uint8_t> table(size_t(colors) * 3, 0);
    for (size_t i = 0; i < palette.colors.size(); ++i)
        for (int k = 0; k < 3; ++k)
            table[i * 3 + size_t(k)] = uint8_t(palette.colors[i][size_t(k)]);
    QByteArray bytes = GIFAnimation::singleImage(indices, pixels.width, pixels.height, pixels.width, table, colors,
                                                 palette.transparent);
    throwIfCancelled(cancel);
    return bytes;
}

} // namespace tovi::GifWriting
