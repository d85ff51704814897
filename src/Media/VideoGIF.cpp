/*
 * Turns the first video stream of a file into an animated GIF. The output is planned first as a
 * row of equal time slots; the calling thread then decodes frames and gives each one the slots up
 * to the next frame's time, so a frame may fill several slots or none. Frames that fill a slot go
 * to a pool of threads that encode them independently, and the calling thread collects the results
 * by sequence number and appends them in order. Both sides share one mutex and one condition
 * variable, and a cancel wakes them. The file is published only after the last block is written.
 */
#include "Media/VideoGIF.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/Retire.h"
#include "Foundation/ThreadBudget.h"
#include "Media/FFmpeg.h"
#include "Media/GIFAnimation.h"
#include "Media/MediaMath.h"
#include "Media/MediaToolError.h"
#include "Media/PartialFile.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <QFileInfo>

#include <fcntl.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tovi::VideoGIF {

namespace {

constexpr double slotTolerance = 1e-6;

QString cannotRead()
{
    return tr("This video can’t be read.");
}

QString frameUnreadable()
{
    return tr("A frame of this video couldn’t be read.");
}

// The library's free function wants the address of the pointer so that it can clear it; here it
// clears only the local copy.
struct GraphDeleter
{
    void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};
using Graph = std::unique_ptr<AVFilterGraph, GraphDeleter>;

// The filters that turn a decoded frame upright: a quarter turn either way,
// a half turn, mirrors; other angles are drawn as the nearest of these.
QString uprightFilters(const AffineTransform &t)
{
    // Coefficients are divided by the largest one and then rounded to -1, 0 or 1, so the matrix's
    // scale does not matter. An 80° turn has 0.17 and 0.98, which become 0 and 1 and so a quarter
    // turn. The 1e-9 keeps an all-zero matrix from dividing by zero.
    auto sign = [](double v) { return v > 0.5 ? 1 : (v < -0.5 ? -1 : 0); };
    const double scale = std::max({std::fabs(t.a), std::fabs(t.b), std::fabs(t.c), std::fabs(t.d), 1e-9});
    const int a = sign(t.a / scale), b = sign(t.b / scale), c = sign(t.c / scale), d = sign(t.d / scale);
    if (a == 0 && d == 0) {
        // Each string ends in a comma because it is spliced in front of the scale filter; an empty
        // one leaves the chain valid.
        if (b == 1 && c == -1)
            return QStringLiteral("transpose=clock,");
        if (b == -1 && c == 1)
            return QStringLiteral("transpose=cclock,");
        if (b == 1 && c == 1)
            return QStringLiteral("transpose=cclock_flip,");
        if (b == -1 && c == -1)
            return QStringLiteral("transpose=clock_flip,");
        return {};
    }
    if (a == -1 && d == -1)
        return QStringLiteral("hflip,vflip,");
    if (a == -1 && d == 1)
        return QStringLiteral("hflip,");
    if (a == 1 && d == -1)
        return QStringLiteral("vflip,");
    return {};
}

// One decoded frame to encode, and what came of it.
struct Task
{
    // Sequence numbers count submitted frames from 0 and are the keys under which results are
    // collected. The delay is in hundredths of a second, the unit of GIF.
    int sequence = 0;
    int delay = 0;
    ffmpeg::Frame frame;
};

// Carries either the finished block or the exception that stopped it, so that a worker's failure
// is thrown on the thread that collects. Both are empty when a stop cut the wait short.
struct Result
{
    QByteArray block;
    std::exception_ptr error;
};

// Encodes frames on helper threads, each frame with its own palette: scaled
// and turned upright, quantized (palettegen/paletteuse), LZW-coded as a
// one-image GIF and re-packed as a frame block. Results come back in order.
class FramePool
{
public:
    // The workers hold a pointer to this object, so it must stay at one address; ownership can
    // move only through a pointer to it. Capacity is two frames per worker, one being encoded and
    // one ready to follow.
    FramePool(int workers, const Plan &plan, QString filters, AVRational sampleAspect, bool interlaced)
        : m_plan(plan)
        , m_filters(std::move(filters))
        , m_sampleAspect(sampleAspect)
        , m_interlaced(interlaced)
        , m_capacity(size_t(2 * workers))
    {
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { work(); });
    }

