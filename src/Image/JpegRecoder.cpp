#include "Image/JpegRecoder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "Image/JpegErrors.h"

namespace tovi::JpegRecoder {

namespace {

// What one picture may take for a progressive source's coefficients.
constexpr long memoryLimit = 512L << 20;

// Fixed-point weights: 1.0 is 1 << weightBits.
constexpr int weightBits = 14;
constexpr int weightOne = 1 << weightBits;

// The input samples each output sample of one dimension is made of: `count`
// samples from first[i], weighted by weights[i * count …], summing to weightOne.
struct Taps
{
    int count = 1;
    std::vector<int> first;
    std::vector<std::int16_t> weights;

    bool identity() const { return count == 1; }
};

// A tent as wide as the reduction from `in` samples to `out` (at most `in`),
// centred on each output sample's centre.
Taps tent(int in, int out)
{
    Taps taps;
    taps.first.resize(std::size_t(out));
    if (in == out) {
        for (int i = 0; i < out; ++i)
            taps.first[std::size_t(i)] = i;
        taps.weights.assign(std::size_t(out), std::int16_t(weightOne));
        return taps;
    }
    const double step = double(in) / out;
    const double support = std::max(1.0, step); // half-width, in input samples
    struct Span
    {
        int low;
        int high;
    };
    std::vector<Span> spans(static_cast<std::size_t>(out));
    taps.count = 1;
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * step - 0.5;
        // The samples strictly inside the tent.
        const int low = std::max(0, int(std::floor(centre - support)) + 1);
        const int high = std::min(in - 1, int(std::ceil(centre + support)) - 1);
        spans[std::size_t(i)] = {low, std::max(low, high)};
        taps.count = std::max(taps.count, spans[std::size_t(i)].high - low + 1);
    }
    taps.weights.assign(std::size_t(out) * std::size_t(taps.count), 0);
    std::vector<double> raw(std::size_t(taps.count));
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * step - 0.5;
        const Span span = spans[std::size_t(i)];
        // Pad on the side away from the edge: the taps stay inside the picture.
        const int first = std::min(span.low, in - taps.count);
        double sum = 0;
        for (int t = 0; t < taps.count; ++t) {
            const int x = first + t;
            const double w = x < span.low || x > span.high ? 0.0 : std::max(0.0, 1 - std::abs(x - centre) / support);
            raw[std::size_t(t)] = w;
            sum += w;
        }
        if (sum <= 0) { // cannot happen for a tent over its centre; keep the nearest sample
            std::fill(raw.begin(), raw.end(), 0.0);
            raw[std::size_t(std::clamp(int(std::lround(centre)) - first, 0, taps.count - 1))] = 1;
            sum = 1;
        }
        std::int16_t *w = taps.weights.data() + std::size_t(i) * std::size_t(taps.count);
        int total = 0;
        int largest = 0;
        for (int t = 0; t < taps.count; ++t) {
            w[t] = std::int16_t(std::lround(raw[std::size_t(t)] / sum * weightOne));
            total += w[t];
            if (w[t] > w[largest])
                largest = t;
        }
        w[largest] = std::int16_t(w[largest] + weightOne - total);
        taps.first[std::size_t(i)] = first;
    }
    return taps;
}

// One output row of the vertical pass: `count` samples, the weighted sum of
// the rows (all weights are non-negative and sum to weightOne).
void vertical(const std::uint8_t *const *rows, const std::int16_t *weights, int taps, int count, std::uint8_t *out)
{
    constexpr int chunk = 512;
    for (int start = 0; start < count; start += chunk) {
        const int length = std::min(chunk, count - start);
        std::int32_t sum[chunk];
        for (int i = 0; i < length; ++i)
            sum[i] = weightOne / 2;
        for (int t = 0; t < taps; ++t) {
            const std::int32_t w = weights[t];
            if (w == 0)
                continue;
            const std::uint8_t *row = rows[t] + start;
            for (int i = 0; i < length; ++i)
                sum[i] += w * row[i];
        }
        for (int i = 0; i < length; ++i)
            out[start + i] = std::uint8_t(sum[i] >> weightBits);
    }
}

template <int N, int T> void horizontalFixed(const std::uint8_t *in, const Taps &taps, int width, std::uint8_t *out)
{
    const std::int16_t *w = taps.weights.data();
    const int *first = taps.first.data();
    for (int x = 0; x < width; ++x, w += T) {
        const std::uint8_t *s = in + std::size_t(first[x]) * N;
        std::int32_t sum[N];
        for (int b = 0; b < N; ++b)
            sum[b] = weightOne / 2;
        for (int t = 0; t < T; ++t)
            for (int b = 0; b < N; ++b)
                sum[b] += std::int32_t(w[t]) * s[t * N + b];
        for (int b = 0; b < N; ++b)
            out[std::size_t(x) * N + b] = std::uint8_t(sum[b] >> weightBits);
    }
}

