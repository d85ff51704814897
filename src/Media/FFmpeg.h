#pragma once

// Small owners and helpers over the FFmpeg libraries, private to the media
// layer. FFmpeg contexts belong to one job and are used by one thread at a
// time (a decoder or encoder by its pair's thread, the muxer under its lock).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Foundation/Work.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace tovi::ffmpeg {

struct InputDeleter
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecDeleter
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDeleter
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketDeleter
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct SwsDeleter
{
    void operator()(SwsContext *c) const { sws_freeContext(c); }
};
struct SwrDeleter
{
    void operator()(SwrContext *c) const { swr_free(&c); }
};
struct FifoDeleter
{
    void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};

using Input = std::unique_ptr<AVFormatContext, InputDeleter>;
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Scaler = std::unique_ptr<SwsContext, SwsDeleter>;
using Resampler = std::unique_ptr<SwrContext, SwrDeleter>;
using AudioFifo = std::unique_ptr<AVAudioFifo, FifoDeleter>;

// Sets the library up once: opens it (throws MediaToolError when it cannot),
// and its log goes nowhere unless TOVI_FFMPEG_LOG is set (the command line's
// stderr carries only failure texts).
void initialize();

Frame makeFrame();
Packet makePacket();

// A stop request shared by a job's threads and FFmpeg's blocking I/O: set
// once by the cancel token, by a failure, or by the job itself.
class StopFlag
{
public:
    StopFlag() = default;
    explicit StopFlag(const CancelToken &cancel);
    StopFlag(const StopFlag &) = delete;
    StopFlag &operator=(const StopFlag &) = delete;

    void request() { m_stop.store(true, std::memory_order_release); }
    bool requested() const { return m_stop.load(std::memory_order_acquire); }
    // Whether the cancel token (not a failure) asked to stop.
    bool cancelled() const { return m_token.stop_requested(); }
    // For AVFormatContext::interrupt_callback and avio_open2.
    AVIOInterruptCB interrupt() const;

private:
    std::atomic<bool> m_stop{false};
    CancelToken m_token;
    std::optional<std::stop_callback<std::function<void()>>> m_callback;
};

// Opens a media file for reading and reads its stream facts. Throws Cancelled,
// or MediaLibraryError with FFmpeg's code. `maxPacketBytes` sets the packet
// size of demuxers that cut raw samples into packets, for the reads after the
// streams were probed.
Input openInput(const QString &path, const StopFlag &stop, const char *maxPacketBytes = nullptr);

// The first video stream that is not an attached picture (cover art), or -1.
int firstVideoStream(const AVFormatContext *input);

// The display matrix of a stream, if it carries one.
const int32_t *displayMatrix(const AVStream *stream);

// FFmpeg's text for an error code (for diagnostics, never shown as is).
QString errorText(int code);

} // namespace tovi::ffmpeg