    ~FramePool()
    {
        {
            // Set under the lock, so a worker cannot check the flag, miss the change and then
            // sleep through the notification. A worker in the middle of a frame finishes it before
            // the join returns.
            std::lock_guard lock(m_mutex);
            m_closing = true;
            // Frames nobody will take any more.
            m_tasks.clear();
        }
        m_changed.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    // Waits while too many frames are in flight.
    void submit(Task task, const std::atomic<bool> &stop)
    {
        // A frame counts as in flight from here until its result is taken, not just until a worker
        // picks it up. A thread that both submits and collects must therefore take results before
        // the pool is full, or it would wait here for itself. After a stop the task is dropped.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_inFlight < m_capacity || stop.load(); });
        if (stop.load())
            return;
        ++m_inFlight;
        m_tasks.push_back(std::move(task));
        m_changed.notify_all();
    }

    // The result of a submitted sequence number, when it is ready.
    Result take(int sequence, const std::atomic<bool> &stop)
    {
        std::unique_lock lock(m_mutex);
        // A result that is ready is returned even after a stop; otherwise a stop yields an empty
        // result, so the caller has to check the flag before using it.
        m_changed.wait(lock, [&] { return m_results.count(sequence) || stop.load(); });
        if (!m_results.count(sequence))
            return {};
        Result result = std::move(m_results[sequence]);
        m_results.erase(sequence);
        --m_inFlight;
        // One condition variable serves submitters, collectors and workers, so everyone is woken
        // and rechecks its own condition; waking a single thread could pick one that cannot
        // proceed.
        m_changed.notify_all();
        return result;
    }

    void wake() { m_changed.notify_all(); }

private:
    void work()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                // A worker leaves only when the queue is empty and the pool is closing.
                m_changed.wait(lock, [&] { return !m_tasks.empty() || m_closing; });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            Result result;
            // An exception that left a thread's function would end the program, so it is stored
            // with the result instead.
            try {
                result.block = GIFAnimation::frame(encode(task.frame.get()), task.delay);
            } catch (...) {
                result.error = std::current_exception();
            }
            // Releases the decoded picture now, so that results waiting for their turn hold only
            // compressed bytes.
            task.frame.reset();
            {
                std::lock_guard lock(m_mutex);
                m_results[task.sequence] = std::move(result);
            }
            m_changed.notify_all();
        }
    }

    // The frame as a one-image GIF.
    QByteArray encode(const AVFrame *frame) const
    {
        // Every frame gets a graph of its own, built from that frame's size and pixel format, so
        // workers share no filter state and a change of format in mid-video needs no special
        // handling.
        Graph graph(avfilter_graph_alloc());
        if (!graph)
            throw std::bad_alloc();
        // The pool already runs frames in parallel, so each graph stays on its worker's thread.
        graph->nb_threads = 1;
        // The order of the filters matters. A field is a set of rows of the decoded picture, so it
        // is picked before any turn makes columns of them, and scaling follows the turn because
        // the planned size is that of the upright picture. The picture is then split: one copy
        // yields the palette, the other is drawn with it. An unset pixel aspect of 0 is passed as
        // 1.
        const QByteArray description =
            QStringLiteral("buffer=video_size=%1x%2:pix_fmt=%3:time_base=1/1:pixel_aspect=%4/%5[in];"
                           "[in]%9%6scale=%7:%8:flags=lanczos+accurate_rnd,split[a][b];"
                           "[a]palettegen=stats_mode=single:reserve_transparent=0[p];"
                           "[b][p]paletteuse=new=1:dither=bayer:bayer_scale=3[out];[out]buffersink")
                .arg(frame->width)
                .arg(frame->height)
                .arg(frame->format)
                .arg(std::max(1, m_sampleAspect.num))
                .arg(std::max(1, m_sampleAspect.den))
                .arg(m_filters)
                .arg(m_plan.width)
                .arg(m_plan.height)
                .arg(fieldFilter(frame))
                .toLatin1();
        AVFilterInOut *inputs = nullptr;
        AVFilterInOut *outputs = nullptr;
        const int parsed = avfilter_graph_parse2(graph.get(), description.constData(), &inputs, &outputs);
        // Both lists are freed before the result is checked, so a failed parse does not leak them.
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (parsed < 0 || avfilter_graph_config(graph.get(), nullptr) < 0)
            throw ConversionError::failed(frameUnreadable());
        // The graph was built from text, so its two ends have to be found by filter name.
        AVFilterContext *source = nullptr;
        AVFilterContext *sink = nullptr;
        for (unsigned i = 0; i < graph->nb_filters; ++i) {
            AVFilterContext *f = graph->filters[i];
            if (strcmp(f->filter->name, "buffer") == 0)
                source = f;
            else if (strcmp(f->filter->name, "buffersink") == 0)
                sink = f;
        }
        if (!source || !sink)
            throw ConversionError::failed(frameUnreadable());
        // Adding a frame hands over its reference and empties it, so the graph gets a second
        // reference and the caller's const frame is left alone. The null frame that follows marks
        // the end of the stream.
        ffmpeg::Frame in = ffmpeg::makeFrame();
        av_frame_ref(in.get(), frame);
        in->pts = 0;
        if (av_buffersrc_add_frame(source, in.get()) < 0 || av_buffersrc_add_frame(source, nullptr) < 0)
            throw ConversionError::failed(frameUnreadable());
        ffmpeg::Frame out = ffmpeg::makeFrame();
        // The code below reads one index byte per pixel and a separate palette, which holds only
        // for this pixel format, and it relies on the planned size.
        if (av_buffersink_get_frame(sink, out.get()) < 0 || out->format != AV_PIX_FMT_PAL8 || out->width != m_plan.width
            || out->height != m_plan.height)
            throw ConversionError::failed(frameUnreadable());

        const uint8_t *indices = out->data[0];
        const int stride = out->linesize[0];
        // Counts palette entries up to the highest index in use: if that is 99, the count is 100.
        // Rows are stepped by the stride but scanned only to the width, since padding bytes could
        // hold any value.
        int used = 1;
        for (int y = 0; y < out->height; ++y) {
            const uint8_t *row = indices + size_t(y) * size_t(stride);
            used = std::max(used, 1 + int(*std::max_element(row, row + out->width)));
        }
        uint8_t rgb[256 * 3];
        // Palette entries are 32-bit values with alpha in the top byte: 0xFF336699 is stored as
        // 0x33, 0x66, 0x99 and the alpha is dropped.
        const auto *palette = reinterpret_cast<const uint32_t *>(out->data[1]);
        for (int i = 0; i < 256; ++i) {
            rgb[3 * i] = uint8_t(palette[i] >> 16);
            rgb[3 * i + 1] = uint8_t(palette[i] >> 8);
            rgb[3 * i + 2] = uint8_t(palette[i]);
        }
        return GIFAnimation::singleImage({indices, size_t(stride) * size_t(out->height)}, out->width, out->height,
                                         stride, {rgb, sizeof rgb}, used);
    }

    // An interlaced frame's two fields were taken at different moments: a GIF
    // shows the first of them, scaled to the picture's height.
    QString fieldFilter(const AVFrame *frame) const
    {
        // Either the frame's own flag or the stream's field order is enough to treat the picture
        // as interlaced.
        if (!frame->interlaced_frame && !m_interlaced)
            return {};
        return frame->interlaced_frame && !frame->top_field_first ? QStringLiteral("field=type=bottom,")
                                                                  : QStringLiteral("field=type=top,");
    }

    // These five are fixed at construction, so the workers read them without the lock.
    const Plan m_plan;
    const QString m_filters;
    const AVRational m_sampleAspect;
    const bool m_interlaced;
    const size_t m_capacity;
    // Guards the queue, the results, the in-flight count and the closing flag.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;
    std::map<int, Result> m_results;
    size_t m_inFlight = 0;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

