#include "Media/MediaLoading.h"

#include "Foundation/Localized.h"
#include "Foundation/ThreadBudget.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/FFmpeg.h"
#include "Media/MediaMath.h"
#include "Media/MediaToolError.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace tovi::MediaLoading {

namespace {

// Runs a read, reporting a file whose format cannot be read as
// UnreadableMediaError unless the caller cancelled.
template <typename F> auto mappedRead(const QString &path, const CancelToken &cancel, F body)
{
    try {
        return body();
    } catch (const MediaLibraryError &error) {
        if (!cancel.stop_requested() && MediaRead::isUnopenable(error.code()))
            throw UnreadableMediaError::of(path, error.code());
        throw;
    }
}

double fileSeconds(const AVFormatContext *input)
{
    if (input->duration == AV_NOPTS_VALUE || input->duration <= 0)
        return 0;
    const double s = double(input->duration) / AV_TIME_BASE;
    return std::isfinite(s) ? s : 0;
}

// The display orientation of a stream as a transform of its pixels (y down,
// as the track matrix is written).
QTransform orientationOf(const AVStream *stream)
{
    const int32_t *m = ffmpeg::displayMatrix(stream);
    if (!m)
        return {};
    constexpr double unit = 65536.0;
    const QTransform t(m[0] / unit, m[1] / unit, m[3] / unit, m[4] / unit, 0, 0);
    // A matrix that would flatten the picture is ignored.
    if (!std::isfinite(t.determinant()) || std::abs(t.determinant()) < 1e-6)
        return {};
    return t;
}

// Decodes video frames of one file near chosen times and makes small upright
// pictures of them. One thread at a time.
class FrameGrabber
{
public:
    FrameGrabber(const QString &path, const ffmpeg::StopFlag &stop, int threads)
        : m_stop(stop)
    {
        m_input = ffmpeg::openInput(path, stop);
        m_index = ffmpeg::firstVideoStream(m_input.get());
        if (m_index < 0)
            throw MediaToolError::noVideo(path);
        for (unsigned i = 0; i < m_input->nb_streams; ++i) {
            if (int(i) != m_index)
                m_input->streams[i]->discard = AVDISCARD_ALL;
        }
        m_stream = m_input->streams[m_index];
        const AVCodec *decoder = avcodec_find_decoder(m_stream->codecpar->codec_id);
        if (!decoder)
            throw MediaToolError::failed(tr("This file can’t be read."));
        m_codec.reset(avcodec_alloc_context3(decoder));
        if (!m_codec)
            throw std::bad_alloc();
        if (avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar) < 0)
            throw MediaToolError::failed(tr("This file can’t be read."));
        m_codec->thread_count = std::max(1, threads);
        // Small pictures: the deblocking filter and the frames nothing refers
        // to are not worth decoding on the way to the one wanted.
        m_codec->skip_loop_filter = AVDISCARD_ALL;
        m_codec->skip_frame = AVDISCARD_NONREF;
        m_codec->pkt_timebase = m_stream->time_base;
        const int code = avcodec_open2(m_codec.get(), decoder, nullptr);
        if (code < 0)
            throw MediaLibraryError(code, path);
        m_orientation = orientationOf(m_stream);
        m_frame = ffmpeg::makeFrame();
        m_packet = ffmpeg::makePacket();
    }

