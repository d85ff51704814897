#include "Media/Transcoder.h"

#include "Foundation/Localized.h"
#include "Foundation/Retire.h"
#include "Foundation/SaveError.h"
#include "Foundation/ThreadBudget.h"
#include "Media/FFmpeg.h"
#include "Media/MediaMath.h"
#include "Media/MediaToolError.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tovi::MediaTools {

namespace {

// Packets a pair may have waiting; the demuxer waits when a queue is full, so
// memory stays flat however long the file is.
constexpr size_t queueCapacity = 64;
// Samples per frame for encoders that take any frame size (PCM).
constexpr int variableFrameSamples = 4096;
constexpr auto progressInterval = std::chrono::milliseconds(150);
// x264 and x265 presets for a user who waits for the result. The preset table
// of bench/media-bench.sh (20 s of noisy 1080p30 at the plan's rate, 4 cores of
// a loaded machine; SSIM against the source): x264 "faster" 12.3 fps, 0.9105;
// "fast" 11.7 fps, 0.9082; "medium" 9.4 fps, 0.9071; "veryfast" 20.4 fps but
// 0.9015. x265 "veryfast" 10.6 fps, 0.9062; "faster" 9.5 fps, 0.9062; "fast"
// 8.4 fps, 0.9069; "medium" took 1.85 times as long as "veryfast" for 0.9089.
// Every file landed 1 to 3 % above the plan's estimate.
constexpr const char *x264Preset = "faster";
constexpr const char *x265Preset = "veryfast";
constexpr int constantQualityH264 = 18;
constexpr int constantQualityHEVC = 20;

bool isErrno(int code)
{
    return code < 0 && code > -4096;
}

class PacketQueue
{
public:
    // False when the job stopped instead.
    bool push(ffmpeg::Packet packet, const std::atomic<bool> &stopped)
    {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [&] { return m_packets.size() < queueCapacity || stopped.load(); });
        if (stopped.load())
            return false;
        m_packets.push_back(std::move(packet));
        m_ready.notify_one();
        return true;
    }

    // The next packet; none at the end of the stream or when the job stopped.
    ffmpeg::Packet pop(const std::atomic<bool> &stopped)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_packets.empty() || m_ended || stopped.load(); });
        if (stopped.load() || m_packets.empty())
            return nullptr;
        ffmpeg::Packet packet = std::move(m_packets.front());
        m_packets.pop_front();
        m_space.notify_one();
        return packet;
    }

    void end()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_ready.notify_all();
    }

    void wake()
    {
        std::lock_guard lock(m_mutex);
        m_ready.notify_all();
        m_space.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<ffmpeg::Packet> m_packets;
    bool m_ended = false;
};