// The stream's first timestamp in seconds, or the container's when the stream has none. Frame
// times are counted from it, as many files do not start at 0.
double startOf(const AVFormatContext *input, const AVStream *stream)
{
    if (stream->start_time != AV_NOPTS_VALUE)
        return double(stream->start_time) * av_q2d(stream->time_base);
    if (input->start_time != AV_NOPTS_VALUE)
        return double(input->start_time) / AV_TIME_BASE;
    return 0;
}

} // namespace

int widthCap(OutputSettings::GIF::Width width)
{
    switch (width) {
    case OutputSettings::GIF::Width::w480:
        return 480;
    case OutputSettings::GIF::Width::w720:
        return 720;
    case OutputSettings::GIF::Width::w1080:
        return 1080;
    // Even the original width is capped, at 1920.
    case OutputSettings::GIF::Width::original:
        return 1920;
    }
    return 720;
}

Plan plan(const FrameSize &naturalSize, const AffineTransform &preferredTransform, double duration,
          const OutputSettings::GIF &settings)
{
    // Sizes that are not finite become 0 and then end up at the minimum of 2.
    const FrameSize natural{MediaMath::finiteOr(naturalSize.width, 0), MediaMath::finiteOr(naturalSize.height, 0)};
    const FrameRect display = FrameRect::mapped(natural, preferredTransform);
    double sourceWidth = MediaMath::roundHalfAway(std::fabs(MediaMath::finiteOr(display.width, 0)));
    double sourceHeight = MediaMath::roundHalfAway(std::fabs(MediaMath::finiteOr(display.height, 0)));
    Plan p;
    double width = 2;
    if (sourceWidth <= 2)
        sourceWidth = 2;
    else
        width = std::min(sourceWidth, double(widthCap(settings.width)));
    sourceHeight = std::max(sourceHeight, 2.0);
    // The height follows the width and is rounded to an even number: 1920 × 1080 at 720 wide gives
    // 405, which becomes 406.
    const double height = std::max(2.0, 2 * MediaMath::roundHalfAway(sourceHeight * width / sourceWidth / 2));
    p.width = MediaMath::truncatedInt(width);
    // GIF stores its sides in 16 bits; this is the largest even number that fits.
    p.height = std::min(MediaMath::truncatedInt(height), 65534);

    const double fps = settings.frameRate > 0 ? double(settings.frameRate) : 12.0;
    const double t = std::isfinite(duration) && duration > 0 ? duration : 0;
    // A started slot counts as a whole one: 2.4 s at 12 fps is 28.8 slots and so 29. A missing
    // duration still gives one frame.
    const double slots = std::ceil(t * fps);
    if (slots <= 1) {
        p.frameCount = 1;
        p.interval = 1 / fps;
    } else if (slots > maximumFrames) {
        // Over the limit the slots are stretched instead of the end being cut, so the GIF still
        // spans the whole video at a lower rate.
        p.frameCount = maximumFrames;
        p.interval = t / maximumFrames;
    } else {
        p.frameCount = int(slots);
        p.interval = 1 / fps;
    }
    return p;
}

