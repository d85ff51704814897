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

#include <algorithm>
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
    request.metadata = musicTags(streams.tags);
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

// Constant-quality video for exports: the track's own size and orientation.
TrackPair exportedVideo(const QString &source, const SourceStreams::Stream &stream, const QString &muxerName,
                        const CancelToken &cancel, bool copies = true)
{
    if (copies && fitsContainer(muxerName, stream.codec))
        return TrackPair::copy(stream.index);
    const VideoSourceInfo info = VideoSourceInfo::loadTrack(source, stream.index, cancel);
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

QList<QPair<QString, QString>> musicTags(const QList<QPair<QString, QString>> &sourceTags)
{
    static const QStringList technical{"encoder",           "major_brand",  "minor_version",
                                       "compatible_brands", "handler_name", "vendor_id"};
    QList<QPair<QString, QString>> tags;
    for (const auto &[key, value] : sourceTags) {
        if (!value.trimmed().isEmpty() && !technical.contains(key.toLower()))
            tags.append({key, value});
    }
    return tags;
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

namespace {

// The packet bytes of an encoded stretch (its file's first stream): in all,
// and of the packets presented from `from` seconds on, with those of their
// key frames.
struct StretchBytes
{
    double all = 0;
    double late = 0;
    double lateKeys = 0;
};

StretchBytes stretchBytes(const QString &path, double from)
{
    StretchBytes out;
    AVFormatContext *raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&raw, name.constData(), nullptr, nullptr) < 0)
        return out;
    const ffmpeg::Input input(raw);
    if (raw->nb_streams < 1)
        return out;
    const AVRational base = raw->streams[0]->time_base;
    const ffmpeg::Packet packet = ffmpeg::makePacket();
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == 0) {
            out.all += packet->size;
            if (packet->pts != AV_NOPTS_VALUE && double(packet->pts) * av_q2d(base) >= from - 1e-3) {
                out.late += packet->size;
                if (packet->flags & AV_PKT_FLAG_KEY)
                    out.lateKeys += packet->size;
            }
        }
        av_packet_unref(packet.get());
    }
    return out;
}

} // namespace