    // The frame shown at `target` seconds, decoded from the key frame before
    // it; that key frame itself when it lies within `tolerance` before the
    // target. The last frame when the file ends first; null when none decodes.
    const AVFrame *frameNear(double target, double tolerance)
    {
        const AVRational base = m_stream->time_base;
        const int64_t origin = m_stream->start_time == AV_NOPTS_VALUE ? 0 : m_stream->start_time;
        const auto at = [&](double seconds) {
            return origin
                   + av_rescale_q(MediaMath::truncatedInt64(std::max(0.0, seconds) * AV_TIME_BASE),
                                  AVRational{1, AV_TIME_BASE}, base);
        };
        const int64_t wanted = at(target);
        const int64_t acceptKey = at(target - tolerance);
        // Half a frame early still shows the frame at the target.
        const double frameRate = av_q2d(m_stream->avg_frame_rate);
        const int64_t acceptAny = at(target - (frameRate > 1 ? 0.5 / frameRate : 0.01));
        if (av_seek_frame(m_input.get(), m_index, wanted, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(m_input.get(), m_index, origin, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(m_codec.get());
        m_last.reset();
        bool first = true;
        bool draining = false;
        for (;;) {
            if (m_stop.requested())
                throw Cancelled();
            const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (received == 0) {
                const int64_t t = m_frame->best_effort_timestamp;
                if (t == AV_NOPTS_VALUE || t >= acceptAny || (first && t >= acceptKey))
                    return m_frame.get();
                first = false;
                m_last.reset(av_frame_clone(m_frame.get()));
                continue;
            }
            if (received != AVERROR(EAGAIN) || draining)
                break;
            const int read = av_read_frame(m_input.get(), m_packet.get());
            if (read < 0) {
                if (m_stop.requested())
                    throw Cancelled();
                avcodec_send_packet(m_codec.get(), nullptr);
                draining = true;
                continue;
            }
            if (m_packet->stream_index == m_index)
                avcodec_send_packet(m_codec.get(), m_packet.get());
            av_packet_unref(m_packet.get());
        }
        return m_last.get();
    }

    // The key frame nearest `target` seconds (by the file's index; without one,
    // the key frame before it) when it lies within `within` seconds, decoded
    // alone: nothing between key frames is decoded. Otherwise, or when no key
    // frame decodes, frameNear(target, tolerance).
    const AVFrame *keyFrameNear(double target, double within, double tolerance)
    {
        const int64_t origin = m_stream->start_time == AV_NOPTS_VALUE ? 0 : m_stream->start_time;
        const int64_t wanted = origin
                               + av_rescale_q(MediaMath::truncatedInt64(std::max(0.0, target) * AV_TIME_BASE),
                                              AVRational{1, AV_TIME_BASE}, m_stream->time_base);
        int64_t seekTo = wanted;
        const int before = av_index_search_timestamp(m_stream, wanted, AVSEEK_FLAG_BACKWARD);
        const int after = av_index_search_timestamp(m_stream, wanted, 0);
        const AVIndexEntry *early = before >= 0 ? avformat_index_get_entry(m_stream, before) : nullptr;
        const AVIndexEntry *late = after >= 0 ? avformat_index_get_entry(m_stream, after) : nullptr;
        if (early && late)
            seekTo = wanted - early->timestamp <= late->timestamp - wanted ? early->timestamp : late->timestamp;
        else if (early || late)
            seekTo = (early ? early : late)->timestamp;
        const auto far = [&](int64_t ts) {
            return std::abs(double(ts - wanted) * av_q2d(m_stream->time_base)) > within + 1e-6;
        };
        if ((early || late) && far(seekTo))
            return frameNear(target, tolerance);
        // A key frame shows no earlier than it is decoded.
        const int64_t earliest = early || late ? seekTo : std::numeric_limits<int64_t>::min();
        if (av_seek_frame(m_input.get(), m_index, seekTo, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(m_input.get(), m_index, origin, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(m_codec.get());
        const AVDiscard skipped = m_codec->skip_frame;
        m_codec->skip_frame = AVDISCARD_NONKEY;
        bool sent = false;
        for (int packets = 0; !sent && packets < 4096; ++packets) {
            if (m_stop.requested())
                throw Cancelled();
            if (av_read_frame(m_input.get(), m_packet.get()) < 0)
                break;
            if (m_packet->stream_index == m_index && (m_packet->flags & AV_PKT_FLAG_KEY)) {
                const int64_t t = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
                // The index holds decoding times and the seek may compare
                // presentation times, landing on the key frame before the one
                // chosen: that one is passed over, not taken as the end.
                if (t != AV_NOPTS_VALUE && t < earliest) {
                    av_packet_unref(m_packet.get());
                    continue;
                }
                if (t != AV_NOPTS_VALUE && far(t)) {
                    av_packet_unref(m_packet.get());
                    break;
                }
                sent = avcodec_send_packet(m_codec.get(), m_packet.get()) >= 0;
            }
            av_packet_unref(m_packet.get());
        }
        bool got = false;
        if (sent) {
            avcodec_send_packet(m_codec.get(), nullptr);
            got = avcodec_receive_frame(m_codec.get(), m_frame.get()) == 0;
        }
        m_codec->skip_frame = skipped;
        avcodec_flush_buffers(m_codec.get());
        if (got)
            return m_frame.get();
        return frameNear(target, tolerance);
    }

    // The frame as an upright picture fitting a square of `maximum` pixels
    // (never enlarged); null when it cannot be converted.
    QImage picture(const AVFrame *frame, double maximum) const
    {
        if (!frame || frame->width <= 0 || frame->height <= 0)
            return {};
        double aspect = 1;
        const AVRational sar =
            frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : m_stream->codecpar->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0)
            aspect = std::clamp(av_q2d(sar), 0.1, 10.0);
        const double width = frame->width * aspect;
        const double height = frame->height;
        const QRectF shown = m_orientation.mapRect(QRectF(0, 0, width, height));
        const double scale =
            std::min({1.0, std::max(1.0, maximum) / shown.width(), std::max(1.0, maximum) / shown.height()});
        const int w = std::max(1, int(std::lround(width * scale)));
        const int h = std::max(1, int(std::lround(height * scale)));
        ffmpeg::Scaler scaler(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                             AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr));
        if (!scaler)
            return {};
        const int space = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? int(frame->colorspace)
                          : frame->height >= 720                     ? SWS_CS_ITU709
                                                                     : SWS_CS_ITU601;
        const int *coefficients = sws_getCoefficients(space);
        const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(scaler.get(), coefficients, fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
        QImage image(w, h, QImage::Format_RGB32);
        if (image.isNull())
            return {};
        uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
            return {};
        if (!m_orientation.isIdentity())
            image = image.transformed(m_orientation, Qt::SmoothTransformation);
        return image;
    }

    double duration() const { return fileSeconds(m_input.get()); }

private:
    const ffmpeg::StopFlag &m_stop;
    ffmpeg::Input m_input;
    int m_index = -1;
    AVStream *m_stream = nullptr;
    ffmpeg::Codec m_codec;
    ffmpeg::Frame m_frame;
    ffmpeg::Frame m_last;
    ffmpeg::Packet m_packet;
    QTransform m_orientation;
};

// Interleaved 16-bit samples of a decoded audio frame, converted as the
// resampler would (floats scaled by 32768, rounded and clipped).
void toS16(const AVFrame *frame, std::vector<int16_t> &out)
{
    const int channels = frame->ch_layout.nb_channels;
    const int n = frame->nb_samples;
    out.resize(size_t(std::max(0, channels)) * size_t(std::max(0, n)));
    if (channels <= 0 || n <= 0)
        return;
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const auto sampleAt = [&](int i, int c) -> const uint8_t * {
        const int bytes = av_get_bytes_per_sample(format);
        if (planar)
            return frame->extended_data[c] + size_t(i) * size_t(bytes);
        return frame->extended_data[0] + (size_t(i) * size_t(channels) + size_t(c)) * size_t(bytes);
    };
    const auto clip = [](double v) -> int16_t {
        if (!(v == v))
            return 0;
        v = std::nearbyint(v * 32768.0);
        return int16_t(std::clamp(v, -32768.0, 32767.0));
    };
    int16_t *o = out.data();
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16:
        if (!planar) {
            std::copy_n(reinterpret_cast<const int16_t *>(frame->extended_data[0]), out.size(), o);
            return;
        }
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                *o++ = *reinterpret_cast<const int16_t *>(sampleAt(i, c));
        return;
    case AV_SAMPLE_FMT_FLT:
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                *o++ = clip(*reinterpret_cast<const float *>(sampleAt(i, c)));
        return;
    case AV_SAMPLE_FMT_DBL:
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                *o++ = clip(*reinterpret_cast<const double *>(sampleAt(i, c)));
        return;
    case AV_SAMPLE_FMT_S32:
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                *o++ = int16_t(*reinterpret_cast<const int32_t *>(sampleAt(i, c)) >> 16);
        return;
    case AV_SAMPLE_FMT_S64:
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                *o++ = int16_t(*reinterpret_cast<const int64_t *>(sampleAt(i, c)) >> 48);
        return;
    case AV_SAMPLE_FMT_U8:
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                *o++ = int16_t((int(*sampleAt(i, c)) - 0x80) << 8);
        return;
    default:
        out.clear();
        return;
    }
}

// The peaks of `n` instants of float samples (`planes`: one per channel, or
// one of interleaved channels) as toS16() and appendPeaks() give them, without
// converting each sample: the largest and the smallest value of each window are
// converted instead. False when a window would split the channels of one instant.
bool appendFloatPeaks(const float *const *planes, bool planar, int channels, int n, int window, QList<float> &peaks)
{
    if (channels <= 0 || window % channels != 0)
        return false;
    const int step = window / channels; // instants per window
    for (int from = 0; from < n; from += step) {
        const int to = std::min(n, from + step);
        float high = 0;
        float low = 0;
        for (int c = 0; c < channels; ++c) {
            const float *p = planes[planar ? c : 0];
            const int stride = planar ? 1 : channels;
            const int offset = planar ? 0 : c;
            for (int i = from; i < to; ++i) {
                const float v = p[size_t(i) * size_t(stride) + size_t(offset)];
                // NaN compares false and counts as silence, as in toS16().
                high = v > high ? v : high;
                low = v < low ? v : low;
            }
        }
        const double top = std::clamp(std::nearbyint(double(high) * 32768.0), 0.0, 32767.0);
        const double bottom = std::clamp(std::nearbyint(double(low) * 32768.0), -32768.0, 0.0);
        peaks.append(float(std::max(top, -bottom)) / 32767.0f);
    }
    return true;
}

// The same for a decoded frame; false for formats other than float.
bool appendFloatPeaks(const AVFrame *frame, int window, QList<float> &peaks)
{
    const auto format = AVSampleFormat(frame->format);
    if (format != AV_SAMPLE_FMT_FLT && format != AV_SAMPLE_FMT_FLTP)
        return false;
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || channels > AV_NUM_DATA_POINTERS)
        return false;
    const float *planes[AV_NUM_DATA_POINTERS] = {};
    for (int c = 0; c < channels; ++c)
        planes[c] = reinterpret_cast<const float *>(frame->extended_data[c]);
    return appendFloatPeaks(planes, format == AV_SAMPLE_FMT_FLTP, channels, frame->nb_samples, window, peaks);
}

// Peaks straight from the packets of a track of raw little-endian 16-bit or
// float samples, whose packets are whole instants: no decoder between.
// False for other tracks.
bool appendRawPeaks(const AVCodecParameters *track, const AVPacket *packet, int window, QList<float> &peaks)
{
    const int channels = track->ch_layout.nb_channels;
    if (channels <= 0 || !packet->data || packet->size <= 0)
        return false;
    switch (track->codec_id) {
    case AV_CODEC_ID_PCM_S16LE:
        if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN || packet->size % (2 * channels) != 0)
            return false;
        appendPeaks(reinterpret_cast<const qint16 *>(packet->data), packet->size / 2, window, peaks);
        return true;
    case AV_CODEC_ID_PCM_F32LE: {
        if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN || packet->size % (4 * channels) != 0)
            return false;
        const float *plane = reinterpret_cast<const float *>(packet->data);
        return appendFloatPeaks(&plane, false, channels, packet->size / (4 * channels), window, peaks);
    }
    default:
        return false;
    }
}

} // namespace

