#include "Media/MediaTools.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/SaveError.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/FFmpeg.h"
#include "Media/MediaMath.h"
#include "Media/MediaToolError.h"
#include "Media/PartialFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <cmath>
#include <limits>

namespace tovi::MediaTools {

namespace {

// What the drivers need to know of a source's streams before they pair them.
struct SourceStreams
{
    struct Stream
    {
        int index = -1;
        AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
        int codec = AV_CODEC_ID_NONE;
        int channels = 0;
        int sampleRate = 0;
        qint64 bitRate = 0;
        int profile = FF_PROFILE_UNKNOWN;
    };
    QList<Stream> video; // without attached pictures
    QList<Stream> audio;
    QList<Stream> subtitles;
    QList<Stream> covers; // attached pictures
    QList<QPair<QString, QString>> tags;
    double duration = 0;
};

SourceStreams streamsOf(const QString &path, const CancelToken &cancel)
{
    const ffmpeg::StopFlag stop(cancel);
    const ffmpeg::Input input = ffmpeg::openInput(path, stop);
    SourceStreams streams;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *s = input->streams[i];
        const AVCodecParameters *p = s->codecpar;
        SourceStreams::Stream stream{int(i),         p->codec_type, p->codec_id, p->ch_layout.nb_channels,
                                     p->sample_rate, p->bit_rate,   p->profile};
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && (s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            streams.covers.append(stream);
        else if (p->codec_type == AVMEDIA_TYPE_VIDEO)
            streams.video.append(stream);
        else if (p->codec_type == AVMEDIA_TYPE_AUDIO)
            streams.audio.append(stream);
        else if (p->codec_type == AVMEDIA_TYPE_SUBTITLE)
            streams.subtitles.append(stream);
    }
    const AVDictionaryEntry *entry = nullptr;
    while ((entry = av_dict_get(input->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        streams.tags.append({QString::fromUtf8(entry->key), QString::fromUtf8(entry->value)});
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        streams.duration = MediaMath::finiteOr(double(input->duration) / AV_TIME_BASE, 0);
    return streams;
}

std::optional<AudioBitRate::Codec> codecOf(const SourceStreams::Stream &s)
{
    switch (s.codec) {
    case AV_CODEC_ID_MP3:
        return AudioBitRate::Codec::mp3;
    case AV_CODEC_ID_OPUS:
        return AudioBitRate::Codec::opus;
    case AV_CODEC_ID_AAC:
        if (s.profile == FF_PROFILE_AAC_LD || s.profile == FF_PROFILE_AAC_ELD)
            return std::nullopt;
        return AudioBitRate::Codec::aac;
    default:
        return std::nullopt;
    }
}

double aacSampleRate(double rate)
{
    if (!(rate >= 44100))
        return 44100;
    return std::min(rate, 48000.0);
}

// AAC by the bit-rate rule for a track that does not fit the container.
AudioEncoding ruleAAC(const SourceStreams::Stream &s)
{
    const bool described = s.sampleRate > 0;
    const SourceAudio audio =
        described ? SourceAudio::describe(s.channels, double(s.bitRate), codecOf(s)) : SourceAudio{};
    AudioEncoding e;
    e.codec = AudioEncoding::Codec::aac;
    e.bitRate = AudioBitRate::target(AudioBitRate::Codec::aac, audio);
    e.channels = std::min(audio.channels, 2);
    e.sampleRate = aacSampleRate(described ? double(s.sampleRate) : 44100);
    return e;
}

// Subtitle tracks the container holds as they are.
void addSubtitles(TranscodeRequest &request, const SourceStreams &streams)
{
    for (const SourceStreams::Stream &s : streams.subtitles) {
        if (fitsContainer(request.muxer, s.codec))
            request.pairs.append(TrackPair::copy(s.index));
    }
}

// The tags of a music file (title, artist, album, track…) and its cover, for
// an audio file made from it. A video's own tags follow the movie rules.
void addMusicTags(TranscodeRequest &request, const SourceStreams &streams)
{
    if (!streams.video.isEmpty())
        return;
    static const QStringList technical{"encoder",           "major_brand",  "minor_version",
                                       "compatible_brands", "handler_name", "vendor_id"};
    QList<QPair<QString, QString>> tags;
    for (const auto &[key, value] : streams.tags) {
        if (!value.trimmed().isEmpty() && !technical.contains(key.toLower()))
            tags.append({key, value});
    }
    if (tags.isEmpty())
        return;
    request.metadata = tags;
    request.keyedMetadata = false;
    for (const SourceStreams::Stream &s : streams.covers) {
        if (holdsCover(request.muxer, s.codec)) {
            request.pairs.append(TrackPair::copy(s.index));
            break;
        }
    }
}

// Writes the request into a partial file beside the destination, then moves it
// into place and reports 1.0. Returns the published path.
QString write(TranscodeRequest request, const QString &destination, const QString &extension)
{
    PartialFile partial(destination, extension);
    request.output = partial.path();
    request.destination = partial.destination();
    pump(request);
    // A cancel that came while the file was being completed still leaves nothing.
    throwIfCancelled(request.cancel);
    partial.flush(request.cancel);
    const QString published = partial.publish();
    if (request.progress)
        request.progress(1.0);
    return published;
}

QString label(FileType type)
{
    switch (type) {
    case FileType::quickTimeMovie:
        return QStringLiteral("MOV");
    case FileType::appleM4A:
        return QStringLiteral("M4A");
    case FileType::wave:
        return QStringLiteral("WAV");
    case FileType::aiff:
        return QStringLiteral("AIFF");
    case FileType::coreAudio:
        return QStringLiteral("CAF");
    case FileType::mpeg4:
    case FileType::m4v:
        break;
    }
    return QStringLiteral("MP4");
}

EncodeFailure failureFor(FileType type)
{
    return {tr("as %1", label(type)), tr("Converting to %1 failed.", label(type))};
}

[[noreturn]] void noAudio(const QString &source)
{
    throw ConversionError::failed(tr("“%1” has no audio track.", QFileInfo(source).fileName()));
}

// Constant-quality video for exports: the source's size and orientation.
TrackPair exportedVideo(const QString &source, const SourceStreams::Stream &stream, const QString &muxerName,
                        const CancelToken &cancel, bool copies = true)
{
    if (copies && fitsContainer(muxerName, stream.codec))
        return TrackPair::copy(stream.index);
    const VideoSourceInfo info = VideoSourceInfo::loadWithFFmpeg(source, cancel);
    VideoEncoding v = videoSettings(VideoCompressionPlan(info, OutputSettings()), info);
    v.bitRate = 0;
    return TrackPair::encode(stream.index, v);
}

} // namespace

QString muxer(FileType type)
{
    switch (type) {
    case FileType::mpeg4:
    case FileType::m4v:
        return QStringLiteral("mp4");
    case FileType::quickTimeMovie:
        return QStringLiteral("mov");
    case FileType::appleM4A:
        return QStringLiteral("ipod");
    case FileType::wave:
        return QStringLiteral("wav");
    case FileType::aiff:
        return QStringLiteral("aiff");
    case FileType::coreAudio:
        return QStringLiteral("caf");
    }
    return QStringLiteral("mp4");
}

Container videoContainer(const QString &source)
{
    const QString extension = QFileInfo(source).suffix().toLower();
    if (extension == u"mp4")
        return {FileType::mpeg4, QStringLiteral("mp4")};
    if (extension == u"m4v")
        return {FileType::m4v, QStringLiteral("m4v")};
    return {FileType::quickTimeMovie, QStringLiteral("mov")};
}

std::optional<Container> audioPassthroughContainer(const QString &source)
{
    const QString extension = QFileInfo(source).suffix().toLower();
    if (extension == u"m4a")
        return Container{FileType::appleM4A, QStringLiteral("m4a")};
    if (extension == u"wav" || extension == u"wave")
        return Container{FileType::wave, QStringLiteral("wav")};
    if (extension == u"aif" || extension == u"aiff")
        return Container{FileType::aiff, extension};
    if (extension == u"caf")
        return Container{FileType::coreAudio, QStringLiteral("caf")};
    return std::nullopt;
}

VideoEncoding videoSettings(const VideoCompressionPlan &plan, const VideoSourceInfo &source)
{
    VideoEncoding v;
    v.codec = plan.codec == VideoCompressionPlan::Codec::hevc ? VideoEncoding::Codec::hevc : VideoEncoding::Codec::h264;
    v.width = MediaMath::truncatedInt(plan.encodedSize.width);
    v.height = MediaMath::truncatedInt(plan.encodedSize.height);
    v.bitRate = plan.videoBitRate;
    v.expectedFrameRate = source.frameRate > 0 && std::isfinite(source.frameRate)
                              ? std::max(1, MediaMath::truncatedInt(MediaMath::roundHalfAway(source.frameRate)))
                              : 30;
    v.keyFrameIntervalSeconds = 2;
    v.color = source.colorProperties;
    v.transform = plan.transform;
    return v;
}

TrackPair audioPair(int stream, const VideoCompressionPlan::Audio &audio)
{
    if (audio.kind == VideoCompressionPlan::Audio::Kind::passthrough)
        return TrackPair::copy(stream);
    AudioEncoding e;
    e.codec = AudioEncoding::Codec::aac;
    e.bitRate = audio.bitRate;
    e.channels = audio.channels == 1 ? 1 : 2;
    e.sampleRate = audio.sampleRate;
    return TrackPair::encode(stream, e);
}

QList<QPair<QString, QString>> mp4Metadata(const QList<QPair<QString, QString>> &sourceTags)
{
    struct Kind
    {
        const char *written;
        QStringList read; // lower case
    };
    static const Kind kinds[] = {
        {"com.apple.quicktime.creationdate", {"com.apple.quicktime.creationdate", "creation_time", "date"}},
        {"com.apple.quicktime.location.ISO6709", {"com.apple.quicktime.location.iso6709", "location", "location-eng"}},
        {"com.apple.quicktime.make", {"com.apple.quicktime.make", "make"}},
        {"com.apple.quicktime.model", {"com.apple.quicktime.model", "model"}},
        {"com.apple.quicktime.software", {"com.apple.quicktime.software", "software"}},
    };
    QList<QPair<QString, QString>> out;
    QSet<int> taken;
    for (const auto &[key, value] : sourceTags) {
        if (value.trimmed().isEmpty())
            continue;
        const QString lower = key.toLower();
        for (int k = 0; k < int(std::size(kinds)); ++k) {
            if (taken.contains(k) || !kinds[k].read.contains(lower))
                continue;
            taken.insert(k);
            out.append({QString::fromLatin1(kinds[k].written), value});
            // The movie header's own date as well.
            if (k == 0)
                out.append({QStringLiteral("creation_time"), value});
        }
    }
    return out;
}

QList<QPair<QString, QString>> fileTags(const QString &path)
{
    try {
        return streamsOf(path, {}).tags;
    } catch (const std::exception &) {
        return {};
    }
}

AudioEncoding aacSettings(int channels, double sampleRate, int kbps)
{
    const bool described = sampleRate > 0 && std::isfinite(sampleRate);
    const int count = described ? std::max(1, channels) : 2;
    AudioEncoding e;
    e.codec = AudioEncoding::Codec::aac;
    e.bitRate = qint64(count == 1 ? std::min(kbps, 256) : kbps) * 1000;
    e.channels = std::min(count, 2);
    e.sampleRate = aacSampleRate(described ? sampleRate : 44100);
    return e;
}

namespace {

// A request for an M4A of the audio in `streams` of `source`; the tracks are
// the caller's to add.
TranscodeRequest m4aRequest(const QString &source, const SourceStreams &streams, const Progress &progress,
                            const CancelToken &cancel)
{
    TranscodeRequest request;
    request.source = source;
    request.muxer = muxer(FileType::appleM4A);
    request.fastStart = true;
    request.metadata = mp4Metadata(streams.tags);
    request.duration = streams.duration;
    request.failure = failureFor(FileType::appleM4A);
    request.progress = progress;
    request.cancel = cancel;
    return request;
}

} // namespace

QString encodeAAC(const QString &source, int kbps, const QString &destination, const Progress &progress,
                  const CancelToken &cancel)
{
    const SourceStreams streams = streamsOf(source, cancel);
    if (streams.audio.isEmpty())
        noAudio(source);
    TranscodeRequest request = m4aRequest(source, streams, progress, cancel);
    for (const SourceStreams::Stream &s : streams.audio)
        request.pairs.append(TrackPair::encode(s.index, aacSettings(s.channels, s.sampleRate, kbps)));
    addMusicTags(request, streams);
    return write(request, destination, QStringLiteral("m4a"));
}

QString encode(const QString &source, const VideoSourceInfo &info, const VideoCompressionPlan &plan, FileType type,
               const QString &destination, const Progress &progress, const CancelToken &cancel)
{
    const SourceStreams streams = streamsOf(source, cancel);
    if (streams.video.isEmpty())
        throw MediaToolError::noVideo(source);
    TranscodeRequest request;
    request.source = source;
    request.muxer = muxer(type);
    request.fastStart = true;
    request.metadata = mp4Metadata(streams.tags);
    request.duration = info.duration;
    request.failure = failureFor(type);
    request.progress = progress;
    request.cancel = cancel;
    request.pairs.append(TrackPair::encode(streams.video.front().index, videoSettings(plan, info)));
    for (int i = 0; i < std::min(streams.audio.size(), plan.audio.size()); ++i)
        request.pairs.append(audioPair(streams.audio[i].index, plan.audio[i]));
    addSubtitles(request, streams);
    return write(request, destination, QFileInfo(destination).suffix());
}

qint64 sampledEstimate(const QString &source, const VideoSourceInfo &info, const VideoCompressionPlan &plan,
                       const CancelToken &cancel)
{
    const double duration = info.duration;
    if (!(duration > 0) || !std::isfinite(duration))
        return plan.estimatedBytes;
    const SourceStreams streams = streamsOf(source, cancel);
    if (streams.video.isEmpty())
        throw MediaToolError::noVideo(source);
    // One group of frames (key frames come every 2 s) at the middle of each
    // third; a clip not much longer than the stretches is encoded whole.
    constexpr double span = 2;
    constexpr int stretches = 3;
    // The share of the plan's video rate from which a clip counts as filling it
    // (bench/media-tools-bench.sh estimate: busy clips sampled 0.93 to 1.04 of
    // their real size at 0.94 to 0.98 of the rate, screen recordings 0.5 to 0.7).
    constexpr double fillsThePlan = 0.85;
    QList<TimeRange> ranges;
    if (duration <= stretches * span * 1.5) {
        ranges.append({0, duration});
    } else {
        for (int k = 0; k < stretches; ++k) {
            const double middle = (k + 0.5) * duration / stretches;
            ranges.append({middle - span / 2, middle + span / 2});
        }
    }
    double sampledSeconds = 0;
    double sampledBytes = 0;
    for (const TimeRange &range : ranges) {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tovi-estimate-XXXXXX.mp4"));
        if (!file.open())
            return plan.estimatedBytes;
        file.close();
        TranscodeRequest request;
        request.source = source;
        request.output = file.fileName();
        request.destination = file.fileName();
        request.muxer = muxer(FileType::mpeg4);
        request.range = range;
        request.duration = range.end - range.start;
        request.cancel = cancel;
        request.pairs.append(TrackPair::encode(streams.video.front().index, videoSettings(plan, info)));
        pump(request);
        throwIfCancelled(cancel);
        sampledSeconds += range.end - range.start;
        sampledBytes += double(QFileInfo(file.fileName()).size());
    }
    if (!(sampledSeconds > 0))
        return plan.estimatedBytes;
    // Stretches that fill most of the plan's rate say that the encoder will
    // meet it over the whole clip, where a short stretch is less even (its
    // rate control has little time to settle): the plan's figure stands then.
    // A clip encoded whole was measured, not sampled.
    const double planVideoBytesPerSecond = double(plan.videoBitRate) / 8;
    if (ranges.size() > 1 && sampledBytes / sampledSeconds >= fillsThePlan * planVideoBytesPerSecond)
        return plan.estimatedBytes;
    qint64 audioBits = 0;
    for (const VideoCompressionPlan::Audio &audio : plan.audio)
        audioBits = MediaMath::saturatingAdd(audioBits, std::max<qint64>(0, audio.bitRate));
    const double bytes = sampledBytes / sampledSeconds * duration + double(audioBits) / 8 * duration * 1.01;
    return std::isfinite(bytes) && bytes < 9e18 ? std::max<qint64>(0, qint64(bytes))
                                                : std::numeric_limits<qint64>::max();
}

std::optional<QString> compress(const QString &source, VideoResolution resolution, VideoQuality quality,
                                const Progress &progress, const CancelToken &cancel)
{
    const VideoSourceInfo info = VideoSourceInfo::load(source, cancel);
    const VideoCompressionPlan plan(info, resolution, quality);
    const QString destination = OutputNaming::destination(source, tr("Compressed"), QStringLiteral("mp4"));
    SaveError::checkWritable(destination);
    try {
        const SourceStreams streams = streamsOf(source, cancel);
        if (streams.video.isEmpty())
            throw MediaToolError::noVideo(source);
        PartialFile partial(destination, QStringLiteral("mp4"));
        TranscodeRequest request;
        request.source = source;
        request.output = partial.path();
        request.destination = partial.destination();
        request.muxer = muxer(FileType::mpeg4);
        request.fastStart = true;
        request.metadata = mp4Metadata(streams.tags);
        request.duration = info.duration;
        request.progress = progress;
        request.cancel = cancel;
        request.pairs.append(TrackPair::encode(streams.video.front().index, videoSettings(plan, info)));
        for (int i = 0; i < std::min(streams.audio.size(), plan.audio.size()); ++i)
            request.pairs.append(audioPair(streams.audio[i].index, plan.audio[i]));
        pump(request);
        throwIfCancelled(cancel);
        if (MediaSize::fileSize(partial.path()) >= info.fileSize)
            return std::nullopt; // the partial is discarded on the way out
        partial.flush(cancel);
        const QString published = partial.publish();
        if (progress)
            progress(1.0);
        return published;
    } catch (const MediaLibraryError &error) {
        if (!cancel.stop_requested() && MediaRead::isUnopenable(error.code()))
            throw UnreadableMediaError(source);
        throw;
    }
}

QString exportHighestQuality(const QString &source, FileType type, const QString &destination, const Progress &progress,
                             const CancelToken &cancel)
{
    const SourceStreams streams = streamsOf(source, cancel);
    TranscodeRequest request;
    request.source = source;
    request.muxer = muxer(type);
    request.fastStart = true;
    request.metadata = mp4Metadata(streams.tags);
    request.duration = streams.duration;
    request.failure = failureFor(type);
    request.progress = progress;
    request.cancel = cancel;
    if (!streams.video.isEmpty())
        request.pairs.append(exportedVideo(source, streams.video.front(), request.muxer, cancel));
    for (const SourceStreams::Stream &s : streams.audio) {
        request.pairs.append(fitsContainer(request.muxer, s.codec) ? TrackPair::copy(s.index)
                                                                   : TrackPair::encode(s.index, ruleAAC(s)));
    }
    if (request.pairs.isEmpty())
        throw MediaToolError::cannotExport(request.failure.phrase);
    addSubtitles(request, streams);
    return write(request, destination, QFileInfo(destination).suffix());
}

QString exportRangeEncoded(const QString &source, FileType type, TimeRange range, const QString &destination,
                           const Progress &progress, const CancelToken &cancel)
{
    const SourceStreams streams = streamsOf(source, cancel);
    TranscodeRequest request;
    request.source = source;
    request.muxer = muxer(type);
    request.metadata = mp4Metadata(streams.tags);
    request.range = range;
    request.duration = range.end - range.start;
    request.failure = failureFor(type);
    request.progress = progress;
    request.cancel = cancel;
    if (!streams.video.isEmpty())
        request.pairs.append(exportedVideo(source, streams.video.front(), request.muxer, cancel, false));
    for (const SourceStreams::Stream &s : streams.audio)
        request.pairs.append(TrackPair::encode(s.index, ruleAAC(s)));
    if (request.pairs.isEmpty())
        throw MediaToolError::cannotExport(request.failure.phrase);
    return write(request, destination, QFileInfo(destination).suffix());
}

QString exportM4A(const QString &source, const QString &destination, const Progress &progress,
                  const CancelToken &cancel)
{
    const SourceStreams streams = streamsOf(source, cancel);
    if (streams.audio.isEmpty())
        noAudio(source);
    TranscodeRequest request = m4aRequest(source, streams, progress, cancel);
    for (const SourceStreams::Stream &s : streams.audio) {
        request.pairs.append(fitsContainer(request.muxer, s.codec) ? TrackPair::copy(s.index)
                                                                   : TrackPair::encode(s.index, ruleAAC(s)));
    }
    addMusicTags(request, streams);
    return write(request, destination, QStringLiteral("m4a"));
}

QString exportAudio(const QString &source, AudioEncoding::Codec codec, const QString &muxerName,
                    const QString &destination, const Progress &progress, const CancelToken &cancel)
{
    const SourceStreams streams = streamsOf(source, cancel);
    if (streams.audio.isEmpty())
        noAudio(source);
    const QString name = muxerName.toUpper();
    TranscodeRequest request;
    request.source = source;
    request.muxer = muxerName;
    request.duration = streams.duration;
    request.failure = {tr("as %1", name), tr("Converting to %1 failed.", name)};
    request.progress = progress;
    request.cancel = cancel;
    AudioEncoding e;
    e.codec = codec;
    e.channels = 0;
    e.sampleRate = 0;
    request.pairs.append(TrackPair::encode(streams.audio.front().index, e));
    addMusicTags(request, streams);
    return write(request, destination, QFileInfo(destination).suffix());
}

std::optional<bool> hasAudio(const QString &source, const CancelToken &cancel)
{
    try {
        return !streamsOf(source, cancel).audio.isEmpty();
    } catch (const Cancelled &) {
        throw;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString mute(const QString &source, const Progress &progress, const CancelToken &cancel)
{
    try {
        const SourceStreams streams = streamsOf(source, cancel);
        if (streams.video.isEmpty())
            throw MediaToolError::noVideo(source);
        const Container container = videoContainer(source);
        const QString destination = OutputNaming::destination(source, tr("Muted"), container.extension);
        TranscodeRequest request;
        request.source = source;
        request.muxer = muxer(container.type);
        request.fastStart = true;
        request.duration = streams.duration;
        request.failure = failureFor(container.type);
        request.progress = progress;
        request.cancel = cancel;
        for (const SourceStreams::Stream &s : streams.video)
            request.pairs.append(exportedVideo(source, s, request.muxer, cancel));
        return write(request, destination, container.extension);
    } catch (const MediaLibraryError &error) {
        if (!cancel.stop_requested() && MediaRead::isUnopenable(error.code()))
            throw UnreadableMediaError(source);
        throw;
    }
}

} // namespace tovi::MediaTools
