/*
 * Opens a media file with FFmpeg and condenses its streams into one VideoSourceInfo. The loaders
 * are layers: load turns format errors into UnreadableMediaError around loadWithFFmpeg, which
 * calls loadTrack with -1 for the first video track. loadTrack does the reading, and the small
 * helpers above it turn FFmpeg's markers for missing values into 0 or an empty optional. Later
 * steps rely on that: a 0 is the signal to try the next source for a duration or frame rate.
 */
#include "Media/VideoSourceInfo.h"

#include "Foundation/UnreadableMediaError.h"
#include "Media/FFmpeg.h"
#include "Media/MediaToolError.h"

#include <QFileInfo>

#include <cmath>

namespace tovi {

namespace {

// Multiplies a count of ticks by its time base: 180180 at 1/90000 gives 2.002. Missing, negative
// and non-finite values give 0, so a caller needs one test.
double seconds(int64_t value, AVRational base)
{
    if (value == AV_NOPTS_VALUE || base.den == 0)
        return 0;
    const double s = double(value) * av_q2d(base);
    return std::isfinite(s) && s > 0 ? s : 0;
}

// Rejects 0/0 and the like before dividing; 30000/1001 gives about 29.97.
double rate(AVRational r)
{
    if (r.num <= 0 || r.den <= 0)
        return 0;
    return av_q2d(r);
}

std::optional<AudioBitRate::Codec> audioCodec(const AVCodecParameters *p)
{
    switch (p->codec_id) {
    case AV_CODEC_ID_MP3:
        return AudioBitRate::Codec::mp3;
    case AV_CODEC_ID_OPUS:
        return AudioBitRate::Codec::opus;
    case AV_CODEC_ID_AAC:
        // AAC-LC and HE-AAC (v1 and v2); the low-delay variants are other codecs to a player.
        if (p->profile == FF_PROFILE_AAC_LD || p->profile == FF_PROFILE_AAC_ELD)
            return std::nullopt;
        return AudioBitRate::Codec::aac;
    default:
        return std::nullopt;
    }
}

std::optional<ColorProperties> colorPropertiesOf(const AVCodecParameters *p)
{
    // FFmpeg has names for unspecified and reserved values too, so testing the names for null
    // would not be enough.
    const bool known = p->color_primaries != AVCOL_PRI_RESERVED0 && p->color_primaries != AVCOL_PRI_UNSPECIFIED
                       && p->color_primaries != AVCOL_PRI_RESERVED && p->color_trc != AVCOL_TRC_RESERVED0
                       && p->color_trc != AVCOL_TRC_UNSPECIFIED && p->color_trc != AVCOL_TRC_RESERVED
                       && p->color_space != AVCOL_SPC_UNSPECIFIED && p->color_space != AVCOL_SPC_RESERVED;
    const char *primaries = av_color_primaries_name(p->color_primaries);
    const char *transfer = av_color_transfer_name(p->color_trc);
    const char *matrix = av_color_space_name(p->color_space);
    if (!known || !primaries || !transfer || !matrix)
        return std::nullopt;
    return ColorProperties{QString::fromLatin1(primaries), QString::fromLatin1(transfer), QString::fromLatin1(matrix)};
}

AffineTransform transformOf(const AVStream *stream)
{
    const int32_t *m = ffmpeg::displayMatrix(stream);
    if (!m)
        return {};
    // The track matrix: a b u / c d v / tx ty w, 16.16 fixed point but for u, v, w.
    constexpr double unit = 65536.0;
    // Picks a, b, c, d, tx, ty and skips u, v, w at indexes 2, 5 and 8; a stored 65536 becomes
    // 1.0.
    return {m[0] / unit, m[1] / unit, m[3] / unit, m[4] / unit, m[6] / unit, m[7] / unit};
}

} // namespace

qint64 MediaSize::fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? std::max<qint64>(0, info.size()) : 0;
}

VideoSourceInfo VideoSourceInfo::loadWithFFmpeg(const QString &path, const CancelToken &cancel)
{
    return loadTrack(path, -1, cancel);
}

VideoSourceInfo VideoSourceInfo::loadTrack(const QString &path, int stream, const CancelToken &cancel)
{
    const ffmpeg::StopFlag stop(cancel);
    const ffmpeg::Input input = ffmpeg::openInput(path, stop);
    int videoIndex = ffmpeg::firstVideoStream(input.get());
    if (stream >= 0) {
        // A requested index that is out of range or not video ends as -1, so it throws instead of
        // falling back to the first video track.
        const bool isVideo =
            unsigned(stream) < input->nb_streams && input->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        videoIndex = isVideo ? stream : -1;
    }
    if (videoIndex < 0)
        throw MediaToolError::noVideo(path);
    const AVStream *video = input->streams[videoIndex];
    const AVCodecParameters *p = video->codecpar;

    VideoSourceInfo info;
    info.naturalSize = {double(std::max(0, p->width)), double(std::max(0, p->height))};
    info.preferredTransform = transformOf(video);
    info.frameRate = rate(video->avg_frame_rate);
    if (info.frameRate <= 0)
        info.frameRate = rate(video->r_frame_rate);
    if (!std::isfinite(info.frameRate) || info.frameRate > 1000)
        info.frameRate = 0;
    info.isHEVC = p->codec_id == AV_CODEC_ID_HEVC && p->codec_tag == MKTAG('h', 'v', 'c', '1');
    info.isHDR = p->color_trc == AVCOL_TRC_SMPTE2084 || p->color_trc == AVCOL_TRC_ARIB_STD_B67;
    info.colorProperties = colorPropertiesOf(p);

    // The container counts in AV_TIME_BASE units, a million to the second: 12500000 is 12.5.
    info.duration = seconds(input->duration, AVRational{1, AV_TIME_BASE});
    if (info.duration <= 0)
        info.duration = seconds(video->duration, video->time_base);
    info.fileSize = MediaSize::fileSize(path);

    qint64 knownAudio = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters *a = input->streams[i]->codecpar;
        if (a->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        AudioTrack track;
        // Without a sample rate the track keeps its defaults but is still appended, so list
        // positions match the file's audio order.
        if (a->sample_rate > 0) {
            track.audio = SourceAudio::describe(a->ch_layout.nb_channels, double(a->bit_rate), audioCodec(a));
            track.sampleRate = a->sample_rate;
        }
        // A track with no stated rate adds nothing, so its share stays in the video figure derived
        // below: 5000000 in all less a known 128000 gives 4872000.
        knownAudio += track.audio.bitRate.value_or(0);
        info.audioTracks.append(track);
    }

    if (p->bit_rate > 0) {
        info.bitRate = p->bit_rate;
    } else if (input->bit_rate > 0 && input->bit_rate > knownAudio) {
        // Containers that state no per-track rate (Matroska, WebM): what the
        // whole file spends beyond the audio that states its rate.
        info.bitRate = input->bit_rate - knownAudio;
    }
    return info;
}

VideoSourceInfo VideoSourceInfo::load(const QString &path, const CancelToken &cancel)
{
    try {
        return loadWithFFmpeg(path, cancel);
    } catch (const MediaLibraryError &error) {
        // After a cancel the original error goes on, so that an interrupted read is not reported
        // as a bad format.
        if (!cancel.stop_requested() && MediaRead::isUnopenable(error.code()))
            throw UnreadableMediaError::of(path, error.code());
        throw;
    }
}

} // namespace tovi