template <int N> void horizontalAny(const std::uint8_t *in, const Taps &taps, int width, std::uint8_t *out)
{
    const int count = taps.count;
    const std::int16_t *w = taps.weights.data();
    const int *first = taps.first.data();
    for (int x = 0; x < width; ++x, w += count) {
        const std::uint8_t *s = in + std::size_t(first[x]) * N;
        std::int32_t sum[N];
        for (int b = 0; b < N; ++b)
            sum[b] = weightOne / 2;
        for (int t = 0; t < count; ++t)
            for (int b = 0; b < N; ++b)
                sum[b] += std::int32_t(w[t]) * s[t * N + b];
        for (int b = 0; b < N; ++b)
            out[std::size_t(x) * N + b] = std::uint8_t(sum[b] >> weightBits);
    }
}

// One output row of the horizontal pass, `width` pixels of N samples.
template <int N> void horizontal(const std::uint8_t *in, const Taps &taps, int width, std::uint8_t *out)
{
    switch (taps.count) {
    case 2:
        return horizontalFixed<N, 2>(in, taps, width, out);
    case 3:
        return horizontalFixed<N, 3>(in, taps, width, out);
    case 4:
        return horizontalFixed<N, 4>(in, taps, width, out);
    case 5:
        return horizontalFixed<N, 5>(in, taps, width, out);
    case 6:
        return horizontalFixed<N, 6>(in, taps, width, out);
    default:
        return horizontalAny<N>(in, taps, width, out);
    }
}

using JpegErrors::Errors;
using JpegErrors::fail;

// The encoder writes into a QByteArray that doubles as it fills.
struct Destination
{
    jpeg_destination_mgr manager;
    QByteArray *bytes;
};

void grow(j_compress_ptr info, qsizetype size)
{
    auto *destination = reinterpret_cast<Destination *>(info->dest);
    const qsizetype used = destination->bytes->size();
    try {
        destination->bytes->resize(size);
    } catch (const std::bad_alloc &) {
        fail(reinterpret_cast<j_common_ptr>(info));
    }
    destination->manager.next_output_byte = reinterpret_cast<JOCTET *>(destination->bytes->data()) + used;
    destination->manager.free_in_buffer = std::size_t(size - used);
}

void startDestination(j_compress_ptr info)
{
    reinterpret_cast<Destination *>(info->dest)->bytes->clear();
    grow(info, 64 << 10);
}

boolean emptyDestination(j_compress_ptr info)
{
    auto *destination = reinterpret_cast<Destination *>(info->dest);
    // libjpeg wants the whole buffer taken as written.
    destination->manager.next_output_byte = nullptr;
    destination->manager.free_in_buffer = 0;
    grow(info, destination->bytes->size() * 2);
    return TRUE;
}

void endDestination(j_compress_ptr info)
{
    auto *destination = reinterpret_cast<Destination *>(info->dest);
    destination->bytes->resize(destination->bytes->size() - qsizetype(destination->manager.free_in_buffer));
}

// Rows of 16 (an MCU of 4:2:0): pictures of at least sampledBands of them are
// encoded with Huffman tables made from every sampleEvery-th band instead of
// libjpeg's gathering pass over the whole picture's coefficients.
constexpr int band = 16;
constexpr int sampledBands = 32;
constexpr int sampleEvery = 8;