struct OutputDeleter
{
    void operator()(AVFormatContext *c) const
    {
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;

struct GraphDeleter
{
    void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};
using Graph = std::unique_ptr<AVFilterGraph, GraphDeleter>;

// A failure of one side, kept until the run ends.
enum class Side { reader, writer };

struct Pair
{
    TrackPair spec;
    AVStream *in = nullptr;
    AVStream *out = nullptr;
    int64_t offset = 0; // the file's start, in the input stream's time base
    ffmpeg::Codec decoder;
    ffmpeg::Codec encoder;
    ffmpeg::Scaler scaler;
    ffmpeg::Frame converted; // owns the buffer converted frames are written to
    ffmpeg::Resampler resampler;
    ffmpeg::AudioFifo fifo;
    AVChannelLayout resamplerInput{};
    int resamplerInputRate = 0;
    int resamplerInputFormat = -1;
    int64_t nextSample = AV_NOPTS_VALUE;
    int64_t lastPts = AV_NOPTS_VALUE;
    // With a range: samples decoded before its start still to be dropped, and
    // the samples it holds at the encoder's rate (none: no range).
    int64_t dropSamples = 0;
    std::optional<int64_t> sampleLimit;
    double frameSeconds = 0;             // a video frame's length, 0 when unknown
    int64_t rangeOrigin = 0;             // a range's start in the stream's own time (from the stream's first time)
    int64_t lastKeyPts = AV_NOPTS_VALUE; // the last frame made a key frame, in the encoder's time base
    bool decodedAny = false;             // a frame came out of the decoder
    // Weaves fields into whole frames when the source is interlaced.
    Graph deinterlacer;
    AVFilterContext *deinterlacerIn = nullptr;
    AVFilterContext *deinterlacerOut = nullptr;
    int threads = 1;
    PacketQueue queue;
    std::thread thread;

    ~Pair() { av_channel_layout_uninit(&resamplerInput); }
};

class Job
{
public:
    explicit Job(const TranscodeRequest &request)
        : request(request)
    {}

    // The reader and the pair threads end before what they use goes.
    ~Job()
    {
        if (reader.joinable()) {
            requestStop();
            reader.join();
        }
        for (auto &pair : pairs) {
            if (pair->thread.joinable()) {
                requestStop();
                pair->thread.join();
            }
        }
    }

    // A copy: a cancelled job may be freed after its caller has returned.
    const TranscodeRequest request;
    ffmpeg::StopFlag stop; // for FFmpeg's I/O
    std::atomic<bool> stopped{false};
    ffmpeg::Input input;
    Output output;
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<int> pairOfStream;
    std::thread reader; // the demuxer: a read may wait on the disk, the cancel never waits for it
    std::mutex muxLock;
    std::atomic<double> lastTime{0};

    // May come from the cancelling thread while the pairs are still being set up.
    void requestStop()
    {
        stopped.store(true);
        stop.request();
        {
            std::lock_guard lock(m_pairsLock);
            for (auto &pair : pairs)
                pair->queue.wake();
        }
        std::lock_guard lock(m_runningLock);
        m_runningChanged.notify_all();
    }

    void addPair(std::unique_ptr<Pair> pair)
    {
        std::lock_guard lock(m_pairsLock);
        pairs.push_back(std::move(pair));
    }

    // Counts the reader and the pairs with threads of their own as running
    // unless a stop came first: a cancel during the set-up is heard before
    // any thread starts.
    bool startPairs()
    {
        std::lock_guard pairsLock(m_pairsLock);
        if (stopped.load())
            return false;
        std::lock_guard lock(m_runningLock);
        m_running = 1 + int(std::count_if(pairs.begin(), pairs.end(), [](const auto &pair) {
                        return pair->spec.kind != TrackPair::Kind::copy;
                    }));
        return true;
    }

    void pairEnded()
    {
        std::lock_guard lock(m_runningLock);
        --m_running;
        m_runningChanged.notify_all();
    }

    // Waits until the reader and every pair thread have ended, or a cancel came; runs `every`
    // each `interval` meanwhile.
    template <typename Every> void awaitPairs(std::chrono::milliseconds interval, Every every)
    {
        std::unique_lock lock(m_runningLock);
        const auto over = [&] { return m_running == 0 || request.cancel.stop_requested(); };
        while (!m_runningChanged.wait_for(lock, interval, over)) {
            lock.unlock();
            every();
            lock.lock();
        }
    }

    void fail(Side side, std::exception_ptr error)
    {
        {
            std::lock_guard lock(m_errorLock);
            std::exception_ptr &slot = side == Side::reader ? m_readerError : m_writerError;
            if (!slot)
                slot = std::move(error);
        }
        requestStop();
    }

    bool failed() const
    {
        std::lock_guard lock(m_errorLock);
        return m_readerError || m_writerError;
    }

    // The error of the run, in the order: cancelled, writer, reader, the driver's message.
    [[noreturn]] void throwFailure() const
    {
        if (request.cancel.stop_requested())
            throw Cancelled();
        std::lock_guard lock(m_errorLock);
        if (m_writerError)
            std::rethrow_exception(m_writerError);
        if (m_readerError)
            std::rethrow_exception(m_readerError);
        throw MediaToolError::failed(request.failure.message);
    }

    std::exception_ptr writerError(int code) const
    {
        if (isErrno(code))
            return std::make_exception_ptr(SaveError::fromErrno(-code, request.destination));
        return std::make_exception_ptr(MediaToolError::failed(request.failure.message));
    }

    std::exception_ptr readerError(int code) const
    {
        return std::make_exception_ptr(MediaLibraryError(code, request.source));
    }

    void mux(Pair &pair, AVPacket *packet, AVRational from)
    {
        av_packet_rescale_ts(packet, from, pair.out->time_base);
        packet->stream_index = pair.out->index;
        packet->pos = -1;
        std::lock_guard lock(muxLock);
        if (stopped.load()) {
            av_packet_unref(packet);
            return;
        }
        const int code = av_interleaved_write_frame(output.get(), packet);
        if (code < 0 && !stopped.load())
            fail(Side::writer, writerError(code));
    }

    void noteTime(const Pair &pair, int64_t pts, AVRational base)
    {
        if (pairs.empty() || &pair != pairs.front().get() || pts == AV_NOPTS_VALUE)
            return;
        const double seconds = double(pts) * av_q2d(base);
        if (std::isfinite(seconds))
            lastTime.store(seconds);
    }

private:
    std::mutex m_pairsLock; // the list of pairs, not the pairs
    std::mutex m_runningLock;
    std::condition_variable m_runningChanged;
    int m_running = 0;
    mutable std::mutex m_errorLock;
    std::exception_ptr m_readerError;
    std::exception_ptr m_writerError;
};

[[noreturn]] void refuse(const TranscodeRequest &request)
{
    throw MediaToolError::cannotExport(request.failure.phrase);
}

bool isMovieFamily(const QString &muxer)
{
    return muxer == u"mp4" || muxer == u"mov" || muxer == u"ipod";
}

// The time code of a video track: its own, a time-code track's, or the file's.
const char *timecodeOf(const AVFormatContext *in, const AVStream *video)
{
    if (const AVDictionaryEntry *e = av_dict_get(video->metadata, "timecode", nullptr, 0))
        return e->value;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (in->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_DATA)
            continue;
        if (const AVDictionaryEntry *e = av_dict_get(in->streams[i]->metadata, "timecode", nullptr, 0))
            return e->value;
    }
    const AVDictionaryEntry *e = av_dict_get(in->metadata, "timecode", nullptr, 0);
    return e ? e->value : nullptr;
}

// What a written track keeps of its source track.
void carryTrackTags(const AVFormatContext *in, Pair &pair, const QString &muxer)
{
    const AVDictionaryEntry *language = av_dict_get(pair.in->metadata, "language", nullptr, 0);
    if (language && strcmp(language->value, "und") != 0)
        av_dict_set(&pair.out->metadata, "language", language->value, 0);
    if (pair.in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (muxer == u"mp4" || muxer == u"mov")
        && !(pair.in->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        if (const char *timecode = timecodeOf(in, pair.in))
            av_dict_set(&pair.out->metadata, "timecode", timecode, 0);
    }
}

// The source's chapters, from the file's start.
void copyChapters(const AVFormatContext *in, AVFormatContext *out, int64_t start)
{
    if (in->nb_chapters == 0)
        return;
    auto **chapters = static_cast<AVChapter **>(av_calloc(in->nb_chapters, sizeof(AVChapter *)));
    if (!chapters)
        throw std::bad_alloc();
    out->chapters = chapters;
    for (unsigned i = 0; i < in->nb_chapters; ++i) {
        const AVChapter *from = in->chapters[i];
        auto *to = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        if (!to)
            throw std::bad_alloc();
        const int64_t shift = av_rescale_q(start, AVRational{1, AV_TIME_BASE}, from->time_base);
        to->id = from->id;
        to->time_base = from->time_base;
        to->start = std::max<int64_t>(0, from->start - shift);
        to->end = std::max<int64_t>(to->start, from->end - shift);
        av_dict_copy(&to->metadata, from->metadata, 0);
        chapters[out->nb_chapters++] = to;
    }
}

AVChannelLayout layoutOf(const AVChannelLayout &source)
{
    AVChannelLayout layout{};
    if (source.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&source) == 0)
        av_channel_layout_default(&layout, std::max(1, source.nb_channels));
    else
        av_channel_layout_copy(&layout, &source);
    return layout;
}

// A layout the encoder takes: the wanted one, one of as many channels, or stereo.
AVChannelLayout encoderLayout(const AVCodec *codec, int channels, const AVChannelLayout &source)
{
    AVChannelLayout wanted{};
    if (channels > 0)
        av_channel_layout_default(&wanted, channels);
    else
        wanted = layoutOf(source);
    if (!codec->ch_layouts)
        return wanted;
    for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels; ++l) {
        if (av_channel_layout_compare(l, &wanted) == 0)
            return wanted;
    }
    for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels; ++l) {
        if (l->nb_channels == wanted.nb_channels) {
            av_channel_layout_uninit(&wanted);
            AVChannelLayout copy{};
            av_channel_layout_copy(&copy, l);
            return copy;
        }
    }
    av_channel_layout_uninit(&wanted);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    return stereo;
}

// The nearest rate at or above the wanted one that the encoder takes (the
// highest it takes when none is above).
int encoderRate(const AVCodec *codec, int wanted)
{
    if (!codec->supported_samplerates)
        return wanted;
    int best = 0;
    int highest = 0;
    for (const int *r = codec->supported_samplerates; *r; ++r) {
        highest = std::max(highest, *r);
        if (*r >= wanted && (best == 0 || *r < best))
            best = *r;
    }
    return best ? best : highest;
}