// Subtracts rounded absolute times instead of rounding each interval, so errors do not add up. At
// 12 fps the slots fall at 0, 8.33, 16.67 and 25 hundredths, which gives delays of 8, 9 and 8.
int delay(double interval, int from, int to)
{
    const auto at = [interval](int slot) {
        return MediaMath::truncatedInt64(MediaMath::roundHalfAway(interval * slot * 100));
    };
    return int(std::clamp<qint64>(at(to) - at(from), 0, std::numeric_limits<int>::max()));
}

QString write(const QString &source, const QString &destination, const OutputSettings::GIF &settings,
              const Progress &progress, const CancelToken &cancel)
{
    ffmpeg::initialize();
    ffmpeg::StopFlag stop(cancel);
    const ffmpeg::Input input = ffmpeg::openInput(source, stop);
    const int index = ffmpeg::firstVideoStream(input.get());
    if (index < 0)
        throw ConversionError::failed(tr("“%1” has no video to make a GIF from.", QFileInfo(source).fileName()));
    AVStream *stream = input->streams[index];
    // The demuxer may then skip the other streams' data; the read loop still checks the index of
    // each packet.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (int(i) != index)
            input->streams[i]->discard = AVDISCARD_ALL;
    }

    AffineTransform transform;
    // The display matrix is in 16.16 fixed point, where 65536 is 1. Its translation is left out,
    // since only the turn and the resulting size matter here.
    if (const int32_t *m = ffmpeg::displayMatrix(stream))
        transform = {m[0] / 65536.0, m[1] / 65536.0, m[3] / 65536.0, m[4] / 65536.0, 0, 0};
    double duration = input->duration != AV_NOPTS_VALUE ? double(input->duration) / AV_TIME_BASE : 0;
    if (!(duration > 0) && stream->duration != AV_NOPTS_VALUE)
        duration = double(stream->duration) * av_q2d(stream->time_base);
    // Pixels that are not square are drawn at their shape.
    const AVRational aspect = stream->codecpar->sample_aspect_ratio;
    // A 720 × 576 picture with 16:15 pixels is planned as 768 × 576.
    const double pixelWidth = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
    const FrameSize natural{double(stream->codecpar->width) * pixelWidth, double(stream->codecpar->height)};
    const Plan plan = VideoGIF::plan(natural, transform, duration, settings);

    MediaTools::PartialFile partial(destination, QStringLiteral("gif"));
    ThreadBudget::Lease lease = ThreadBudget::acquire(ThreadBudget::size() - 1);

    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    ffmpeg::Codec decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        throw ConversionError::failed(cannotRead());
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = 1 + lease.count();
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        throw ConversionError::failed(cannotRead());

    GIFAnimation::Writer writer(partial.reopen(O_WRONLY), partial.destination(), plan.width, plan.height, 0);
    // The lease may grant no threads, and the pool needs at least one to make progress.
    const int workers = std::max(1, lease.count());
    const AVFieldOrder order = stream->codecpar->field_order;
    const bool interlaced =
        order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
    auto ownedPool = std::make_unique<FramePool>(workers, plan, uprightFilters(transform),
                                                 stream->codecpar->sample_aspect_ratio, interlaced);
    FramePool &pool = *ownedPool;
    std::atomic<bool> stopped{false};
    // Declared after the flag and the pool, so it is destroyed before them and the callback cannot
    // run on either once it is gone. It is optional so that it can also be ended early.
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    onCancel.emplace(cancel, std::function<void()>([&] {
                         stopped.store(true);
                         pool.wake();
                     }));
    // On a cancel the workers and the decoder finish the frames in hand on a
    // helper thread; the caller discards the partial file at once.
    struct RetireOnCancel
    {
        const CancelToken &cancel;
        std::optional<std::stop_callback<std::function<void()>>> &onCancel;
        std::unique_ptr<FramePool> &pool;
        ffmpeg::Codec &decoder;
        ~RetireOnCancel()
        {
            if (!cancel.stop_requested())
                return;
            // The callback refers to the pool, so it is removed before the pool goes to another
            // thread; removing it also waits for a call already running there.
            onCancel.reset();
            retire(std::move(pool), std::move(decoder));
        }
    } retireOnCancel{cancel, onCancel, ownedPool, decoder};

    const double origin = startOf(input.get(), stream);
    const int slots = plan.frameCount;
    // Matches the pool's capacity, so collecting down to this limit first means that submitting
    // does not have to wait.
    const int inFlight = 2 * workers;
    int next = 0;      // first slot not yet written
    int submitted = 0; // frames handed to the pool
    int written = 0;   // frames appended
    // The latest decoded frame, kept back because how long it shows is known only when the next
    // one arrives.
    ffmpeg::Frame held;

    auto collectOne = [&] {
        Result result = pool.take(written, stopped);
        // Checked before the result is used, since a stop can make it empty.
        if (stopped.load())
            throw Cancelled();
        if (result.error)
            std::rethrow_exception(result.error);
        writer.append(result.block);
        ++written;
    };
    // Hands the held frame to the pool for the slots before `limit` seconds.
    auto writeHeld = [&](double limit) {
        // With a 24 fps source and 12 slots a second, the frame at 0 s takes slot 0 when the one
        // at 0.042 s arrives; that one gets nothing when the next comes at 0.083 s and is dropped.
        // A frame held for half a second takes slots 0 to 5 as one GIF frame with a delay of 50.
        if (!held || next >= slots)
            return;
        // A sample within a microsecond of a slot's time counts as at that
        // slot: 0.6 s is slot 9 at 15 fps, whatever 9 × (1/15) rounds to.
        int i = next;
        while (i < slots && limit - slotTolerance > i * plan.interval)
            ++i;
        if (i == next)
            return;
        while (submitted - written >= inFlight)
            collectOne();
        Task task{submitted, delay(plan.interval, next, i), ffmpeg::makeFrame()};
        // Adds a reference instead of copying pixels, and the held frame stays usable here.
        av_frame_ref(task.frame.get(), held.get());
        pool.submit(std::move(task), stopped);
        ++submitted;
        next = i;
        if (progress)
            progress(double(next) / slots);
    };

    ffmpeg::Packet packet = ffmpeg::makePacket();
    ffmpeg::Frame frame = ffmpeg::makeFrame();
    bool ended = false;
    // Reading stops as soon as all slots are filled, even if the file goes on.
    while (!ended && next < slots) {
        int code = av_read_frame(input.get(), packet.get());
        // Checked before the error code, because an interrupted read also returns an error and
        // would be reported as a damaged file.
        if (stopped.load() || stop.requested())
            throw Cancelled();
        if (code == AVERROR_EOF) {
            ended = true;
            // A null packet makes the decoder give out the frames it is still holding, which the
            // loop below receives.
            avcodec_send_packet(decoder.get(), nullptr);
        } else if (code < 0) {
            throw MediaLibraryError(code, source);
        } else if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        } else if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            // Cut short by the file's end: a truncated file.
            throw MediaLibraryError(AVERROR_INVALIDDATA, source);
        } else {
            code = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // Before the first picture a decoder may refuse frames that refer
            // to ones cut off before the file's start; after it, that is damage.
            if (code < 0 && !(code == AVERROR_INVALIDDATA && !held) && code != AVERROR(EAGAIN))
                throw MediaLibraryError(code, source);
        }
        // One packet can yield no frame or several, so the decoder is emptied before the next
        // packet is read.
        while (next < slots) {
            code = avcodec_receive_frame(decoder.get(), frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                break;
            if (code == AVERROR_INVALIDDATA && !held)
                continue;
            if (code < 0)
                throw MediaLibraryError(code, source);
            if (stopped.load())
                throw Cancelled();
            const int64_t pts = frame->best_effort_timestamp;
            const double time = pts == AV_NOPTS_VALUE ? 0 : double(pts) * av_q2d(stream->time_base) - origin;
            // The new frame's time ends the held one, so this has to come before the replacement.
            // For the first frame nothing is held yet, and it later fills the slots from 0 even if
            // it starts after them.
            writeHeld(time);
            held = ffmpeg::makeFrame();
            av_frame_move_ref(held.get(), frame.get());
        }
    }
    if (stopped.load() || cancel.stop_requested())
        throw Cancelled();
    // No later frame ends the last one, so it takes all slots that remain.
    writeHeld(std::numeric_limits<double>::infinity());
    while (written < submitted)
        collectOne();
    if (writer.frameCount() == 0)
        throw ConversionError::failed(tr("No frames could be read from this video."));
    // The file is completed, closed and flushed before it is published, so an incomplete GIF does
    // not appear under the final name.
    writer.finish();
    writer.close();
    partial.flush(cancel);
    const QString published = partial.publish();
    if (progress)
        progress(1.0);
    return published;
}

} // namespace tovi::VideoGIF