// The optimal code lengths (at most 16 bits, the all-ones code kept free) for
// symbol counts, as a Huffman table (JPEG's Annex K.2, as libjpeg makes them);
// false when the tree is too deep for that.
bool optimalTable(long counts[257], JHUFF_TBL &table)
{
    constexpr int longest = 32;
    int bits[longest + 1] = {};
    int sizes[257] = {};
    int others[257];
    std::fill(std::begin(others), std::end(others), -1);
    counts[256] = 1; // the reserved code point
    for (;;) {
        // The two least frequent (the later symbol on ties).
        int first = -1;
        long least = std::numeric_limits<long>::max();
        for (int i = 0; i <= 256; ++i) {
            if (counts[i] && counts[i] <= least) {
                least = counts[i];
                first = i;
            }
        }
        int second = -1;
        least = std::numeric_limits<long>::max();
        for (int i = 0; i <= 256; ++i) {
            if (counts[i] && counts[i] <= least && i != first) {
                least = counts[i];
                second = i;
            }
        }
        if (second < 0)
            break;
        counts[first] += counts[second];
        counts[second] = 0;
        ++sizes[first];
        while (others[first] >= 0) {
            first = others[first];
            ++sizes[first];
        }
        others[first] = second;
        ++sizes[second];
        while (others[second] >= 0) {
            second = others[second];
            ++sizes[second];
        }
    }
    for (int i = 0; i <= 256; ++i) {
        if (sizes[i] > longest)
            return false;
        if (sizes[i])
            ++bits[sizes[i]];
    }
    // Codes longer than 16 bits move up the tree.
    for (int i = longest; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int last = 16;
    while (bits[last] == 0)
        --last;
    --bits[last]; // the reserved code point's
    std::fill(std::begin(table.bits), std::end(table.bits), UINT8(0));
    for (int i = 1; i <= 16; ++i)
        table.bits[i] = UINT8(bits[i]);
    int at = 0;
    for (int length = 1; length <= longest; ++length) {
        for (int symbol = 0; symbol <= 255; ++symbol) {
            if (sizes[symbol] == length)
                table.huffval[at++] = UINT8(symbol);
        }
    }
    table.sent_table = FALSE;
    return true;
}

// A table for every symbol baseline 8-bit data can hold, shaped after a
// sample's optimal table: the sample's symbols keep about their lengths, the
// others get the longest codes.
bool completeTable(const JHUFF_TBL &sample, bool dc, JHUFF_TBL &table)
{
    long counts[257] = {};
    if (dc) {
        for (int category = 0; category <= 11; ++category)
            counts[category] = 1;
    } else {
        counts[0x00] = 1; // end of block
        counts[0xF0] = 1; // sixteen zeros
        for (int run = 0; run < 16; ++run)
            for (int size = 1; size <= 10; ++size)
                counts[(run << 4) | size] = 1;
    }
    int at = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int k = 0; k < sample.bits[length] && at < 256; ++k, ++at) {
            const int symbol = sample.huffval[at];
            if (counts[symbol])
                counts[symbol] = 1L << (17 - length);
        }
    }
    return optimalTable(counts, table);
}

// Everything one piece of work holds, outside the function that sets the
// jump: libjpeg's state, the rows and the output.
struct Work
{
    const Source *source = nullptr; // a JPEG to decode, or:
    const std::uint8_t *samples = nullptr;
    int width = 0;
    int height = 0;
    int components = 0;
    Target target;
    const CancelToken *cancel = nullptr;

    Errors errors{};
    jpeg_decompress_struct decoder{};
    jpeg_compress_struct encoder{};
    jpeg_compress_struct sampler{}; // the Huffman tables' sample
    Destination destination{};
    Destination sampleDestination{};
    bool decoding = false;
    bool encoding = false;
    bool sampling = false;

    Taps across;
    Taps down;
    std::vector<std::uint8_t> window; // the decoded rows the next output row is made of
    std::vector<const std::uint8_t *> rows;
    std::vector<std::uint8_t> narrowed; // after the vertical pass
    std::vector<std::uint8_t> picture;  // the output rows
    std::vector<JSAMPROW> sampleRows;
    QByteArray sample;
    QByteArray output;

    ~Work()
    {
        if (sampling)
            jpeg_destroy_compress(&sampler);
        if (encoding)
            jpeg_destroy_compress(&encoder);
        if (decoding)
            jpeg_destroy_decompress(&decoder);
    }
};

// The source is quantized at least as coarsely as the encoder's tables for
// its quality (the mean step of each component's table), and its chroma is
// subsampled at least 2 × 2.
bool coarseAlready(const jpeg_decompress_struct &decoder, const jpeg_compress_struct &encoder)
{
    for (int c = 0; c < decoder.num_components; ++c) {
        const jpeg_component_info &component = decoder.comp_info[c];
        const int table = component.quant_tbl_no;
        if (table < 0 || table >= NUM_QUANT_TBLS || !decoder.quant_tbl_ptrs[table])
            return false;
        const JQUANT_TBL *target = encoder.quant_tbl_ptrs[c == 0 ? 0 : 1];
        if (!target)
            return false;
        long source = 0;
        long wanted = 0;
        for (int k = 0; k < DCTSIZE2; ++k) {
            source += decoder.quant_tbl_ptrs[table]->quantval[k];
            wanted += target->quantval[k];
        }
        if (source < wanted)
            return false;
        if (c > 0
            && (decoder.comp_info[0].h_samp_factor < 2 * component.h_samp_factor
                || decoder.comp_info[0].v_samp_factor < 2 * component.v_samp_factor))
            return false;
    }
    return true;
}