Basics basics(const QString &path, const CancelToken &cancel)
{
    return mappedRead(path, cancel, [&] {
        const ffmpeg::StopFlag stop(cancel);
        const ffmpeg::Input input = ffmpeg::openInput(path, stop);
        return Basics{fileSeconds(input.get()), ffmpeg::firstVideoStream(input.get()) >= 0};
    });
}

QImage poster(const QString &path, double maximumSize, const CancelToken &cancel)
{
    return mappedRead(path, cancel, [&] {
        const ffmpeg::StopFlag stop(cancel);
        // The frames up to the one wanted are decoded on several threads.
        const ThreadBudget::Lease lease = ThreadBudget::acquire(3);
        FrameGrabber grabber(path, stop, 1 + lease.count());
        const double d = grabber.duration();
        const double at = d > 2 ? 1.0 : d / 2;
        const QImage image = grabber.picture(grabber.frameNear(at, 0), maximumSize);
        if (image.isNull())
            throw MediaToolError::failed(tr("This file can’t be read."));
        return image;
    });
}

QList<QImage> thumbnails(const QString &path, int count, double duration, const CancelToken &cancel)
{
    if (count <= 0 || !std::isfinite(duration) || duration < 0)
        return {};
    // Frames are taken in parallel, each helper with a reader of its own.
    ThreadBudget::Lease lease = ThreadBudget::acquire(std::min(count, 4) - 1);
    const int workers = 1 + lease.count();
    std::vector<std::optional<QImage>> found(static_cast<size_t>(count));
    const auto work = [&](int first) {
        try {
            const ffmpeg::StopFlag stop(cancel);
            FrameGrabber grabber(path, stop, 1);
            for (int i = first; i < count; i += workers) {
                const double at = (i + 0.5) * duration / count;
                // A key frame within a slice's width of the middle stands for
                // it: decoding on from a key frame seconds away costs the strip
                // seconds (x264's default spacing is 250 frames).
                QImage image = grabber.picture(grabber.keyFrameNear(at, std::max(0.5, duration / count), 0.5), 200);
                if (!image.isNull())
                    found[size_t(i)] = std::move(image);
            }
        } catch (...) {
            // A file that cannot be read, or a cancel: the frames made stay out.
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int w = 1; w < workers; ++w)
            helpers.emplace_back(work, w);
        work(0);
    }
    throwIfCancelled(cancel);
    QList<QImage> images;
    for (auto &image : found) {
        if (image)
            images.append(std::move(*image));
    }
    return images;
}