// Codec threads as the ffmpeg command gives them on `cores` processors (the
// job's share of the budget): a frame-threaded decoder one thread more than the
// cores (at most 16), x264 its own automatic rule of one and a half frame
// threads per core (it adds its lookahead threads itself), x265 a pool from
// which it sizes its frame threads (below). With one thread per core, x264 has
// too few frames in flight to keep the cores busy.
int decoderThreads(int cores)
{
    return cores > 1 ? std::min(cores + 1, 16) : 1;
}

int x264Threads(int cores)
{
    return std::max(1, cores * 3 / 2);
}

// x264 gives its lookahead a quarter of its threads at this preset, one below
// eight frame threads. With the rate buffer and macroblock tree that one thread
// does about a third of the work and paces the encode on four cores (20 s of
// 1080p30: it ran 23 of 30 s while the cores sat idle for 12 to 17 s); split in
// two, the encode took a fifth less time for the same processor time. On fewer
// cores there is no idle time to fill. Zero leaves it to x264.
int x264LookaheadThreads(int cores)
{
    return cores >= 4 ? std::max(2, x264Threads(cores) / 4) : 0;
}

// x265 sizes its pool by the machine's processors, not by those the process may
// run on, and needs more workers than cores to keep them busy (they wait on the
// rows above and on other frames): on two cores, a pool of 2 took 36.7 s where a
// pool of 8 took 20.4 s for the same CPU time. It gets the job's share of the
// machine's count, which is its own choice when the job has the whole budget.
int x265Pool(int cores)
{
    const int machine = std::max(1, int(std::thread::hardware_concurrency()));
    return std::max(cores, machine * cores / std::max(1, ThreadBudget::size()));
}

ffmpeg::Codec openDecoder(const TranscodeRequest &request, const AVStream *in, int threads)
{
    const AVCodec *codec = avcodec_find_decoder(in->codecpar->codec_id);
    if (!codec)
        refuse(request);
    ffmpeg::Codec decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), in->codecpar) < 0)
        refuse(request);
    decoder->pkt_timebase = in->time_base;
    decoder->thread_count = threads;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        refuse(request);
    return decoder;
}

void setColor(AVCodecContext *encoder, const std::optional<ColorProperties> &color)
{
    if (!color)
        return;
    const QByteArray primaries = color->primaries.toLatin1();
    const QByteArray transfer = color->transfer.toLatin1();
    const QByteArray matrix = color->matrix.toLatin1();
    const int p = av_color_primaries_from_name(primaries.constData());
    const int t = av_color_transfer_from_name(transfer.constData());
    const int m = av_color_space_from_name(matrix.constData());
    if (p >= 0 && t >= 0 && m >= 0) {
        encoder->color_primaries = AVColorPrimaries(p);
        encoder->color_trc = AVColorTransferCharacteristic(t);
        encoder->colorspace = AVColorSpace(m);
    }
}

void setUpVideo(Job &job, Pair &pair, int cores)
{
    const TranscodeRequest &request = job.request;
    const VideoEncoding &v = pair.spec.video;
    pair.decoder = openDecoder(request, pair.in, decoderThreads(cores));
    pair.threads = cores;
    const bool hevc = v.codec == VideoEncoding::Codec::hevc;
    const AVCodec *codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!codec || v.width < 2 || v.height < 2)
        refuse(request);
    pair.encoder.reset(avcodec_alloc_context3(codec));
    if (!pair.encoder)
        refuse(request);
    AVCodecContext *e = pair.encoder.get();
    e->width = v.width;
    e->height = v.height;
    e->pix_fmt = hevc ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    e->color_range = AVCOL_RANGE_MPEG;
    e->sample_aspect_ratio = pair.in->codecpar->sample_aspect_ratio;
    e->time_base = pair.in->time_base;
    const AVRational rate = pair.in->avg_frame_rate.num > 0 && pair.in->avg_frame_rate.den > 0
                                ? pair.in->avg_frame_rate
                                : AVRational{std::max(1, v.expectedFrameRate), 1};
    e->framerate = rate;
    e->gop_size = std::max(1, v.expectedFrameRate * v.keyFrameIntervalSeconds);
    e->thread_count = hevc ? cores : x264Threads(cores);
    if (v.bitRate > 0) {
        // Within what the encoders take (kbit/s in an int).
        const qint64 rate = std::clamp<qint64>(v.bitRate, 1000, 1'000'000'000);
        e->bit_rate = rate;
        // A buffer of two seconds at one and a half times the average keeps
        // the size near the plan without starving hard scenes.
        e->rc_max_rate = rate + rate / 2;
        e->rc_buffer_size = int(std::min<qint64>(rate * 3, std::numeric_limits<int>::max()));
    }
    setColor(e, v.color);
    if (job.output->oformat->flags & AVFMT_GLOBALHEADER)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    if (hevc) {
        av_dict_set(&options, "preset", x265Preset, 0);
        av_dict_set(&options, "profile", "main10", 0);
        const QByteArray params = "log-level=none:pools=" + QByteArray::number(x265Pool(cores));
        av_dict_set(&options, "x265-params", params.constData(), 0);
    } else {
        av_dict_set(&options, "preset", x264Preset, 0);
        av_dict_set(&options, "profile", "high", 0);
        if (const int lookahead = x264LookaheadThreads(cores)) {
            const QByteArray params = "lookahead-threads=" + QByteArray::number(lookahead);
            av_dict_set(&options, "x264-params", params.constData(), 0);
        }
    }
    // Frames sent as I frames start a closed group.
    av_dict_set(&options, "forced-idr", "1", 0);
    if (v.bitRate <= 0)
        av_dict_set_int(&options, "crf", hevc ? constantQualityHEVC : constantQualityH264, 0);
    const int code = avcodec_open2(e, codec, &options);
    av_dict_free(&options);
    if (code < 0)
        refuse(request);
    if (avcodec_parameters_from_context(pair.out->codecpar, e) < 0)
        refuse(request);
    pair.out->time_base = e->time_base;
    pair.out->avg_frame_rate = rate;
    pair.out->sample_aspect_ratio = e->sample_aspect_ratio;
    if (hevc)
        pair.out->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    if (!(v.transform == AffineTransform::identity())) {
        const std::array<int32_t, 9> matrix = displayMatrix(v.transform);
        uint8_t *side = av_stream_new_side_data(pair.out, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix);
        if (side)
            memcpy(side, matrix.data(), sizeof matrix);
    }
}