// The work, between the jump's setting and its landing: only values without
// destructors live here and in the libjpeg calls below it.
Outcome run(Work &work)
{
    if (setjmp(work.errors.jump))
        return Outcome::unreadable;
    jpeg_decompress_struct &d = work.decoder;
    jpeg_compress_struct &e = work.encoder;

    jpeg_create_compress(&e);
    work.encoding = true;
    e.mem->max_memory_to_use = memoryLimit;

    int inWidth = work.width;
    int inHeight = work.height;
    if (work.source) {
        jpeg_create_decompress(&d);
        work.decoding = true;
        d.mem->max_memory_to_use = memoryLimit;
        jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(work.source->jpeg.data()),
                     static_cast<unsigned long>(work.source->jpeg.size()));
        if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK)
            return Outcome::unreadable;
        if (d.data_precision != 8 || int(d.image_width) != work.width || int(d.image_height) != work.height
            || d.num_components != work.components)
            return Outcome::unreadable;
        if (work.components == 3 && !d.saw_Adobe_marker && work.source->colorTransform)
            d.jpeg_color_space = *work.source->colorTransform ? JCS_YCbCr : JCS_RGB;
        d.out_color_space = work.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // The smallest DCT reduction that keeps the target's size.
        for (unsigned int eighths = 1; eighths <= 8; ++eighths) {
            d.scale_num = eighths;
            d.scale_denom = 8;
            jpeg_calc_output_dimensions(&d);
            if (int(d.output_width) >= work.target.width && int(d.output_height) >= work.target.height)
                break;
        }
        inWidth = int(d.output_width);
        inHeight = int(d.output_height);
    }

    e.image_width = JDIMENSION(work.target.width);
    e.image_height = JDIMENSION(work.target.height);
    e.input_components = work.components;
    e.in_color_space = work.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e);
    jpeg_set_quality(&e, work.target.quality, TRUE);
    e.optimize_coding = TRUE;
    if (work.source && work.target.width == work.width && work.target.height == work.height && coarseAlready(d, e))
        return Outcome::alreadyCompact;

    const int n = work.components;
    const std::size_t inRow = std::size_t(inWidth) * std::size_t(n);
    const std::size_t outRow = std::size_t(work.target.width) * std::size_t(n);
    work.across = tent(inWidth, work.target.width);
    work.down = tent(inHeight, work.target.height);
    const int window = work.down.count;
    if (work.source)
        work.window.resize(inRow * std::size_t(window));
    work.rows.resize(std::size_t(window));
    work.narrowed.resize(inRow);
    work.picture.resize(outRow * std::size_t(work.target.height));

    if (work.source)
        jpeg_start_decompress(&d);
    int decoded = 0;
    for (int y = 0; y < work.target.height; ++y) {
        if (work.cancel->stop_requested())
            return Outcome::cancelled;
        const int first = work.down.first[std::size_t(y)];
        for (int t = 0; t < window; ++t) {
            const int row = first + t;
            if (work.source) {
                // Rows come in order; the window keeps the last `window` of them.
                while (decoded <= row) {
                    JSAMPROW into = work.window.data() + std::size_t(decoded % window) * inRow;
                    if (jpeg_read_scanlines(&d, &into, 1) != 1)
                        return Outcome::unreadable;
                    ++decoded;
                }
                work.rows[std::size_t(t)] = work.window.data() + std::size_t(row % window) * inRow;
            } else {
                work.rows[std::size_t(t)] = work.samples + std::size_t(row) * inRow;
            }
        }
        const std::uint8_t *line = work.rows[0];
        std::uint8_t *out = work.picture.data() + std::size_t(y) * outRow;
        if (!work.down.identity()) {
            std::uint8_t *into = work.across.identity() ? out : work.narrowed.data();
            vertical(work.rows.data(), work.down.weights.data() + std::size_t(y) * std::size_t(window), window,
                     int(inRow), into);
            line = into;
        }
        if (!work.across.identity()) {
            if (n == 1)
                horizontal<1>(line, work.across, work.target.width, out);
            else
                horizontal<3>(line, work.across, work.target.width, out);
        } else if (line != out) {
            std::memcpy(out, line, outRow);
        }
    }

    if (work.target.height / band >= sampledBands) {
        // Every eighth band, from the middle of the first eight on.
        work.sampleRows.clear();
        for (int b = sampleEvery / 2; b < work.target.height / band; b += sampleEvery)
            for (int row = b * band; row < (b + 1) * band; ++row)
                work.sampleRows.push_back(work.picture.data() + std::size_t(row) * outRow);
        jpeg_compress_struct &s = work.sampler;
        jpeg_create_compress(&s);
        work.sampling = true;
        s.mem->max_memory_to_use = memoryLimit;
        s.image_width = e.image_width;
        s.image_height = JDIMENSION(work.sampleRows.size());
        s.input_components = e.input_components;
        s.in_color_space = e.in_color_space;
        jpeg_set_defaults(&s);
        jpeg_set_quality(&s, work.target.quality, TRUE);
        s.optimize_coding = TRUE;
        work.sampleDestination.manager.init_destination = startDestination;
        work.sampleDestination.manager.empty_output_buffer = emptyDestination;
        work.sampleDestination.manager.term_destination = endDestination;
        work.sampleDestination.bytes = &work.sample;
        s.dest = &work.sampleDestination.manager;
        jpeg_start_compress(&s, TRUE);
        jpeg_write_scanlines(&s, work.sampleRows.data(), JDIMENSION(work.sampleRows.size()));
        jpeg_finish_compress(&s);
        // The sample's optimal tables, completed, for one pass over the
        // picture; libjpeg's own pass when they cannot be made.
        bool complete = true;
        for (int t = 0; t < (n == 1 ? 1 : 2) && complete; ++t) {
            complete = s.dc_huff_tbl_ptrs[t] && s.ac_huff_tbl_ptrs[t] && e.dc_huff_tbl_ptrs[t] && e.ac_huff_tbl_ptrs[t]
                       && completeTable(*s.dc_huff_tbl_ptrs[t], true, *e.dc_huff_tbl_ptrs[t])
                       && completeTable(*s.ac_huff_tbl_ptrs[t], false, *e.ac_huff_tbl_ptrs[t]);
        }
        e.optimize_coding = complete ? FALSE : TRUE;
    }

    work.destination.manager.init_destination = startDestination;
    work.destination.manager.empty_output_buffer = emptyDestination;
    work.destination.manager.term_destination = endDestination;
    work.destination.bytes = &work.output;
    e.dest = &work.destination.manager;
    jpeg_start_compress(&e, TRUE);
    for (int y = 0; y < work.target.height; y += band) {
        if (work.cancel->stop_requested())
            return Outcome::cancelled;
        JSAMPROW rows[band];
        const int count = std::min(band, work.target.height - y);
        for (int i = 0; i < count; ++i)
            rows[i] = work.picture.data() + std::size_t(y + i) * outRow;
        jpeg_write_scanlines(&e, rows, JDIMENSION(count));
    }
    jpeg_finish_compress(&e);
    return Outcome::encoded;
}

