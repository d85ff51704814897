#include "Image/JpegTurn.h"

#include "Foundation/ThreadBudget.h"
#include "Image/JpegRecoder.h"
#include "Image/JpegStrips.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <jpeglib.h>
// The entropy encoder's interface, which the band encoders replace to keep
// their quantised blocks.
#include <jpegint.h>

#include "Image/JpegErrors.h"

namespace tovi::JpegTurn {

namespace {

using JpegErrors::Errors;
using JpegErrors::install;

// How the stored picture becomes upright: upright(x, y) is stored(a, b) with
// (a, b) = (y, x) when transposed, else (x, y); then a mirrored across the
// stored width when flipX, b across the stored height when flipY.
struct Turn
{
    bool transpose = false;
    bool flipX = false;
    bool flipY = false;
};

std::optional<Turn> turnOf(int orientation)
{
    switch (orientation) {
    case 2:
        return Turn{false, true, false};
    case 3:
        return Turn{false, true, true};
    case 4:
        return Turn{false, false, true};
    case 5:
        return Turn{true, false, false};
    case 6:
        return Turn{true, false, true};
    case 7:
        return Turn{true, true, true};
    case 8:
        return Turn{true, true, false};
    default:
        return std::nullopt;
    }
}

constexpr qint64 mostPixels = 100'000'000;

int roundUp(int value, int step)
{
    return (value + step - 1) / step * step;
}

// One row of a block's coefficients.
using Row = std::int16_t __attribute__((vector_size(16)));
static_assert(sizeof(JCOEF) == sizeof(std::int16_t) && sizeof(Row) == DCTSIZE * sizeof(JCOEF));

// Row-major 8 × 8 transpose in three rounds of interleaving.
void transpose(Row (&r)[DCTSIZE])
{
    Row t[DCTSIZE];
    for (int i = 0; i < DCTSIZE; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    Row u[DCTSIZE];
    for (int i = 0; i < DCTSIZE; i += 4) {
        for (int j = 0; j < 2; ++j) {
            u[i + 2 * j] = __builtin_shufflevector(t[i + j], t[i + j + 2], 0, 1, 8, 9, 2, 3, 10, 11);
            u[i + 2 * j + 1] = __builtin_shufflevector(t[i + j], t[i + j + 2], 4, 5, 12, 13, 6, 7, 14, 15);
        }
    }
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[2 * i + 1] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Everything the threads share.
struct Shared
{
    // The stored picture and its padded size (whole MCUs), with the padding
    // on the sides that become the upright right and bottom.
    int width = 0;
    int height = 0;
    int components = 0;
    int paddedWidth = 0;
    int paddedHeight = 0;
    int padLeft = 0;
    int padTop = 0;
    int mcu = 8; // pixels, square in both orientations
    int quality = 75;
    bool subsampled = false;
    Turn turn;
    int uprightWidth = 0;
    int uprightHeight = 0;

    // Bands of the padded stored picture, encoded to blocks by the helpers.
    int bandRows = 0;
    int bandCount = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> bands;
    // Buffers of encoded bands, for the next bands to decode into: memory
    // already in use costs no page faults.
    std::vector<std::unique_ptr<std::uint8_t[]>> spare;
    std::vector<bool> decoded;
    int bandsEncoded = 0;

    // Strips of the upright picture, entropy-coded at the end.
    int stripRows = 0;
    int stripCount = 0;
    std::vector<std::vector<jvirt_barray_ptr>> arrays; // [strip][component]
    // With the picture decoded beforehand: each strip's row pointers, which
    // the thread that makes the strip points at its own blocks.
    std::vector<std::vector<JBLOCKARRAY>> stripBlocks; // [strip][component]
    // Each component's upright block rows, across the strips' arrays.
    std::vector<std::vector<JBLOCKROW>> rows;
    // Blocks of each component across and down, stored (padded) orientation.
    int storedBlocksWide[3] = {};
    int storedBlocksHigh[3] = {};
    // Each upright block row's lanes: all ones where the coefficient changes
    // sign (odd frequencies across a mirrored axis), else zero.
    Row signs[DCTSIZE] = {};
    // The upright blocks of each component, in rows (see makeArrays).
    std::vector<std::unique_ptr<JBLOCK[]>> coefficients;

    std::mutex lock;
    std::condition_variable changed;
    std::atomic<int> nextBand{0};
    std::atomic<int> nextStrip{0};
    std::atomic<bool> stop{false};
    const CancelToken *cancel = nullptr;
    // The stored picture decoded beforehand (rows of width × components
    // samples): each strip is made from it on its own.
    const std::uint8_t *kept = nullptr;

    bool stopped() const { return stop.load() || cancel->stop_requested(); }

    void halt()
    {
        {
            std::lock_guard guard(lock);
            stop = true;
        }
        changed.notify_all();
    }

    // A buffer for a band to be decoded into: a spare one, else a new one
    // (all are as large as a whole band); null when memory runs out.
    std::uint8_t *bandBuffer(int band)
    {
        std::lock_guard guard(lock);
        std::unique_ptr<std::uint8_t[]> &buffer = bands[std::size_t(band)];
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        } else {
            buffer.reset(new (std::nothrow) std::uint8_t[std::size_t(bandRows) * stride()]);
        }
        return buffer.get();
    }

    int uprightBlocksWide(int component) const
    {
        return turn.transpose ? storedBlocksHigh[component] : storedBlocksWide[component];
    }
    int uprightBlocksHigh(int component) const
    {
        return turn.transpose ? storedBlocksWide[component] : storedBlocksHigh[component];
    }
    std::size_t stride() const { return std::size_t(paddedWidth) * std::size_t(components); }
    int bandHeight(int band) const { return std::min(bandRows, paddedHeight - band * bandRows); }
    int stripHeight(int strip) const { return std::min(stripRows, uprightHeight - strip * stripRows); }
};

void configure(jpeg_compress_struct &c, const Shared &shared, int width, int height)
{
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = shared.components;
    c.in_color_space = shared.components == 3 ? JCS_YCbCr : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_ISLOW;
    c.optimize_coding = FALSE;
    c.write_JFIF_header = FALSE;
    jpeg_set_quality(&c, shared.quality, TRUE);
    for (int i = 0; i < c.num_components; ++i) {
        const int factor = i == 0 && shared.subsampled ? 2 : 1;
        c.comp_info[i].h_samp_factor = factor;
        c.comp_info[i].v_samp_factor = factor;
    }
}

// A destination that drops what the band encoders write: only their blocks
// are wanted.
struct Discard
{
    jpeg_destination_mgr manager;
    JOCTET buffer[4096];
};

void discardStart(j_compress_ptr c)
{
    auto *discard = reinterpret_cast<Discard *>(c->dest);
    discard->manager.next_output_byte = discard->buffer;
    discard->manager.free_in_buffer = sizeof discard->buffer;
}

boolean discardFull(j_compress_ptr c)
{
    discardStart(c);
    return TRUE;
}

void discardEnd(j_compress_ptr) {}

// A stored block to its upright place: transposed when the turn transposes,
// odd frequencies across a mirrored axis negated.
inline void turnBlock(const JCOEF *in, JCOEF *out, const Shared &s)
{
    Row r[DCTSIZE];
    std::memcpy(r, in, sizeof r);
    if (s.turn.transpose)
        transpose(r);
    for (int i = 0; i < DCTSIZE; ++i)
        r[i] = (r[i] ^ s.signs[i]) - s.signs[i];
    std::memcpy(out, r, sizeof r);
}

// The entropy encoder of a band: each MCU's quantised blocks are put at
// their upright places.
struct Capture
{
    jpeg_entropy_encoder encoder; // first: libjpeg calls through it
    Shared *shared;
    int firstMcuRow;
    long mcu;
    // When the turn transposes: the band's blocks, turned, at their stored
    // places in the band (rows of each component's stored width), copied out
    // column by column once the band is done. Written straight to their
    // upright places, each would land in another upright row, a page apart.
    JBLOCK *staged[3];
};

void captureStart(j_compress_ptr, boolean) {}
void captureFinish(j_compress_ptr) {}

boolean captureMcu(j_compress_ptr c, JBLOCKROW *blocks)
{
    auto *capture = reinterpret_cast<Capture *>(c->entropy);
    Shared &s = *capture->shared;
    const long perRow = long(c->MCUs_per_row);
    const int column = int(capture->mcu % perRow);
    const int row = capture->firstMcuRow + int(capture->mcu / perRow);
    ++capture->mcu;
    int n = 0;
    if (s.turn.transpose) {
        const int bandRow = int((capture->mcu - 1) / perRow);
        for (int i = 0; i < c->comps_in_scan; ++i) {
            const jpeg_component_info *component = c->cur_comp_info[i];
            const int index = component->component_index;
            const std::size_t wide = std::size_t(s.storedBlocksWide[index]);
            for (int y = 0; y < component->MCU_height; ++y) {
                JBLOCK *row = capture->staged[index] + std::size_t(bandRow * component->MCU_height + y) * wide;
                for (int x = 0; x < component->MCU_width; ++x, ++n)
                    turnBlock(blocks[n][0], row[column * component->MCU_width + x], s);
            }
        }
        return TRUE;
    }
    for (int i = 0; i < c->comps_in_scan; ++i) {
        const jpeg_component_info *component = c->cur_comp_info[i];
        const int index = component->component_index;
        for (int y = 0; y < component->MCU_height; ++y) {
            for (int x = 0; x < component->MCU_width; ++x, ++n) {
                int a = column * component->MCU_width + x;
                int b = row * component->MCU_height + y;
                if (s.turn.flipX)
                    a = s.storedBlocksWide[index] - 1 - a;
                if (s.turn.flipY)
                    b = s.storedBlocksHigh[index] - 1 - b;
                turnBlock(blocks[n][0], s.rows[std::size_t(index)][std::size_t(b)][a], s);
            }
        }
    }
    return TRUE;
}

// One band of the padded stored picture to upright blocks.
struct BandWork
{
    Errors errors;
    jpeg_compress_struct c;
    Discard discard;
    Capture capture;
    std::vector<JSAMPROW> rows;
    std::unique_ptr<JBLOCK[]> staged[3];
};

// The staged blocks of a band to their upright places: a stored column of
// blocks is a run of blocks in one upright row.
void unstage(const BandWork &work, Shared &s, int band)
{
    for (int i = 0; i < s.components; ++i) {
        const int scale = i == 0 && s.subsampled ? 2 : 1;
        const int high = s.bandHeight(band) / s.mcu * scale;
        const int first = band * s.bandRows / s.mcu * scale;
        const int wide = s.storedBlocksWide[i];
        const JBLOCK *staged = work.staged[i].get();
        for (int x = 0; x < wide; ++x) {
            const int uy = s.turn.flipX ? wide - 1 - x : x;
            JBLOCKROW row = s.rows[std::size_t(i)][std::size_t(uy)];
            for (int y = 0; y < high; ++y) {
                const int ux = s.turn.flipY ? s.storedBlocksHigh[i] - 1 - (first + y) : first + y;
                std::memcpy(row[ux], staged[std::size_t(y) * std::size_t(wide) + std::size_t(x)], sizeof(JBLOCK));
            }
        }
    }
}

bool encodeBand(BandWork &work, Shared &s, int band)
{
    jpeg_compress_struct &c = work.c;
    c.err = install(work.errors);
    if (setjmp(work.errors.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    work.discard.manager.init_destination = discardStart;
    work.discard.manager.empty_output_buffer = discardFull;
    work.discard.manager.term_destination = discardEnd;
    c.dest = &work.discard.manager;
    const int height = s.bandHeight(band);
    configure(c, s, s.paddedWidth, height);
    if (s.turn.transpose) {
        // Quantised by the transposed tables, the transposed blocks are
        // quantised by the standard ones.
        for (JQUANT_TBL *table : c.quant_tbl_ptrs) {
            if (!table)
                continue;
            UINT16 transposed[DCTSIZE2];
            for (int k = 0; k < DCTSIZE2; ++k)
                transposed[k] = table->quantval[(k % DCTSIZE) * DCTSIZE + k / DCTSIZE];
            std::memcpy(table->quantval, transposed, sizeof transposed);
        }
    }
    jpeg_start_compress(&c, TRUE);
    work.capture.encoder.start_pass = captureStart;
    work.capture.encoder.encode_mcu = captureMcu;
    work.capture.encoder.finish_pass = captureFinish;
    work.capture.shared = &s;
    work.capture.firstMcuRow = band * s.bandRows / s.mcu;
    work.capture.mcu = 0;
    c.entropy = &work.capture.encoder;
    int written = 0;
    while (written < height)
        written += int(jpeg_write_scanlines(&c, work.rows.data() + written, JDIMENSION(height - written)));
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// The rows of a decoded band made whole: the padding repeats the edge pixels,
// as libjpeg pads a picture's right and bottom.
void pad(Shared &s, int band, std::uint8_t *pixels)
{
    const std::size_t stride = s.stride();
    const int n = s.components;
    const int first = band * s.bandRows;
    const int height = s.bandHeight(band);
    for (int y = 0; y < height; ++y) {
        const int stored = std::clamp(first + y - s.padTop, 0, s.height - 1);
        if (stored == first + y - s.padTop)
            continue;
        // A padding row: the nearest stored row, found in this band.
        const int source = stored + s.padTop - first;
        std::memcpy(pixels + std::size_t(y) * stride, pixels + std::size_t(source) * stride, stride);
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = pixels + std::size_t(y) * stride;
        const int edge = s.padLeft > 0 ? s.padLeft : s.width - 1;
        const int from = s.padLeft > 0 ? 0 : s.width;
        const int to = s.padLeft > 0 ? s.padLeft : s.paddedWidth;
        for (int x = from; x < to; ++x)
            std::memcpy(row + std::size_t(x) * std::size_t(n), row + std::size_t(edge) * std::size_t(n),
                        std::size_t(n));
    }
}

// One upright strip entropy-coded as a JPEG of its own.
struct StripWork
{
    Errors errors;
    jpeg_compress_struct c;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
};

bool encodeStrip(StripWork &work, Shared &s, int strip, const QList<Segment> &segments)
{
    jpeg_compress_struct &c = work.c;
    c.err = install(work.errors);
    if (setjmp(work.errors.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    configure(c, s, s.uprightWidth, s.stripHeight(strip));
    jpeg_mem_dest(&c, &work.buffer, &work.size);
    jpeg_write_coefficients(&c, s.arrays[std::size_t(strip)].data());
    if (strip == 0) {
        for (const Segment &segment : segments)
            jpeg_write_marker(&c, segment.marker, reinterpret_cast<const JOCTET *>(segment.payload.constData()),
                              unsigned(segment.payload.size()));
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// The decoder, on the calling thread.
struct DecodeWork
{
    Errors errors;
    jpeg_decompress_struct d;
};

bool readHeader(DecodeWork &work, QByteArrayView jpeg)
{
    jpeg_decompress_struct &d = work.d;
    d.err = install(work.errors);
    if (setjmp(work.errors.jump))
        return false;
    jpeg_create_decompress(&d);
    d.mem->max_memory_to_use = 0;
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK)
        return false;
    if (d.data_precision != 8
        || !((d.num_components == 3 && d.jpeg_color_space == JCS_YCbCr)
             || (d.num_components == 1 && d.jpeg_color_space == JCS_GRAYSCALE)))
        return false;
    d.out_color_space = d.jpeg_color_space;
    d.dct_method = JDCT_ISLOW;
    d.do_fancy_upsampling = TRUE;
    return true;
}

bool startDecode(DecodeWork &work)
{
    if (setjmp(work.errors.jump))
        return false;
    jpeg_start_decompress(&work.d);
    return true;
}

// Rows [first, first + count) of the stored picture into `rows`.
bool decodeRows(DecodeWork &work, JSAMPROW *rows, int count)
{
    if (setjmp(work.errors.jump))
        return false;
    int done = 0;
    while (done < count) {
        const int read = int(jpeg_read_scanlines(&work.d, rows + done, JDIMENSION(count - done)));
        if (read <= 0)
            return false;
        done += read;
    }
    return true;
}

bool finishDecode(DecodeWork &work)
{
    if (setjmp(work.errors.jump))
        return false;
    jpeg_finish_decompress(&work.d);
    return true;
}

void closeDecode(DecodeWork &work)
{
    if (setjmp(work.errors.jump))
        return;
    jpeg_destroy_decompress(&work.d);
}

// The arrays of upright blocks, one per strip and component, made in one
// memory pool that outlives the strips' encoders.
struct Holder
{
    Errors errors;
    jpeg_compress_struct c;
    bool created = false;
};

bool makeArrays(Holder &holder, Shared &s)
{
    jpeg_compress_struct &c = holder.c;
    c.err = install(holder.errors);
    if (setjmp(holder.errors.jump))
        return false;
    jpeg_create_compress(&c);
    holder.created = true;
    // In memory whatever JPEGMEM says: there is no backing store.
    c.mem->max_memory_to_use = 0;
    const int factor = s.subsampled ? 2 : 1;
    for (int strip = 0; strip < s.stripCount; ++strip) {
        // Whole MCUs: the upright picture's padding is in them.
        const int mcuRows = roundUp(s.stripHeight(strip), s.mcu) / s.mcu;
        for (int i = 0; i < s.components; ++i) {
            const int scale = i == 0 ? factor : 1;
            const JDIMENSION high = JDIMENSION(mcuRows * scale);
            // One block across: the rows are pointed at the component's buffer.
            s.arrays[std::size_t(strip)][std::size_t(i)] =
                c.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, FALSE, 1, high, high);
        }
    }
    c.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&c));
    for (int strip = 0; strip < s.stripCount; ++strip) {
        for (int i = 0; i < s.components; ++i) {
            jvirt_barray_ptr array = s.arrays[std::size_t(strip)][std::size_t(i)];
            const int scale = i == 0 ? factor : 1;
            const JDIMENSION high = JDIMENSION(roundUp(s.stripHeight(strip), s.mcu) / s.mcu * scale);
            // The array's row pointers, which libjpeg reads the blocks through.
            JBLOCKARRAY blocks = c.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&c), array, 0, high, TRUE);
            if (s.kept) {
                s.stripBlocks[std::size_t(strip)][std::size_t(i)] = blocks;
                continue;
            }
            std::vector<JBLOCKROW> &rows = s.rows[std::size_t(i)];
            JBLOCKROW base = s.coefficients[std::size_t(i)].get();
            for (JDIMENSION y = 0; y < high; ++y) {
                blocks[y] = base + rows.size() * std::size_t(s.uprightBlocksWide(i));
                rows.push_back(blocks[y]);
            }
        }
    }
    return true;
}

void closeArrays(Holder &holder)
{
    if (!holder.created || setjmp(holder.errors.jump))
        return;
    jpeg_destroy_compress(&holder.c);
}

// Claims bands to encode until none is left, waiting for each to be decoded.
void encodeBands(Shared &s)
{
    auto work = std::make_unique<BandWork>();
    for (int band = s.nextBand++; band < s.bandCount; band = s.nextBand++) {
        std::uint8_t *pixels = nullptr;
        {
            std::unique_lock guard(s.lock);
            s.changed.wait(guard, [&] { return s.stop.load() || s.decoded[std::size_t(band)]; });
            if (s.stop.load())
                return;
            pixels = s.bands[std::size_t(band)].get();
        }
        if (s.stopped()) {
            s.halt();
            return;
        }
        pad(s, band, pixels);
        const int height = s.bandHeight(band);
        work->rows.resize(std::size_t(height));
        for (int y = 0; y < height; ++y)
            work->rows[std::size_t(y)] = pixels + std::size_t(y) * s.stride();
        if (s.turn.transpose && !work->staged[0]) {
            for (int i = 0; i < s.components; ++i) {
                const int scale = i == 0 && s.subsampled ? 2 : 1;
                work->staged[i].reset(new (
                    std::nothrow) JBLOCK[std::size_t(s.storedBlocksWide[i]) * std::size_t(s.bandRows / s.mcu * scale)]);
                if (!work->staged[i]) {
                    s.halt();
                    return;
                }
                work->capture.staged[i] = work->staged[i].get();
            }
        }
        work->c = {};
        if (!encodeBand(*work, s, band)) {
            s.halt();
            return;
        }
        if (s.turn.transpose)
            unstage(*work, s, band);
        {
            std::lock_guard guard(s.lock);
            s.spare.push_back(std::move(s.bands[std::size_t(band)]));
            ++s.bandsEncoded;
        }
        s.changed.notify_all();
    }
}

// With the picture decoded beforehand, each upright strip is made on its own:
// the stored columns it holds (rows, when the turn does not transpose), padded
// as the bands are, to blocks in a buffer that the thread reuses for its next
// strip, entropy-coded at once. No block of the whole picture is held.
struct SlabCapture
{
    jpeg_entropy_encoder encoder; // first: libjpeg calls through it
    Shared *shared;
    long mcu;
    int firstColumn[3]; // stored block column of the slab's left edge
    int firstRow[3];    // stored block row of its top
    int stripFirst[3];  // upright block row of the strip's top
    JBLOCK *blocks[3];  // the strip's blocks, rows of the upright width
};

boolean slabMcu(j_compress_ptr c, JBLOCKROW *blocks)
{
    auto *capture = reinterpret_cast<SlabCapture *>(c->entropy);
    const Shared &s = *capture->shared;
    const long perRow = long(c->MCUs_per_row);
    const int column = int(capture->mcu % perRow);
    const int row = int(capture->mcu / perRow);
    ++capture->mcu;
    int n = 0;
    for (int i = 0; i < c->comps_in_scan; ++i) {
        const jpeg_component_info *component = c->cur_comp_info[i];
        const int index = component->component_index;
        const int wide = s.storedBlocksWide[index];
        const int high = s.storedBlocksHigh[index];
        const std::size_t across = std::size_t(s.uprightBlocksWide(index));
        for (int y = 0; y < component->MCU_height; ++y) {
            for (int x = 0; x < component->MCU_width; ++x, ++n) {
                const int a = capture->firstColumn[index] + column * component->MCU_width + x;
                const int b = capture->firstRow[index] + row * component->MCU_height + y;
                const int mirroredA = s.turn.flipX ? wide - 1 - a : a;
                const int mirroredB = s.turn.flipY ? high - 1 - b : b;
                const int ux = s.turn.transpose ? mirroredB : mirroredA;
                const int uy = (s.turn.transpose ? mirroredA : mirroredB) - capture->stripFirst[index];
                turnBlock(blocks[n][0], capture->blocks[index][std::size_t(uy) * across + std::size_t(ux)], s);
            }
        }
    }
    return TRUE;
}

struct SlabWork
{
    Errors errors;
    jpeg_compress_struct c;
    Discard discard;
    SlabCapture capture;
    std::vector<std::uint8_t> pixels; // a few MCU rows of the slab
    std::vector<JSAMPROW> rows;
    std::unique_ptr<JBLOCK[]> blocks[3];
};

// Row `y` of the padded stored picture, columns [left, left + width), from
// the picture decoded beforehand: the padding repeats the edge pixels.
void slabRow(const Shared &s, int y, int left, int width, std::uint8_t *out)
{
    const int n = s.components;
    const std::uint8_t *row =
        s.kept + std::size_t(std::clamp(y - s.padTop, 0, s.height - 1)) * std::size_t(s.width) * std::size_t(n);
    int x = left;
    const int end = left + width;
    for (; x < end && x < s.padLeft; ++x, out += n)
        std::memcpy(out, row, std::size_t(n));
    const int inside = std::min(end, s.padLeft + s.width);
    if (inside > x) {
        const std::size_t length = std::size_t(inside - x) * std::size_t(n);
        std::memcpy(out, row + std::size_t(x - s.padLeft) * std::size_t(n), length);
        out += length;
        x = inside;
    }
    for (; x < end; ++x, out += n)
        std::memcpy(out, row + std::size_t(s.width - 1) * std::size_t(n), std::size_t(n));
}

// The slab of the padded stored picture that upright strip `strip` holds.
struct Slab
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

Slab slabOf(const Shared &s, int strip)
{
    const int first = strip * s.stripRows;
    const int rows = roundUp(s.stripHeight(strip), s.mcu);
    if (s.turn.transpose)
        return {s.turn.flipX ? s.paddedWidth - first - rows : first, 0, rows, s.paddedHeight};
    return {0, s.turn.flipY ? s.paddedHeight - first - rows : first, s.paddedWidth, rows};
}

// The blocks of upright strip `strip` into the work's buffers.
bool encodeSlab(SlabWork &work, Shared &s, int strip)
{
    jpeg_compress_struct &c = work.c;
    c.err = install(work.errors);
    if (setjmp(work.errors.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    const Slab slab = slabOf(s, strip);
    const int first = strip * s.stripRows;
    const int left = slab.left, top = slab.top, width = slab.width, height = slab.height;
    jpeg_create_compress(&c);
    work.discard.manager.init_destination = discardStart;
    work.discard.manager.empty_output_buffer = discardFull;
    work.discard.manager.term_destination = discardEnd;
    c.dest = &work.discard.manager;
    configure(c, s, width, height);
    if (s.turn.transpose) {
        // As in a band: the transposed blocks quantised by the standard tables.
        for (JQUANT_TBL *table : c.quant_tbl_ptrs) {
            if (!table)
                continue;
            UINT16 transposed[DCTSIZE2];
            for (int k = 0; k < DCTSIZE2; ++k)
                transposed[k] = table->quantval[(k % DCTSIZE) * DCTSIZE + k / DCTSIZE];
            std::memcpy(table->quantval, transposed, sizeof transposed);
        }
    }
    jpeg_start_compress(&c, TRUE);
    SlabCapture &capture = work.capture;
    capture.encoder.start_pass = captureStart;
    capture.encoder.encode_mcu = slabMcu;
    capture.encoder.finish_pass = captureFinish;
    capture.shared = &s;
    capture.mcu = 0;
    for (int i = 0; i < s.components; ++i) {
        const int scale = i == 0 && s.subsampled ? 2 : 1;
        capture.firstColumn[i] = left / s.mcu * scale;
        capture.firstRow[i] = top / s.mcu * scale;
        capture.stripFirst[i] = first / s.mcu * scale;
        capture.blocks[i] = work.blocks[i].get();
    }
    c.entropy = &capture.encoder;
    const int chunk = 4 * s.mcu;
    const std::size_t stride = std::size_t(width) * std::size_t(s.components);
    work.pixels.resize(std::size_t(chunk) * stride);
    work.rows.resize(std::size_t(chunk));
    for (int y = 0; y < height; y += chunk) {
        if (s.stopped()) {
            jpeg_destroy_compress(&c);
            return false;
        }
        const int count = std::min(chunk, height - y);
        for (int k = 0; k < count; ++k) {
            work.rows[std::size_t(k)] = work.pixels.data() + std::size_t(k) * stride;
            slabRow(s, top + y + k, left, width, work.rows[std::size_t(k)]);
        }
        int written = 0;
        while (written < count)
            written += int(jpeg_write_scanlines(&c, work.rows.data() + written, JDIMENSION(count - written)));
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// Claims upright strips until none is left, each made from its slab and
// entropy-coded at once.
void encodeSlabs(Shared &s, std::vector<QByteArray> &out, const QList<Segment> &segments)
{
    auto work = std::make_unique<SlabWork>();
    auto strips = std::make_unique<StripWork>();
    for (int strip = s.nextStrip++; strip < s.stripCount; strip = s.nextStrip++) {
        if (s.stopped()) {
            s.halt();
            return;
        }
        for (int i = 0; i < s.components; ++i) {
            const int scale = i == 0 && s.subsampled ? 2 : 1;
            const std::size_t across = std::size_t(s.uprightBlocksWide(i));
            if (!work->blocks[i]) {
                // As many as the first (tallest) strip holds.
                work->blocks[i].reset(new (std::nothrow)
                                          JBLOCK[std::size_t(roundUp(s.stripRows, s.mcu) / s.mcu * scale) * across]);
                if (!work->blocks[i]) {
                    s.halt();
                    return;
                }
            }
            const int high = roundUp(s.stripHeight(strip), s.mcu) / s.mcu * scale;
            JBLOCKARRAY rows = s.stripBlocks[std::size_t(strip)][std::size_t(i)];
            for (int y = 0; y < high; ++y)
                rows[y] = work->blocks[i].get() + std::size_t(y) * across;
        }
        work->c = {};
        if (!encodeSlab(*work, s, strip)) {
            s.halt();
            return;
        }
        strips->c = {};
        strips->buffer = nullptr;
        strips->size = 0;
        const bool done = encodeStrip(*strips, s, strip, segments);
        if (done)
            out[std::size_t(strip)] =
                QByteArray(reinterpret_cast<const char *>(strips->buffer), qsizetype(strips->size));
        std::free(strips->buffer);
        if (!done) {
            s.halt();
            return;
        }
    }
}

// Once every band is in, claims strips to entropy-code.
void encodeStrips(Shared &s, std::vector<QByteArray> &out, const QList<Segment> &segments)
{
    {
        std::unique_lock guard(s.lock);
        s.changed.wait(guard, [&] { return s.stop.load() || s.bandsEncoded == s.bandCount; });
        if (s.stop.load())
            return;
    }
    auto work = std::make_unique<StripWork>();
    for (int strip = s.nextStrip++; strip < s.stripCount; strip = s.nextStrip++) {
        if (s.stopped()) {
            s.halt();
            return;
        }
        work->c = {};
        work->buffer = nullptr;
        work->size = 0;
        const bool done = encodeStrip(*work, s, strip, segments);
        if (done)
            out[std::size_t(strip)] = QByteArray(reinterpret_cast<const char *>(work->buffer), qsizetype(work->size));
        std::free(work->buffer);
        if (!done) {
            s.halt();
            return;
        }
    }
}

// Decodes the stored rows band by band, handing each band on when it is in.
bool decodeBands(DecodeWork &work, Shared &s)
{
    std::vector<JSAMPROW> rows;
    for (int band = 0; band < s.bandCount; ++band) {
        if (s.stopped())
            return false;
        const int first = band * s.bandRows;
        const int height = s.bandHeight(band);
        std::uint8_t *pixels = s.bandBuffer(band);
        if (!pixels)
            return false;
        // The stored rows this band holds.
        const int low = std::max(0, first - s.padTop);
        const int high = std::min(s.height, first + height - s.padTop);
        rows.clear();
        for (int y = low; y < high; ++y)
            rows.push_back(pixels + std::size_t(y + s.padTop - first) * s.stride()
                           + std::size_t(s.padLeft) * std::size_t(s.components));
        if (!rows.empty() && !decodeRows(work, rows.data(), int(rows.size())))
            return false;
        {
            std::lock_guard guard(s.lock);
            s.decoded[std::size_t(band)] = true;
        }
        s.changed.notify_all();
    }
    return finishDecode(work);
}

} // namespace

Decoded::Decoded(int width, int height, int components, std::unique_ptr<std::uint8_t[]> samples)
    : m_width(width)
    , m_height(height)
    , m_components(components)
    , m_samples(std::move(samples))
{}

Decoded::~Decoded() = default;

namespace {

// The reduced picture summed up while the rows are decoded, while they are
// still in the cache.
struct Reduction
{
    int factor = 1;
    int components = 1;
    Decoded::Reduced out;
    std::vector<std::uint32_t> sums;

    Reduction(int factor, int width, int height, int components)
        : factor(factor)
        , components(components)
    {
        out.width = (width + factor - 1) / factor;
        out.height = (height + factor - 1) / factor;
        out.bands = components;
        out.samples.resize(qsizetype(out.width) * out.height * components);
        sums.assign(std::size_t(out.width) * std::size_t(components), 0);
    }

    void add(const std::uint8_t *row, int width, int y, int height)
    {
        const std::uint8_t *p = row;
        for (int x = 0; x < out.width; ++x) {
            const int across = std::min(factor, width - x * factor);
            std::uint32_t *sum = sums.data() + std::size_t(x) * std::size_t(components);
            if (components == 3) {
                std::uint32_t a = 0, b = 0, c = 0;
                for (int i = 0; i < across; ++i, p += 3) {
                    a += p[0];
                    b += p[1];
                    c += p[2];
                }
                sum[0] += a;
                sum[1] += b;
                sum[2] += c;
            } else {
                std::uint32_t a = 0;
                for (int i = 0; i < across; ++i)
                    a += *p++;
                sum[0] += a;
            }
        }
        if ((y + 1) % factor != 0 && y + 1 != height)
            return;
        const int down = y % factor + 1;
        auto *to = reinterpret_cast<std::uint8_t *>(out.samples.data())
                   + std::size_t(y / factor) * std::size_t(out.width) * std::size_t(components);
        for (int x = 0; x < out.width; ++x) {
            const std::uint32_t count = std::uint32_t(std::min(factor, width - x * factor) * down);
            for (int c = 0; c < components; ++c) {
                std::uint32_t &sum = sums[std::size_t(x) * std::size_t(components) + std::size_t(c)];
                to[std::size_t(x) * std::size_t(components) + std::size_t(c)] = std::uint8_t((sum + count / 2) / count);
                sum = 0;
            }
        }
    }

    // YCbCr to RGB (JFIF), in place.
    void toRgb()
    {
        if (components != 3)
            return;
        auto *p = reinterpret_cast<std::uint8_t *>(out.samples.data());
        const qsizetype count = qsizetype(out.width) * out.height;
        const auto clamp = [](double v) { return std::uint8_t(std::clamp(int(std::lround(v)), 0, 255)); };
        for (qsizetype i = 0; i < count; ++i, p += 3) {
            const double luma = p[0];
            const double cb = p[1] - 128.0;
            const double cr = p[2] - 128.0;
            p[0] = clamp(luma + 1.402 * cr);
            p[1] = clamp(luma - 0.344136 * cb - 0.714136 * cr);
            p[2] = clamp(luma + 1.772 * cb);
        }
    }
};

// The whole picture decoded into `samples`, rows packed, summed into
// `reduction` on the way; checks the stop between groups of rows.
bool decodeAll(DecodeWork &work, std::uint8_t *samples, Reduction &reduction, const CancelToken &cancel)
{
    jpeg_decompress_struct &d = work.d;
    const int width = int(d.image_width);
    const int height = int(d.image_height);
    const std::size_t length = std::size_t(width) * std::size_t(d.num_components);
    constexpr int group = 16;
    JSAMPROW rows[group];
    for (int y = 0; y < height; y += group) {
        if (cancel.stop_requested())
            return false;
        const int count = std::min(group, height - y);
        for (int i = 0; i < count; ++i)
            rows[i] = samples + std::size_t(y + i) * length;
        if (!decodeRows(work, rows, count))
            return false;
        for (int i = 0; i < count; ++i)
            reduction.add(rows[i], width, y + i, height);
    }
    return finishDecode(work);
}

} // namespace

std::shared_ptr<Decoded> Decoded::read(QByteArrayView jpeg, int reduction, const CancelToken &cancel)
{
    if (jpeg.size() < 4 || reduction < 1 || reduction > 8 || JpegRecoder::loadLibraries())
        return {};
    auto work = std::make_unique<DecodeWork>();
    work->d = {};
    struct CloseDecode
    {
        DecodeWork *work;
        ~CloseDecode() { closeDecode(*work); }
    } closeDecodeLater{work.get()};
    if (!readHeader(*work, jpeg))
        return {};
    const int width = int(work->d.image_width);
    const int height = int(work->d.image_height);
    const int components = work->d.num_components;
    if (width <= 0 || height <= 0 || qint64(width) * height > mostPixels)
        return {};
    std::unique_ptr<std::uint8_t[]> samples(
        new (std::nothrow) std::uint8_t[std::size_t(width) * std::size_t(height) * std::size_t(components)]);
    if (!samples || !startDecode(*work))
        return {};
    Reduction reduced(reduction, width, height, components);
    if (!decodeAll(*work, samples.get(), reduced, cancel))
        return {};
    reduced.toRgb();
    std::shared_ptr<Decoded> out(new Decoded(width, height, components, std::move(samples)));
    out->m_reduced = std::move(reduced.out);
    return out;
}

std::optional<Encoded> encode(const Request &request, const CancelToken &cancel)
{
    const std::optional<Turn> turn = turnOf(request.orientation);
    const Decoded *kept = request.decoded.get();
    if (!turn || (!kept && request.jpeg.size() < 4) || JpegRecoder::loadLibraries())
        return std::nullopt;

    // The file is decoded here unless it was beforehand.
    auto decode = std::make_unique<DecodeWork>();
    decode->d = {};
    struct CloseDecode
    {
        DecodeWork *work;
        ~CloseDecode() { closeDecode(*work); }
    } closeDecodeLater{decode.get()};
    if (!kept && !readHeader(*decode, request.jpeg))
        return std::nullopt;

    auto shared = std::make_unique<Shared>();
    Shared &s = *shared;
    s.cancel = &cancel;
    s.width = kept ? kept->width() : int(decode->d.image_width);
    s.height = kept ? kept->height() : int(decode->d.image_height);
    s.components = kept ? kept->components() : decode->d.num_components;
    s.kept = kept ? kept->m_samples.get() : nullptr;
    s.quality = std::clamp(request.quality, 1, 100);
    s.subsampled = s.components == 3 && s.quality < 90;
    s.mcu = s.subsampled ? 16 : 8;
    s.turn = *turn;
    s.paddedWidth = roundUp(s.width, s.mcu);
    s.paddedHeight = roundUp(s.height, s.mcu);
    s.padLeft = turn->flipX ? s.paddedWidth - s.width : 0;
    s.padTop = turn->flipY ? s.paddedHeight - s.height : 0;
    s.uprightWidth = turn->transpose ? s.height : s.width;
    s.uprightHeight = turn->transpose ? s.width : s.height;
    // The blocks take two bytes a sample: larger pictures take the general
    // path, which holds one.
    if (s.width <= 0 || s.height <= 0 || qint64(s.width) * s.height > mostPixels)
        return std::nullopt;
    for (int i = 0; i < s.components; ++i) {
        const int blocks = i == 0 && s.subsampled ? 2 : 1;
        s.storedBlocksWide[i] = s.paddedWidth / s.mcu * blocks;
        s.storedBlocksHigh[i] = s.paddedHeight / s.mcu * blocks;
    }
    // Upright coefficient (row v, column u) comes from the stored one at
    // (u, v) when transposed: its stored horizontal frequency is then v.
    for (int v = 0; v < DCTSIZE; ++v) {
        for (int u = 0; u < DCTSIZE; ++u) {
            const int across = turn->transpose ? v : u;
            const int down = turn->transpose ? u : v;
            const bool negate = (turn->flipX && (across & 1)) != (turn->flipY && (down & 1));
            s.signs[v][u] = negate ? -1 : 0;
        }
    }

    ThreadBudget::Lease lease = ThreadBudget::acquire(std::min(ThreadBudget::size() - 1, 15));
    const int threads = 1 + lease.count();
    const std::optional<int> stripRows = JpegStrips::stripRows(s.uprightWidth, s.uprightHeight, s.mcu, s.mcu, threads);
    if (!stripRows)
        return std::nullopt;
    s.stripRows = *stripRows;
    s.stripCount = (s.uprightHeight + s.stripRows - 1) / s.stripRows;
    // Bands of about 48 to the picture: the last, encoded once the decode is
    // done, is short.
    s.bandRows = std::max(s.mcu, roundUp(s.paddedHeight / 48, s.mcu));
    s.bandCount = (s.paddedHeight + s.bandRows - 1) / s.bandRows;
    s.bands.resize(std::size_t(s.bandCount));
    s.decoded.assign(std::size_t(s.bandCount), false);
    s.arrays.assign(std::size_t(s.stripCount), std::vector<jvirt_barray_ptr>(std::size_t(s.components)));
    s.rows.resize(std::size_t(s.components));

    s.stripBlocks.assign(std::size_t(s.stripCount), std::vector<JBLOCKARRAY>(std::size_t(s.components)));
    for (int i = 0; i < s.components && !kept; ++i) {
        s.coefficients.emplace_back(
            new (std::nothrow) JBLOCK[std::size_t(s.uprightBlocksWide(i)) * std::size_t(s.uprightBlocksHigh(i))]);
        if (!s.coefficients.back())
            return std::nullopt;
    }
    auto holder = std::make_unique<Holder>();
    holder->c = {};
    struct CloseArrays
    {
        Holder *holder;
        ~CloseArrays() { closeArrays(*holder); }
    } closeArraysLater{holder.get()};
    if (!makeArrays(*holder, s))
        return std::nullopt;
    if (!kept && !startDecode(*decode))
        return std::nullopt;

    std::vector<QByteArray> strips(static_cast<std::size_t>(s.stripCount));
    {
        std::vector<std::jthread> helpers;
        const auto work = [&] {
            if (kept) {
                encodeSlabs(s, strips, request.segments);
                return;
            }
            encodeBands(s);
            encodeStrips(s, strips, request.segments);
        };
        for (int i = 0; i < lease.count(); ++i)
            helpers.emplace_back(work);
        if (!kept && !decodeBands(*decode, s))
            s.halt();
        work();
    }
    if (s.stopped())
        return std::nullopt;
    Encoded out;
    out.strips = QList<QByteArray>(strips.begin(), strips.end());
    out.width = s.uprightWidth;
    out.height = s.uprightHeight;
    return out;
}

std::optional<QList<Segment>> headerSegments(QByteArrayView jpeg)
{
    const auto byte = [&](qsizetype i) { return int(static_cast<unsigned char>(jpeg[i])); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return std::nullopt;
    QList<Segment> segments;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
        const int marker = byte(at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const qsizetype length = (qsizetype(byte(at + 2)) << 8) | byte(at + 3);
        if (length < 2 || at + 2 + length > jpeg.size())
            return std::nullopt;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            segments.append({marker, jpeg.sliced(at + 4, length - 2).toByteArray()});
        else
            return segments;
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace tovi::JpegTurn
