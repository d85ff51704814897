/*
 * Wraps the FFmpeg calls that need setup, cancellation or error translation. openInput() runs the
 * one-time initialize(), ties the format context to a StopFlag and hands back an owned, probed
 * input; the stream helpers then read facts from such a context. Through the interrupt callback, a
 * stop request can end a blocking read inside FFmpeg. Whenever a call fails or returns, the flag
 * is consulted before the error code, so an interrupted read counts as a cancellation.
 */
#include "Media/FFmpeg.h"

#include "Foundation/Localized.h"
#include "Media/FFmpegLoader.h"
#include "Media/MediaToolError.h"

#include <QFile>

#include <cstdarg>
#include <mutex>

namespace tovi::ffmpeg {

namespace {

// FFmpeg polls this during blocking I/O, and a nonzero answer makes the operation give up. The
// opaque pointer is the one interrupt() supplied.
int interrupted(void *opaque)
{
    return static_cast<const StopFlag *>(opaque)->requested() ? 1 : 0;
}

void silent(void *, int, const char *, va_list) {}

} // namespace

void initialize()
{
    static std::once_flag once;
    // When the lambda throws, call_once leaves the flag unset: the exception reaches the caller
    // and a later call tries again.
    std::call_once(once, [] {
        // The loader returns a complaint on failure, so a filled optional is the bad case. Loading
        // comes first because the log calls below are FFmpeg functions themselves.
        if (loadLibraries())
            throw MediaToolError::failed(tr("The media libraries (FFmpeg) couldn’t be loaded."));
        if (qEnvironmentVariableIsEmpty("TOVI_FFMPEG_LOG"))
            av_log_set_callback(&silent);
        else
            av_log_set_level(AV_LOG_VERBOSE);
    });
}

// Turns FFmpeg's null result into bad_alloc, so callers can use the frame without a check.
Frame makeFrame()
{
    Frame frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

Packet makePacket()
{
    Packet packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    return packet;
}

StopFlag::StopFlag(const CancelToken &cancel)
    : m_token(cancel)
{
    // A token that can't be stopped needs no callback. If the token was already stopped, the
    // callback runs right here in the constructor, so requested() is true from the start. The
    // lambda holds this object's address, which is why the class can't be copied.
    if (cancel.stop_possible())
        m_callback.emplace(cancel, std::function<void()>([this] { request(); }));
}

AVIOInterruptCB StopFlag::interrupt() const
{
    // The cast is there only because FFmpeg takes a non-const pointer; interrupted() just reads.
    // The flag must outlive each context that holds this callback.
    return {&interrupted, const_cast<StopFlag *>(this)};
}

Input openInput(const QString &path, const StopFlag &stop, const char *maxPacketBytes)
{
    initialize();
    if (stop.requested())
        throw Cancelled();
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        throw std::bad_alloc();
    // Set before opening, so that the open and the first reads can be interrupted too; this is why
    // the context is allocated by hand.
    raw->interrupt_callback = stop.interrupt();
    // The path is a file name, never a protocol URL ("concat:…", "http:…").
    const QByteArray url = "file:" + QFile::encodeName(path);
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // On failure avformat_open_input frees the context it was given, so the raw pointer gets an
    // owner only after success; an earlier owner would free it twice.
    int code = avformat_open_input(&raw, url.constData(), nullptr, &options);
    // FFmpeg leaves unused entries in the dictionary, so it is freed on success and failure alike.
    av_dict_free(&options);
    if (code < 0) {
        if (stop.requested())
            throw Cancelled();
        throw MediaLibraryError(code, path);
    }
    Input input(raw);
    code = avformat_find_stream_info(input.get(), nullptr);
    // Checked whatever the result, since probing that was interrupted can still return success
    // with incomplete stream facts.
    if (stop.requested())
        throw Cancelled();
    if (code < 0)
        throw MediaLibraryError(code, path);
    // Demuxers of raw samples (WAV) read this much at a time instead of 4 KB.
    // Set only now: probing the streams with such packets reads megabytes.
    if (maxPacketBytes && input->iformat->priv_class && input->priv_data)
        av_opt_set(input->priv_data, "max_size", maxPacketBytes, 0);
    return input;
}

int firstVideoStream(const AVFormatContext *input)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        // Cover art is exposed as a video stream too, so a music file with a cover would otherwise
        // look like a video.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

// The result points into the stream's own side data: it isn't to be freed and is valid only as
// long as the stream keeps that data.
const int32_t *displayMatrix(const AVStream *stream)
{
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A matrix is 3 × 3 values of 32 bits, 36 bytes; anything shorter counts as absent, so callers
    // can read all nine.
    if (!data || size < 9 * sizeof(int32_t))
        return nullptr;
    return reinterpret_cast<const int32_t *>(data);
}

QString errorText(int code)
{
    // av_strerror writes a generic text even for a code it doesn't know, so its result needs no
    // check.
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

} // namespace tovi::ffmpeg