void setUpAudio(Job &job, Pair &pair)
{
    const TranscodeRequest &request = job.request;
    const AudioEncoding &a = pair.spec.audio;
    pair.decoder = openDecoder(request, pair.in, 1);
    const char *name = "aac";
    AVSampleFormat format = AV_SAMPLE_FMT_FLTP;
    switch (a.codec) {
    case AudioEncoding::Codec::aac:
        break;
    case AudioEncoding::Codec::pcm16LittleEndian:
        name = "pcm_s16le";
        format = AV_SAMPLE_FMT_S16;
        break;
    case AudioEncoding::Codec::pcm16BigEndian:
        name = "pcm_s16be";
        format = AV_SAMPLE_FMT_S16;
        break;
    case AudioEncoding::Codec::flac: {
        name = "flac";
        // 24-bit FLAC for lossless sources finer than 16 bits; 16-bit for the
        // rest (lossy decoders hand out floats that carry no more than that).
        const int depth = std::max(pair.decoder->bits_per_raw_sample, pair.in->codecpar->bits_per_raw_sample);
        const bool pcm = avcodec_descriptor_get(pair.in->codecpar->codec_id)
                         && (avcodec_descriptor_get(pair.in->codecpar->codec_id)->props & AV_CODEC_PROP_LOSSLESS);
        const int coded = pcm ? pair.in->codecpar->bits_per_coded_sample : 0;
        format = std::max(depth, coded) > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
        break;
    }
    }
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        refuse(request);
    pair.encoder.reset(avcodec_alloc_context3(codec));
    if (!pair.encoder)
        refuse(request);
    AVCodecContext *e = pair.encoder.get();
    e->sample_fmt = format;
    if (format == AV_SAMPLE_FMT_S32)
        e->bits_per_raw_sample = 24;
    const double wantedRate = a.sampleRate > 0 ? a.sampleRate : double(pair.decoder->sample_rate);
    e->sample_rate = encoderRate(codec, std::max(1, MediaMath::truncatedInt(wantedRate)));
    AVChannelLayout layout = encoderLayout(codec, a.channels, pair.decoder->ch_layout);
    av_channel_layout_copy(&e->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    if (a.codec == AudioEncoding::Codec::aac)
        e->bit_rate = std::clamp<qint64>(a.bitRate, 8000, 640'000);
    e->time_base = {1, e->sample_rate};
    if (job.output->oformat->flags & AVFMT_GLOBALHEADER)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(e, codec, nullptr) < 0)
        refuse(request);
    if (avcodec_parameters_from_context(pair.out->codecpar, e) < 0)
        refuse(request);
    pair.out->time_base = e->time_base;
    const int frameSize = e->frame_size > 0 ? e->frame_size : variableFrameSamples;
    pair.fifo.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, frameSize * 2));
    if (!pair.fifo)
        throw std::bad_alloc();
}

void setUpCopy(Job &job, Pair &pair)
{
    const bool cover = pair.in->disposition & AV_DISPOSITION_ATTACHED_PIC;
    const int codec = pair.in->codecpar->codec_id;
    if (cover ? !holdsCover(job.request.muxer, codec) : !fitsContainer(job.request.muxer, codec))
        refuse(job.request);
    if (cover)
        pair.out->disposition = AV_DISPOSITION_ATTACHED_PIC;
    if (avcodec_parameters_copy(pair.out->codecpar, pair.in->codecpar) < 0)
        refuse(job.request);
    pair.out->codecpar->codec_tag = 0;
    if (pair.in->codecpar->codec_id == AV_CODEC_ID_HEVC)
        pair.out->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    pair.out->time_base = pair.in->time_base;
    pair.out->avg_frame_rate = pair.in->avg_frame_rate;
    pair.out->sample_aspect_ratio = pair.in->sample_aspect_ratio;
    if (const int32_t *matrix = ffmpeg::displayMatrix(pair.in)) {
        uint8_t *side = av_stream_new_side_data(pair.out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
        if (side)
            memcpy(side, matrix, 9 * sizeof(int32_t));
    }
}

// ---- the pair threads

// Muxes a packet of a pair that copies its track (on the reader's thread: a
// copied packet is never handed to another thread).
void copyPacket(Job &job, Pair &pair, AVPacket *packet)
{
    const std::optional<TimeRange> &range = job.request.range;
    if (range && packet->pts != AV_NOPTS_VALUE) {
        const double at = double(packet->pts - pair.offset) * av_q2d(pair.in->time_base);
        const double length = double(std::max<int64_t>(packet->duration, 0)) * av_q2d(pair.in->time_base);
        if (at >= range->end - range->start || at + length <= 0) {
            av_packet_unref(packet);
            return;
        }
    }
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= pair.offset;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= pair.offset;
    // Movie files need every packet's decoding time, increasing; some
    // sources leave it out or repeat it.
    if (packet->dts == AV_NOPTS_VALUE)
        packet->dts = pair.lastPts == AV_NOPTS_VALUE ? packet->pts : pair.lastPts + 1;
    if (pair.lastPts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->dts <= pair.lastPts)
        packet->dts = pair.lastPts + 1;
    if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->pts < packet->dts)
        packet->pts = packet->dts;
    if (packet->dts != AV_NOPTS_VALUE)
        pair.lastPts = packet->dts;
    job.noteTime(pair, packet->pts, pair.in->time_base);
    job.mux(pair, packet, pair.in->time_base);
}