int waveformWindow(double seconds, int bars)
{
    if (!std::isfinite(seconds))
        seconds = 0;
    const double raw = std::max(0.1, seconds) * 48000.0 / (std::max(1, bars) * 2.0);
    return std::clamp(MediaMath::truncatedInt(raw), 16, 512);
}

void appendPeaks(const qint16 *samples, qsizetype count, int window, QList<float> &peaks)
{
    window = std::max(1, window);
    constexpr int lanes = 32;
    for (qsizetype from = 0; from < count; from += window) {
        const qsizetype to = std::min(count, from + window);
        // The largest and the smallest sample, lane by lane in fixed blocks
        // that the compiler turns into vector instructions.
        qint16 high[lanes] = {};
        qint16 low[lanes] = {};
        qsizetype i = from;
        for (; i + lanes <= to; i += lanes) {
            for (int k = 0; k < lanes; ++k) {
                const qint16 v = samples[i + k];
                high[k] = v > high[k] ? v : high[k];
                low[k] = v < low[k] ? v : low[k];
            }
        }
        int largest = 0;
        for (; i < to; ++i)
            largest = std::max(largest, std::abs(int(samples[i])));
        for (int k = 0; k < lanes; ++k)
            largest = std::max({largest, int(high[k]), -int(low[k])});
        peaks.append(float(largest) / 32767.0f);
    }
}