Result perform(Work &work)
{
    Result result;
    if (loadLibraries())
        return result;
    JpegErrors::install(work.errors);
    work.decoder.err = &work.errors.manager;
    work.encoder.err = &work.errors.manager;
    work.sampler.err = &work.errors.manager;
    result.outcome = run(work);
    if (result.outcome == Outcome::encoded)
        result.jpeg = std::move(work.output);
    return result;
}

bool validSize(int width, int height, int components)
{
    return width > 0 && height > 0 && (components == 1 || components == 3) && width <= JPEG_MAX_DIMENSION
           && height <= JPEG_MAX_DIMENSION;
}

} // namespace

Result recode(const Source &source, const Target &target, const CancelToken &cancel)
{
    if (!validSize(source.width, source.height, source.components) || source.jpeg.size() < 4)
        return {};
    Work work;
    work.source = &source;
    work.width = source.width;
    work.height = source.height;
    work.components = source.components;
    work.target = target;
    work.target.width = std::clamp(target.width, 1, source.width);
    work.target.height = std::clamp(target.height, 1, source.height);
    work.target.quality = std::clamp(target.quality, 1, 100);
    work.cancel = &cancel;
    return perform(work);
}

Result encode(QByteArrayView samples, int width, int height, int components, const Target &target,
              const CancelToken &cancel)
{
    if (!validSize(width, height, components)
        || samples.size() / qsizetype(width) / qsizetype(components) < qsizetype(height))
        return {};
    Work work;
    work.samples = reinterpret_cast<const std::uint8_t *>(samples.data());
    work.width = width;
    work.height = height;
    work.components = components;
    work.target = target;
    work.target.width = std::clamp(target.width, 1, width);
    work.target.height = std::clamp(target.height, 1, height);
    work.target.quality = std::clamp(target.quality, 1, 100);
    work.cancel = &cancel;
    return perform(work);
}

} // namespace tovi::JpegRecoder