// Sends a frame (none: flush) to the encoder and muxes what comes out.
bool encode(Job &job, Pair &pair, AVFrame *frame)
{
    AVCodecContext *e = pair.encoder.get();
    int code = avcodec_send_frame(e, frame);
    if (code < 0 && code != AVERROR_EOF) {
        job.fail(Side::writer, job.writerError(code));
        return false;
    }
    ffmpeg::Packet packet = ffmpeg::makePacket();
    while (!job.stopped.load()) {
        code = avcodec_receive_packet(e, packet.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return true;
        if (code < 0) {
            job.fail(Side::writer, job.writerError(code));
            return false;
        }
        job.mux(pair, packet.get(), e->time_base);
    }
    return false;
}

bool encodeVideoFrame(Job &job, Pair &pair, AVFrame *decoded)
{
    AVCodecContext *e = pair.encoder.get();
    int64_t pts = decoded->best_effort_timestamp;
    if (const std::optional<TimeRange> &range = job.request.range; range && pts != AV_NOPTS_VALUE) {
        // The frame shown at the start opens the output; those shown before
        // it and from the end on are left out.
        const double at = double(pts - pair.rangeOrigin) * av_q2d(pair.in->time_base);
        if (at >= range->end - range->start - 1e-3 || at + pair.frameSeconds <= 1e-3)
            return true;
    }
    if (pts == AV_NOPTS_VALUE)
        pts = pair.lastPts == AV_NOPTS_VALUE ? 0 : pair.lastPts + 1;
    else
        pts = av_rescale_q(pts - pair.offset, pair.in->time_base, e->time_base);
    if (job.request.range && pts < 0)
        pts = 0;
    // Encoders refuse timestamps that do not increase.
    if (pair.lastPts != AV_NOPTS_VALUE && pts <= pair.lastPts)
        pts = pair.lastPts + 1;
    const int64_t gap = pair.lastPts == AV_NOPTS_VALUE ? 0 : pts - pair.lastPts;
    pair.lastPts = pts;
    // Key frames are bounded in time, not in frames at the expected rate: a
    // variable-rate source may run far below it. A frame becomes a key frame
    // when the next one, as far from it as this one from the last, would lie
    // past the bound.
    const int64_t keyInterval =
        av_rescale_q(std::max(1, pair.spec.video.keyFrameIntervalSeconds), AVRational{1, 1}, e->time_base);
    const bool key = pair.lastKeyPts == AV_NOPTS_VALUE || pts - pair.lastKeyPts + gap > keyInterval;
    if (key)
        pair.lastKeyPts = pts;

    AVFrame *toSend = decoded;
    ffmpeg::Frame scaled;
    const bool fullRange = decoded->color_range == AVCOL_RANGE_JPEG || decoded->format == AV_PIX_FMT_YUVJ420P
                           || decoded->format == AV_PIX_FMT_YUVJ422P || decoded->format == AV_PIX_FMT_YUVJ444P;
    if (decoded->width != e->width || decoded->height != e->height || decoded->format != e->pix_fmt || fullRange) {
        pair.scaler.reset(sws_getCachedContext(pair.scaler.release(), decoded->width, decoded->height,
                                               AVPixelFormat(decoded->format), e->width, e->height, e->pix_fmt,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!pair.scaler) {
            job.fail(Side::writer, std::make_exception_ptr(MediaToolError::failed(job.request.failure.message)));
            return false;
        }
        if (fullRange) {
            int *inverse = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0,
                saturation = 0;
            if (sws_getColorspaceDetails(pair.scaler.get(), &inverse, &srcRange, &table, &dstRange, &brightness,
                                         &contrast, &saturation)
                >= 0)
                sws_setColorspaceDetails(pair.scaler.get(), inverse, 1, table, 0, brightness, contrast, saturation);
        }
        // One buffer serves every frame while nothing else holds it (the
        // encoders copy what they take): a new one per frame cost this thread
        // the page faults of a whole picture each time.
        if (!pair.converted || !av_frame_is_writable(pair.converted.get())) {
            pair.converted = ffmpeg::makeFrame();
            pair.converted->format = e->pix_fmt;
            pair.converted->width = e->width;
            pair.converted->height = e->height;
            if (av_frame_get_buffer(pair.converted.get(), 0) < 0)
                throw std::bad_alloc();
        }
        scaled = ffmpeg::makeFrame();
        if (av_frame_ref(scaled.get(), pair.converted.get()) < 0)
            throw std::bad_alloc();
        av_frame_copy_props(scaled.get(), decoded);
        sws_scale(pair.scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, scaled->data,
                  scaled->linesize);
        toSend = scaled.get();
    }
    toSend->pts = pts;
    toSend->color_range = AVCOL_RANGE_MPEG;
    toSend->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (e->color_primaries != AVCOL_PRI_UNSPECIFIED) {
        toSend->color_primaries = e->color_primaries;
        toSend->color_trc = e->color_trc;
        toSend->colorspace = e->colorspace;
    }
    job.noteTime(pair, pts, e->time_base);
    return encode(job, pair, toSend);
}

// Whether a frame holds two fields taken at different moments.
bool isInterlaced(const AVStream *in, const AVFrame *frame)
{
    if (frame->interlaced_frame)
        return true;
    const AVFieldOrder order = in->codecpar->field_order;
    return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

// A filter graph that makes one picture of each interlaced frame (bwdif, at
// the source's frame rate, in its field order); progressive frames pass.
bool openDeinterlacer(Job &job, Pair &pair, const AVFrame *frame)
{
    Graph graph(avfilter_graph_alloc());
    if (!graph)
        throw std::bad_alloc();
    graph->nb_threads = pair.threads;
    const AVRational aspect = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    const AVRational base = pair.in->time_base;
    const QByteArray description =
        QStringLiteral("buffer=video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7[in];"
                       "[in]bwdif=mode=send_frame:parity=auto:deint=%8[out];[out]buffersink")
            .arg(frame->width)
            .arg(frame->height)
            .arg(frame->format)
            .arg(base.num)
            .arg(base.den)
            .arg(aspect.num)
            .arg(aspect.den)
            .arg(frame->interlaced_frame ? QStringLiteral("interlaced") : QStringLiteral("all"))
            .toLatin1();
    AVFilterInOut *inputs = nullptr;
    AVFilterInOut *outputs = nullptr;
    const int parsed = avfilter_graph_parse2(graph.get(), description.constData(), &inputs, &outputs);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(graph.get(), nullptr) < 0) {
        job.fail(Side::writer, std::make_exception_ptr(MediaToolError::failed(job.request.failure.message)));
        return false;
    }
    for (unsigned i = 0; i < graph->nb_filters; ++i) {
        AVFilterContext *f = graph->filters[i];
        if (strcmp(f->filter->name, "buffer") == 0)
            pair.deinterlacerIn = f;
        else if (strcmp(f->filter->name, "buffersink") == 0)
            pair.deinterlacerOut = f;
    }
    pair.deinterlacer = std::move(graph);
    return pair.deinterlacerIn && pair.deinterlacerOut;
}

// Encodes what the deinterlacer has ready.
bool drainDeinterlacer(Job &job, Pair &pair)
{
    ffmpeg::Frame frame = ffmpeg::makeFrame();
    for (;;) {
        const int code = av_buffersink_get_frame(pair.deinterlacerOut, frame.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return true;
        if (code < 0) {
            job.fail(Side::writer, std::make_exception_ptr(MediaToolError::failed(job.request.failure.message)));
            return false;
        }
        frame->best_effort_timestamp = frame->pts;
        const bool ok = encodeVideoFrame(job, pair, frame.get());
        av_frame_unref(frame.get());
        if (!ok || job.stopped.load())
            return false;
    }
}

// A decoded frame (none: the end) on its way to the encoder, through the
// deinterlacer once the source shows it is interlaced.
bool sendVideoFrame(Job &job, Pair &pair, AVFrame *decoded)
{
    if (decoded && !pair.deinterlacer && isInterlaced(pair.in, decoded)) {
        if (!openDeinterlacer(job, pair, decoded))
            return false;
    }
    if (!pair.deinterlacer)
        return decoded ? encodeVideoFrame(job, pair, decoded) : true;
    if (decoded)
        decoded->pts = decoded->best_effort_timestamp;
    if (av_buffersrc_add_frame(pair.deinterlacerIn, decoded) < 0) {
        job.fail(Side::writer, std::make_exception_ptr(MediaToolError::failed(job.request.failure.message)));
        return false;
    }
    return drainDeinterlacer(job, pair);
}

bool resample(Job &job, Pair &pair, const AVFrame *frame)
{
    AVCodecContext *e = pair.encoder.get();
    if (frame) {
        AVChannelLayout layout = layoutOf(frame->ch_layout);
        const bool changed = !pair.resampler || frame->sample_rate != pair.resamplerInputRate
                             || frame->format != pair.resamplerInputFormat
                             || av_channel_layout_compare(&layout, &pair.resamplerInput) != 0;
        if (changed) {
            SwrContext *swr = nullptr;
            if (swr_alloc_set_opts2(&swr, &e->ch_layout, e->sample_fmt, e->sample_rate, &layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr)
                    < 0
                || swr_init(swr) < 0) {
                swr_free(&swr);
                av_channel_layout_uninit(&layout);
                job.fail(Side::reader, job.readerError(AVERROR_INVALIDDATA));
                return false;
            }
            pair.resampler.reset(swr);
            av_channel_layout_uninit(&pair.resamplerInput);
            pair.resamplerInput = layout;
            pair.resamplerInputRate = frame->sample_rate;
            pair.resamplerInputFormat = frame->format;
        } else {
            av_channel_layout_uninit(&layout);
        }
        if (pair.nextSample == AV_NOPTS_VALUE) {
            const int64_t pts = frame->best_effort_timestamp;
            const int64_t first = pts == AV_NOPTS_VALUE ? 0
                                                        : av_rescale_q(pts - pair.offset, pair.in->time_base,
                                                                       AVRational{1, e->sample_rate});
            // A range's first frames begin before its start: their early samples go.
            if (job.request.range && first < 0)
                pair.dropSamples = -first;
            pair.nextSample = std::max<int64_t>(0, first);
        }
    }
    if (!pair.resampler)
        return true;
    const int capacity = swr_get_out_samples(pair.resampler.get(), frame ? frame->nb_samples : 0);
    if (capacity <= 0)
        return true;
    uint8_t **buffer = nullptr;
    if (av_samples_alloc_array_and_samples(&buffer, nullptr, e->ch_layout.nb_channels, capacity, e->sample_fmt, 0) < 0)
        throw std::bad_alloc();
    const int converted = swr_convert(pair.resampler.get(), buffer, capacity,
                                      frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr,
                                      frame ? frame->nb_samples : 0);
    const int written =
        converted > 0 ? av_audio_fifo_write(pair.fifo.get(), reinterpret_cast<void **>(buffer), converted) : 0;
    av_freep(&buffer[0]);
    av_freep(&buffer);
    if (written < converted)
        throw std::bad_alloc();
    if (pair.dropSamples > 0) {
        const int dropped = int(std::min<int64_t>(pair.dropSamples, av_audio_fifo_size(pair.fifo.get())));
        av_audio_fifo_drain(pair.fifo.get(), dropped);
        pair.dropSamples -= dropped;
    }
    return converted >= 0;
}

// Encodes whole frames from the fifo, and at the end what is left.
bool drainFifo(Job &job, Pair &pair, bool last)
{
    AVCodecContext *e = pair.encoder.get();
    const int frameSize = e->frame_size > 0 ? e->frame_size : variableFrameSamples;
    while (!job.stopped.load()) {
        int available = av_audio_fifo_size(pair.fifo.get());
        if (pair.sampleLimit) {
            // Samples past the range's end are left out.
            const int64_t room = std::max<int64_t>(0, *pair.sampleLimit - std::max<int64_t>(0, pair.nextSample));
            if (available > room) {
                av_audio_fifo_drain(pair.fifo.get(), int(available - room));
                available = int(room);
                last = true;
            }
        }
        if (available == 0 || (available < frameSize && !last))
            return true;
        const int count = std::min(available, frameSize);
        ffmpeg::Frame frame = ffmpeg::makeFrame();
        frame->nb_samples = count;
        frame->format = e->sample_fmt;
        frame->sample_rate = e->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &e->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            throw std::bad_alloc();
        av_audio_fifo_read(pair.fifo.get(), reinterpret_cast<void **>(frame->data), count);
        if (pair.nextSample == AV_NOPTS_VALUE)
            pair.nextSample = 0;
        frame->pts = pair.nextSample;
        pair.nextSample += count;
        job.noteTime(pair, frame->pts, e->time_base);
        if (!encode(job, pair, frame.get()))
            return false;
    }
    return false;
}

void runDecode(Job &job, Pair &pair)
{
    AVCodecContext *d = pair.decoder.get();
    const bool video = pair.spec.kind == TrackPair::Kind::video;
    ffmpeg::Frame frame = ffmpeg::makeFrame();
    bool more = true;
    while (more && !job.stopped.load()) {
        ffmpeg::Packet packet = pair.queue.pop(job.stopped);
        if (job.stopped.load())
            return;
        // No packet: the end of the stream, which flushes the decoder.
        int code = avcodec_send_packet(d, packet.get());
        if (!packet)
            more = false;
        // Before the first picture a decoder may refuse what refers to frames
        // cut off before the file's start; after it, a refused frame is damage.
        if (code == AVERROR_INVALIDDATA && !pair.decodedAny)
            code = 0;
        if (code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
            job.fail(Side::reader, job.readerError(code));
            return;
        }
        for (;;) {
            code = avcodec_receive_frame(d, frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                break;
            if (code == AVERROR_INVALIDDATA && !pair.decodedAny)
                continue;
            if (code < 0) {
                job.fail(Side::reader, job.readerError(code));
                return;
            }
            pair.decodedAny = true;
            const bool ok = video ? sendVideoFrame(job, pair, frame.get())
                                  : resample(job, pair, frame.get()) && drainFifo(job, pair, false);
            av_frame_unref(frame.get());
            if (!ok || job.stopped.load())
                return;
        }
    }
    if (job.stopped.load())
        return;
    if (!video && !(resample(job, pair, nullptr) && drainFifo(job, pair, true)))
        return;
    if (video && !sendVideoFrame(job, pair, nullptr))
        return;
    encode(job, pair, nullptr);
}

void runPair(Job &job, Pair &pair)
{
    struct Ended
    {
        Job &job;
        ~Ended() { job.pairEnded(); }
    } ended{job};
    try {
        runDecode(job, pair);
    } catch (const std::bad_alloc &) {
        job.fail(Side::writer, std::make_exception_ptr(MediaToolError::failed(job.request.failure.message)));
    } catch (...) {
        job.fail(Side::writer, std::current_exception());
    }
}

void readPackets(Job &job)
{
    ffmpeg::Packet packet = ffmpeg::makePacket();
    // With a range, reading ends once every pair's packets have passed its end
    // (by a margin for the frames that decode out of order).
    const std::optional<TimeRange> &range = job.request.range;
    std::vector<bool> passed(job.pairs.size(), false);
    size_t open = job.pairs.size();
    double reached = 0; // the latest time read, from the range's start
    while (!job.stopped.load() && open > 0) {
        const int code = av_read_frame(job.input.get(), packet.get());
        if (code == AVERROR_EOF) {
            // A file that ends well before the range's end its header promised was cut short.
            const AVFormatContext *in = job.input.get();
            const double promised =
                in->duration == AV_NOPTS_VALUE || in->duration <= 0 ? 0 : double(in->duration) / AV_TIME_BASE;
            if (range && std::isfinite(promised) && reached < std::min(range->end, promised) - range->start - 1.0)
                job.fail(Side::reader, job.readerError(AVERROR_INVALIDDATA));
            break;
        }
        if (code < 0) {
            if (!job.stopped.load())
                job.fail(Side::reader, job.readerError(code));
            break;
        }
        const int index = packet->stream_index;
        if (index < 0 || size_t(index) >= job.pairOfStream.size() || job.pairOfStream[size_t(index)] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // A packet cut short by the file's end (a truncated file) is damage.
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            job.fail(Side::reader, job.readerError(AVERROR_INVALIDDATA));
            break;
        }
        const size_t which = size_t(job.pairOfStream[size_t(index)]);
        if (range) {
            const Pair &pair = *job.pairs[which];
            if (packet->pts != AV_NOPTS_VALUE)
                reached = std::max(reached, double(packet->pts - pair.offset) * av_q2d(pair.in->time_base));
            const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (passed[which]
                || (t != AV_NOPTS_VALUE
                    && double(t - pair.offset) * av_q2d(pair.in->time_base) > range->end - range->start + 1.0)) {
                if (!passed[which]) {
                    passed[which] = true;
                    --open;
                }
                av_packet_unref(packet.get());
                continue;
            }
        }
        Pair &pair = *job.pairs[which];
        if (pair.spec.kind == TrackPair::Kind::copy) {
            copyPacket(job, pair, packet.get());
            continue;
        }
        ffmpeg::Packet queued = ffmpeg::makePacket();
        av_packet_move_ref(queued.get(), packet.get());
        if (!pair.queue.push(std::move(queued), job.stopped))
            break;
    }
    for (auto &pair : job.pairs)
        pair->queue.end();
}

// The reader thread, which also copies the tracks that are copied: a failure
// to allocate stops the job instead of the process.
void demux(Job &job)
{
    struct Ended
    {
        Job &job;
        ~Ended() { job.pairEnded(); }
    } ended{job};
    try {
        readPackets(job);
    } catch (const std::bad_alloc &) {
        job.fail(Side::writer, std::make_exception_ptr(MediaToolError::failed(job.request.failure.message)));
    } catch (...) {
        job.fail(Side::writer, std::current_exception());
    }
}

} // namespace

EncodeFailure EncodeFailure::compressing()
{
    return {tr("smaller"), tr("Compressing failed.")};
}

std::array<int32_t, 9> displayMatrix(const AffineTransform &t)
{
    auto fixed = [](double v) {
        return int32_t(
            std::clamp(MediaMath::roundHalfAway(MediaMath::finiteOr(v, 0) * 65536.0), -2147483648.0, 2147483647.0));
    };
    return {fixed(t.a), fixed(t.b), 0, fixed(t.c), fixed(t.d), 0, fixed(t.tx), fixed(t.ty), 1 << 30};
}

bool fitsContainer(const QString &muxer, int codecId)
{
    static const std::vector<int> mp4{AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG4,
                                      AV_CODEC_ID_AAC,  AV_CODEC_ID_MP3,  AV_CODEC_ID_ALAC,
                                      AV_CODEC_ID_AC3,  AV_CODEC_ID_EAC3, AV_CODEC_ID_MOV_TEXT};
    static const std::vector<int> mov{
        AV_CODEC_ID_H264,      AV_CODEC_ID_HEVC,      AV_CODEC_ID_MPEG4,     AV_CODEC_ID_PRORES,
        AV_CODEC_ID_MJPEG,     AV_CODEC_ID_AAC,       AV_CODEC_ID_MP3,       AV_CODEC_ID_ALAC,
        AV_CODEC_ID_AC3,       AV_CODEC_ID_EAC3,      AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
        AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_MOV_TEXT};
    static const std::vector<int> m4a{AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC};
    const std::vector<int> *allowed = nullptr;
    if (muxer == "mp4")
        allowed = &mp4;
    else if (muxer == "mov")
        allowed = &mov;
    else if (muxer == "ipod")
        allowed = &m4a;
    if (!allowed || std::find(allowed->begin(), allowed->end(), codecId) == allowed->end())
        return false;
    const AVOutputFormat *format = av_guess_format(muxer.toLatin1().constData(), nullptr, nullptr);
    return format && avformat_query_codec(format, AVCodecID(codecId), FF_COMPLIANCE_NORMAL) == 1;
}

bool holdsCover(const QString &muxer, int codecId)
{
    const bool picture = codecId == AV_CODEC_ID_MJPEG || codecId == AV_CODEC_ID_PNG;
    return picture && (muxer == u"ipod" || muxer == u"flac" || muxer == u"aiff");
}

void pump(const TranscodeRequest &request)
{
    ffmpeg::initialize();
    auto owner = std::make_unique<Job>(request);
    Job &job = *owner;
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    onCancel.emplace(request.cancel, std::function<void()>([&job] { job.requestStop(); }));
    if (request.cancel.stop_requested())
        throw Cancelled();

    // The reader.
    job.input = ffmpeg::openInput(request.source, job.stop);
    const AVFormatContext *in = job.input.get();

    // The writer and the pairs.
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, request.muxer.toLatin1().constData(), nullptr) < 0 || !raw)
        refuse(request);
    job.output.reset(raw);
    job.output->interrupt_callback = job.stop.interrupt();
    job.pairOfStream.assign(in->nb_streams, -1);
    int64_t start = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    if (const std::optional<TimeRange> &range = request.range) {
        if (!(std::isfinite(range->start) && std::isfinite(range->end) && range->start >= 0
              && range->end > range->start))
            refuse(request);
        // From the key frame before the start; the pairs leave out what comes before it.
        start += MediaMath::truncatedInt64(std::round(range->start * AV_TIME_BASE));
        if (range->start > 0 && av_seek_frame(job.input.get(), -1, start, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(job.input.get(), -1, start, 0);
    }

    // The cores the codecs may use: the job's lease of the process's budget
    // and the pair's own thread.
    ThreadBudget::Lease lease = ThreadBudget::acquire(ThreadBudget::size() - 1);
    const int cores = 1 + lease.count();

    for (const TrackPair &spec : request.pairs) {
        if (spec.stream < 0 || unsigned(spec.stream) >= in->nb_streams || job.pairOfStream[size_t(spec.stream)] >= 0)
            refuse(request);
        auto pair = std::make_unique<Pair>();
        pair->spec = spec;
        pair->in = in->streams[spec.stream];
        pair->offset = av_rescale_q(start, AVRational{1, AV_TIME_BASE}, pair->in->time_base);
        if (request.range) {
            const int64_t first = pair->in->start_time != AV_NOPTS_VALUE
                                      ? pair->in->start_time
                                      : av_rescale_q(in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time,
                                                     AVRational{1, AV_TIME_BASE}, pair->in->time_base);
            pair->rangeOrigin =
                first
                + av_rescale_q(MediaMath::truncatedInt64(std::round(request.range->start * AV_TIME_BASE)),
                               AVRational{1, AV_TIME_BASE}, pair->in->time_base);
        }
        const AVRational rate = pair->in->avg_frame_rate.num > 0 ? pair->in->avg_frame_rate : pair->in->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            pair->frameSeconds = av_q2d(av_inv_q(rate));
        pair->out = avformat_new_stream(job.output.get(), nullptr);
        if (!pair->out)
            refuse(request);
        const AVMediaType type = pair->in->codecpar->codec_type;
        switch (spec.kind) {
        case TrackPair::Kind::copy:
            setUpCopy(job, *pair);
            break;
        case TrackPair::Kind::video:
            if (type != AVMEDIA_TYPE_VIDEO)
                refuse(request);
            setUpVideo(job, *pair, cores);
            break;
        case TrackPair::Kind::audio:
            if (type != AVMEDIA_TYPE_AUDIO)
                refuse(request);
            setUpAudio(job, *pair);
            if (request.range)
                pair->sampleLimit = MediaMath::truncatedInt64(
                    std::round((request.range->end - request.range->start) * pair->encoder->sample_rate));
            break;
        }
        carryTrackTags(in, *pair, request.muxer);
        job.pairOfStream[size_t(spec.stream)] = int(job.pairs.size());
        job.addPair(std::move(pair));
    }
    if (job.pairs.empty())
        refuse(request);
    const bool movieFamily = isMovieFamily(request.muxer);
    if (movieFamily && !request.range)
        copyChapters(in, job.output.get(), start);

    for (const auto &[key, value] : request.metadata)
        av_dict_set(&job.output->metadata, key.toUtf8().constData(), value.toUtf8().constData(), 0);
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const AVIOInterruptCB interrupt = job.stop.interrupt();
    const QByteArray url = "file:" + QFile::encodeName(request.output);
    // The muxer reopens its file by name to move the index to the front.
    job.output->url = av_strdup(url.constData());
    job.output->protocol_whitelist = av_strdup("file");
    if (!job.output->url || !job.output->protocol_whitelist)
        throw std::bad_alloc();
    int code = avio_open2(&job.output->pb, url.constData(), AVIO_FLAG_WRITE, &interrupt, &options);
    av_dict_free(&options);
    if (code < 0) {
        if (request.cancel.stop_requested())
            throw Cancelled();
        if (isErrno(code))
            throw SaveError::fromErrno(-code, request.destination);
        refuse(request);
    }
    if (movieFamily) {
        QByteArray flags;
        if (!request.metadata.isEmpty() && request.keyedMetadata)
            flags += "+use_metadata_tags";
        if (request.fastStart)
            flags += "+faststart";
        if (!flags.isEmpty())
            av_dict_set(&options, "movflags", flags.constData(), 0);
    }
    // AIFF carries tags and a cover in an ID3 chunk.
    bool cover = false;
    for (unsigned i = 0; i < job.output->nb_streams; ++i)
        cover = cover || (job.output->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
    if (request.muxer == u"aiff" && (!request.metadata.isEmpty() || cover))
        av_dict_set(&options, "write_id3v2", "1", 0);
    code = avformat_write_header(job.output.get(), &options);
    av_dict_free(&options);
    if (code < 0) {
        if (request.cancel.stop_requested())
            throw Cancelled();
        if (isErrno(code))
            throw SaveError::fromErrno(-code, request.destination);
        refuse(request);
    }

    // The run: one thread per decoded pair and one for the demuxer, which
    // also muxes the copied tracks; this one reports progress and returns at
    // a cancel without waiting for either.
    {
        if (!job.startPairs())
            job.throwFailure();
        std::vector<Pair *> threaded;
        for (const auto &pair : job.pairs) {
            if (pair->spec.kind != TrackPair::Kind::copy)
                threaded.push_back(pair.get());
        }
        for (size_t i = 0; i < threaded.size(); ++i) {
            Pair *p = threaded[i];
            try {
                p->thread = std::thread([&job, p] { runPair(job, *p); });
            } catch (const std::system_error &) {
                for (size_t never = i; never < threaded.size(); ++never)
                    job.pairEnded();
                job.fail(Side::writer, std::make_exception_ptr(MediaToolError::failed(request.failure.message)));
                break;
            }
        }
        try {
            job.reader = std::thread([&job] { demux(job); });
        } catch (const std::system_error &) {
            job.pairEnded();
            job.fail(Side::writer, std::make_exception_ptr(MediaToolError::failed(request.failure.message)));
        }
        const bool reports = request.duration > 0 && request.progress;
        // The first report is made at once.
        if (reports)
            request.progress(0);
        job.awaitPairs(progressInterval, [&] {
            if (reports)
                request.progress(std::min(job.lastTime.load() / request.duration, 0.99));
            if (job.failed())
                job.requestStop();
        });
        if (request.cancel.stop_requested()) {
            // The encoders finish the frames in hand on a helper thread; the
            // caller discards the output at once. The callback may still be
            // running on the cancelling thread: it ends before the job moves.
            onCancel.reset();
            job.requestStop();
            retire(std::move(owner));
            throw Cancelled();
        }
        if (job.reader.joinable())
            job.reader.join();
        for (auto &pair : job.pairs) {
            if (pair->thread.joinable())
                pair->thread.join();
        }
    }

    if (request.cancel.stop_requested() || job.failed())
        job.throwFailure();
    code = av_write_trailer(job.output.get());
    if (request.cancel.stop_requested())
        throw Cancelled();
    if (code < 0)
        std::rethrow_exception(job.writerError(code));
    if (job.output->pb) {
        avio_flush(job.output->pb);
        if (job.output->pb->error < 0)
            std::rethrow_exception(job.writerError(job.output->pb->error));
    }
    code = avio_closep(&job.output->pb);
    if (code < 0)
        std::rethrow_exception(job.writerError(code));
}

} // namespace tovi::MediaTools