QList<float> pooledBars(const QList<float> &peaks, int bars)
{
    if (peaks.isEmpty() || bars <= 0)
        return {};
    const double ratio = double(peaks.size()) / double(bars);
    if (ratio < 1)
        return peaks;
    QList<float> out;
    out.reserve(bars);
    for (int i = 0; i < bars; ++i) {
        const qsizetype lo = qsizetype(std::trunc(i * ratio));
        const qsizetype hi = std::min(peaks.size(), std::max(lo + 1, qsizetype(std::trunc((i + 1) * ratio))));
        float bar = 0;
        for (qsizetype k = lo; k < hi; ++k)
            bar = std::max(bar, peaks[k]);
        out.append(bar);
    }
    return out;
}

QList<float> waveform(const QString &path, int bars, const CancelToken &cancel)
{
    bars = std::max(1, bars);
    QList<float> peaks;
    try {
        const ffmpeg::StopFlag stop(cancel);
        // Large reads of raw samples: the packets' overhead, not the samples,
        // took most of a WAV's time at 4 KB a packet.
        const ffmpeg::Input input = ffmpeg::openInput(path, stop, "262144");
        int index = -1;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (index < 0 && input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                index = int(i);
            else
                input->streams[i]->discard = AVDISCARD_ALL;
        }
        if (index < 0)
            return {};
        const AVStream *stream = input->streams[index];
        const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder)
            return {};
        const ffmpeg::Codec codec(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
            return {};
        codec->pkt_timebase = stream->time_base;
        if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
            return {};
        const int window = waveformWindow(fileSeconds(input.get()), bars);
        const ffmpeg::Packet packet = ffmpeg::makePacket();
        const ffmpeg::Frame frame = ffmpeg::makeFrame();
        std::vector<int16_t> samples;
        bool draining = false;
        for (;;) {
            if (stop.requested())
                throw Cancelled();
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) {
                if (frame->format == AV_SAMPLE_FMT_S16) {
                    // Already interleaved 16-bit samples.
                    appendPeaks(reinterpret_cast<const qint16 *>(frame->extended_data[0]),
                                qsizetype(frame->nb_samples) * frame->ch_layout.nb_channels, window, peaks);
                } else if (!appendFloatPeaks(frame.get(), window, peaks)) {
                    toS16(frame.get(), samples);
                    appendPeaks(samples.data(), qsizetype(samples.size()), window, peaks);
                }
                av_frame_unref(frame.get());
                continue;
            }
            if (received != AVERROR(EAGAIN) || draining)
                break;
            if (av_read_frame(input.get(), packet.get()) < 0) {
                if (stop.requested())
                    throw Cancelled();
                avcodec_send_packet(codec.get(), nullptr);
                draining = true;
                continue;
            }
            // Raw samples are measured in the packet; anything else is decoded.
            // A damaged packet is skipped; the rest of the file still counts.
            if (packet->stream_index == index && !appendRawPeaks(stream->codecpar, packet.get(), window, peaks))
                avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
    } catch (const Cancelled &) {
        throw;
    } catch (const std::exception &) {
        return {};
    }
    return pooledBars(peaks, bars);
}

} // namespace tovi::MediaLoading