// x264's rate control begins every encode from one guess of a frame's cost,
// sized by the frame's area and not by the picture, which weighs as much as
// many frames of a simple picture: from there its quantizer falls by about 6
// each time the encoded time doubles (the slice headers of the typing clip of
// bench/media-tools-bench.sh estimate, compressed: key frames at quantizer 51,
// 40, 33, 29, 27 at 0, 2, 4, 6, 8 s, then 27). A short encode of a simple picture is therefore all start: coarse
// frames whose flaws the next ones repair, which costs more than the picture
// needs later (a flat picture with a moving box: 1.9 times its real size from
// 2 s stretches), or far fewer bits than the rate control spends once its
// quantizer is down (a desktop with text: 0.54). The clip's own start goes
// through the same, so each stretch is two groups encoded from a fresh start:
// they stand for the clip's first two groups. After them the clip goes on at
// the second group's rate when most of that group is in the changes between
// frames (a still, simple picture: the rate settles there), and climbs to the
// plan's rate when most of it is in the key frame (a detailed picture takes
// what the falling quantizer offers: over 30 s the desktop ends at 0.94 of the
// plan's rate, with the later groups above it).
qint64 sampledEstimate(const QString &source, const VideoSourceInfo &info, const VideoCompressionPlan &plan,
                       const CancelToken &cancel)
{
    const double duration = info.duration;
    if (!(duration > 0) || !std::isfinite(duration))
        return plan.estimatedBytes;
    const SourceStreams streams = streamsOf(source, cancel);
    if (streams.video.isEmpty())
        throw MediaToolError::noVideo(source);
    // Key frames come every 2 s: a group is one span.
    constexpr double span = 2;
    constexpr int stretches = 3;
    // The share of the plan's video rate from which a clip counts as filling it
    // (bench/media-tools-bench.sh estimate: busy clips' second groups at 0.98
    // to 0.99 of the rate, their files at 0.99 to 1.0 of the plan's figure).
    constexpr double fillsThePlan = 0.85;
    // The key frames' share of the second groups from which the rate climbs
    // (none below the first, all the way from the second; measured: simple
    // still pictures 0.15 to 0.28, desktops, documents and slides 0.80 to 0.94).
    constexpr double climbFrom = 0.4;
    constexpr double climbFully = 0.7;
    // A clip not longer than the stretches together is encoded whole.
    const bool whole = duration <= stretches * 2 * span;
    QList<double> cuts; // where each stretch's second group begins
    if (whole) {
        cuts.append(0);
    } else {
        for (int k = 0; k < stretches; ++k)
            cuts.append(std::clamp((k + 0.5) * duration / stretches - span / 2, span, duration - span));
    }
    double firstGroups = 0;
    double secondGroups = 0;
    double secondKeys = 0;
    double container = 0; // the files' bytes beyond their packets
    double encoded = 0;   // seconds
    // Encodes a range of the video from a fresh start; its bytes counted from
    // `late` seconds on are those of a second group.
    const auto encode = [&](TimeRange range, double late) -> std::optional<StretchBytes> {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tovi-estimate-XXXXXX.mp4"));
        if (!file.open())
            return std::nullopt;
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
        const StretchBytes bytes = stretchBytes(file.fileName(), late);
        container += std::max(0.0, double(QFileInfo(file.fileName()).size()) - bytes.all);
        encoded += range.end - range.start;
        return bytes;
    };
    const double planRate = double(plan.videoBitRate) / 8;
    const auto fills = [&](double groupBytes) { return groupBytes / span >= fillsThePlan * planRate; };
    // Whether both groups of every stretch so far filled the plan's rate: a
    // busy picture's fresh group costs what its later ones do, so one group
    // then stands for both.
    bool busy = false;
    for (int k = 0; k < cuts.size(); ++k) {
        const double cut = cuts[k];
        if (busy) {
            const std::optional<StretchBytes> group = encode({cut, cut + span}, 0);
            if (!group)
                return plan.estimatedBytes;
            if (fills(group->all)) {
                firstGroups += group->all;
                secondGroups += group->all;
                secondKeys += group->lateKeys;
                continue;
            }
            busy = false;
        }
        const std::optional<StretchBytes> bytes =
            encode(whole ? TimeRange{0, duration} : TimeRange{cut - span, cut + span}, whole ? 0 : span);
        if (!bytes)
            return plan.estimatedBytes;
        firstGroups += bytes->all - bytes->late;
        secondGroups += bytes->late;
        secondKeys += bytes->lateKeys;
        busy = k == 0 && !whole && fills(bytes->all - bytes->late) && fills(bytes->late);
    }
    if (!(encoded > 0))
        return plan.estimatedBytes;
    double video = firstGroups + secondGroups + container; // a clip encoded whole was measured
    if (!whole) {
        const double secondRate = secondGroups / stretches / span;
        if (secondRate >= fillsThePlan * planRate)
            return plan.estimatedBytes;
        const double keyShare = secondGroups > 0 ? secondKeys / secondGroups : 0;
        const double climb = std::clamp((keyShare - climbFrom) / (climbFully - climbFrom), 0.0, 1.0);
        const double laterRate = secondRate + std::max(0.0, planRate - secondRate) * climb;
        video = (firstGroups + secondGroups) / stretches + laterRate * std::max(0.0, duration - 2 * span)
                + container / encoded * duration;
    }
    qint64 audioBits = 0;
    for (const VideoCompressionPlan::Audio &audio : plan.audio)
        audioBits = MediaMath::saturatingAdd(audioBits, std::max<qint64>(0, audio.bitRate));
    const double bytes = video + double(audioBits) / 8 * duration * 1.01;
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
            throw UnreadableMediaError::of(source, error.code());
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
            throw UnreadableMediaError::of(source, error.code());
        throw;
    }
}

} // namespace tovi::MediaTools
