#include "Media/TrimExport.h"

#include "Foundation/Localized.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/SaveError.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/AudioBitRate.h"
#include "Media/FFmpeg.h"
#include "Media/MediaMath.h"
#include "Media/MediaToolError.h"
#include "Media/PartialFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovi::MediaTools {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto reportInterval = std::chrono::milliseconds(100);

QString labelOf(const Container &container)
{
    return container.extension.toUpper();
}

bool isPCM(int codec)
{
    switch (codec) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S8:
        return true;
    default:
        return false;
    }
}

// Whether the muxer takes a copy of the codec: what its players open, and for
// QuickTime movies also what the muxer itself writes (H.263 and AMR of 3GP).
bool copyFits(const QString &muxerName, int codec)
{
    if (fitsContainer(muxerName, codec))
        return true;
    if (muxerName == u"mov" || muxerName == u"wav" || muxerName == u"aiff" || muxerName == u"caf") {
        const AVOutputFormat *format = av_guess_format(muxerName.toLatin1().constData(), nullptr, nullptr);
        return format && avformat_query_codec(format, AVCodecID(codec), FF_COMPLIANCE_NORMAL) == 1;
    }
    return false;
}

struct Streams
{
    QList<int> video; // without cover art
    QList<int> audio;
};

Streams streamsOf(const AVFormatContext *input)
{
    Streams s;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            s.video.append(int(i));
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            s.audio.append(int(i));
    }
    return s;
}

TrimPlan planFor(const QString &source, const AVFormatContext *input)
{
    const Streams s = streamsOf(input);
    if (!s.video.isEmpty()) {
        const Container container = videoContainer(source);
        return {container, TrimMethod::copyWithEditList};
    }
    const Container m4a{FileType::appleM4A, QStringLiteral("m4a")};
    if (s.audio.isEmpty())
        return {m4a, TrimMethod::encodeM4A};
    const int codec = input->streams[s.audio.front()]->codecpar->codec_id;
    if (const std::optional<Container> pass = audioPassthroughContainer(source)) {
        const QString name = muxer(pass->type);
        // A copy ends with the whole packet that holds the cut (4096 samples
        // of ALAC), which players that ignore the edit's end play on.
        if (pass->type == FileType::appleM4A && codec == AV_CODEC_ID_ALAC
            && input->streams[s.audio.front()]->codecpar->bits_per_raw_sample <= 24)
            return {*pass, TrimMethod::encodeLossless};
        if (pass->type == FileType::appleM4A && copyFits(name, codec))
            return {*pass, TrimMethod::copyWithEditList};
        if (pass->type != FileType::appleM4A && isPCM(codec) && copyFits(name, codec))
            return {*pass, TrimMethod::copySamples};
        if (pass->type == FileType::coreAudio && copyFits(name, codec))
            return {*pass, TrimMethod::copyPackets};
    }
    // AAC from any file keeps its samples in M4A: the same container a
    // re-encode would give, without a second generation.
    if (codec == AV_CODEC_ID_AAC)
        return {m4a, TrimMethod::copyWithEditList};
    return {m4a, TrimMethod::encodeM4A};
}

int64_t toStream(double seconds, const AVStream *stream)
{
    const int64_t origin = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const int64_t micro = MediaMath::truncatedInt64(std::round(seconds * AV_TIME_BASE));
    return origin
           + av_rescale_q_rnd(micro, AVRational{1, AV_TIME_BASE}, stream->time_base,
                              AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

double toSeconds(int64_t ts, const AVStream *stream)
{
    const int64_t origin = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    return double(ts - origin) * av_q2d(stream->time_base);
}

bool isErrno(int code)
{
    return code < 0 && code > -4096 && code != AVERROR_EOF;
}

// A copy that cannot give the range as asked: the kept part is re-encoded instead.
struct CopyImpossible
{
};

// Whether every track of `input` that a copy keeps can go into the muxer as it is.
bool copiesWhole(const AVFormatContext *input, const QString &muxerName)
{
    const Streams s = streamsOf(input);
    for (const QList<int> &kind : {s.video.mid(0, 1), s.audio}) {
        for (const int i : kind) {
            if (!copyFits(muxerName, input->streams[i]->codecpar->codec_id))
                return false;
        }
    }
    return true;
}

// The file ended at `reached` seconds, before the range's end that its header
// promised: a file cut short, whose copy would be short too.
void checkEnded(const AVFormatContext *input, double reached, double end)
{
    const double promised =
        input->duration == AV_NOPTS_VALUE || input->duration <= 0 ? 0 : double(input->duration) / AV_TIME_BASE;
    if (std::isfinite(promised) && reached < std::min(end, promised) - 1.0)
        throw MediaLibraryError(AVERROR_INVALIDDATA, QString());
}

// The length of one frame of a video stream; 0 when its rate is unknown.
double frameSeconds(const AVStream *stream)
{
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0;
}

// Moves the reader to the key frame at or before `seconds` from the file's start.
void seekBefore(const AVFormatContext *input, double seconds)
{
    const int64_t origin = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    const int64_t target = origin + MediaMath::truncatedInt64(std::round(seconds * AV_TIME_BASE));
    av_seek_frame(const_cast<AVFormatContext *>(input), -1, target, AVSEEK_FLAG_BACKWARD);
}

// The next packet; false at the end of the file. Throws Cancelled or the
// reader's error; a packet cut short by the file's end is damage.
bool readPacket(const AVFormatContext *input, AVPacket *packet, const ffmpeg::StopFlag &stop)
{
    for (;;) {
        if (stop.requested())
            throw Cancelled();
        const int code = av_read_frame(const_cast<AVFormatContext *>(input), packet);
        if (code == AVERROR_EOF)
            return false;
        if (code >= 0 && (packet->flags & AV_PKT_FLAG_CORRUPT))
            throw MediaLibraryError(AVERROR_INVALIDDATA, QString());
        if (code >= 0)
            return true;
        if (stop.requested())
            throw Cancelled();
        if (code != AVERROR(EAGAIN))
            throw MediaLibraryError(code, QString());
    }
}

// The writer of one trim: the muxer on the partial file and what the loop
// needs to report failures by their kind.
class Writer
{
public:
    Writer(const QString &muxerName, const QString &path, const QString &destination, const ffmpeg::StopFlag &stop,
           const CancelToken &cancel, QString phrase)
        : m_destination(destination)
        , m_cancel(cancel)
        , m_phrase(std::move(phrase))
    {
        AVFormatContext *raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, muxerName.toLatin1().constData(), nullptr) < 0 || !raw)
            refuse();
        m_output.reset(raw);
        m_output->interrupt_callback = stop.interrupt();
        m_path = "file:" + QFile::encodeName(path);
    }
    ~Writer()
    {
        if (m_output && m_output->pb)
            avio_closep(&m_output->pb);
    }

    AVFormatContext *get() const { return m_output.get(); }

    AVStream *addStream()
    {
        AVStream *out = avformat_new_stream(m_output.get(), nullptr);
        if (!out)
            throw std::bad_alloc();
        return out;
    }

    // The tags of a music file and its cover, when the container holds them,
    // for the trim of it; a video's own tags are not carried. Before open().
    void carryMusicTags(const AVFormatContext *input, const QString &muxerName)
    {
        if (!streamsOf(input).video.isEmpty())
            return;
        QList<QPair<QString, QString>> tags;
        const AVDictionaryEntry *entry = nullptr;
        while ((entry = av_dict_get(input->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
            tags.append({QString::fromUtf8(entry->key), QString::fromUtf8(entry->value)});
        for (const auto &[key, value] : musicTags(tags))
            av_dict_set(&m_output->metadata, key.toUtf8().constData(), value.toUtf8().constData(), 0);
        m_music = true;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream *in = input->streams[i];
            if ((in->disposition & AV_DISPOSITION_ATTACHED_PIC) && in->attached_pic.size > 0
                && holdsCover(muxerName, in->codecpar->codec_id)) {
                m_coverSource = in;
                break;
            }
        }
    }

    void open() { check(tryOpen()); }

    // Opens the file (throwing as write() does) and writes the header; the
    // muxer's refusal of a stream comes back as its code.
    int tryOpen()
    {
        AVDictionary *options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const AVIOInterruptCB interrupt = m_output->interrupt_callback;
        int code = avio_open2(&m_output->pb, m_path.constData(), AVIO_FLAG_WRITE, &interrupt, &options);
        av_dict_free(&options);
        check(code);
        AVStream *cover = nullptr;
        if (m_coverSource) {
            cover = addStream();
            if (avcodec_parameters_copy(cover->codecpar, m_coverSource->codecpar) < 0)
                refuse();
            cover->codecpar->codec_tag = 0;
            cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
            cover->time_base = m_coverSource->time_base;
        }
        // Music tags go where players of music read them (the cover among
        // them); other files keep their tags under their own names.
        if (!m_music)
            av_dict_set(&options, "movflags", "+use_metadata_tags", 0);
        if (m_music && QLatin1String(m_output->oformat->name) == QLatin1String("aiff")
            && (av_dict_get(m_output->metadata, "", nullptr, AV_DICT_IGNORE_SUFFIX) || cover))
            av_dict_set(&options, "write_id3v2", "1", 0);
        code = avformat_write_header(m_output.get(), &options);
        av_dict_free(&options);
        if (code < 0 && m_cancel.stop_requested())
            throw Cancelled();
        if (code >= 0 && cover) {
            ffmpeg::Packet picture(av_packet_clone(&m_coverSource->attached_pic));
            if (!picture)
                throw std::bad_alloc();
            picture->stream_index = cover->index;
            picture->pts = picture->dts = 0;
            picture->pos = -1;
            write(picture.get());
        }
        return code;
    }

    void write(AVPacket *packet) { check(av_interleaved_write_frame(m_output.get(), packet)); }

    void finish()
    {
        check(av_write_trailer(m_output.get()));
        avio_flush(m_output->pb);
        check(m_output->pb->error);
        check(avio_closep(&m_output->pb));
    }

    [[noreturn]] void refuse() const { throw MediaToolError::cannotExport(m_phrase); }

private:
    void check(int code) const
    {
        if (code >= 0)
            return;
        if (m_cancel.stop_requested())
            throw Cancelled();
        if (isErrno(code))
            throw SaveError::fromErrno(-code, m_destination);
        throw MediaToolError::failed(tr("Export failed."));
    }

    struct OutputDeleter
    {
        void operator()(AVFormatContext *c) const { avformat_free_context(c); }
    };
    std::unique_ptr<AVFormatContext, OutputDeleter> m_output;
    bool m_music = false;
    const AVStream *m_coverSource = nullptr;
    QByteArray m_path;
    QString m_destination;
    CancelToken m_cancel;
    QString m_phrase;
};

void copyStreamFacts(const AVStream *in, AVStream *out, const Writer &writer)
{
    if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
        writer.refuse();
    out->codecpar->codec_tag = 0;
    if (in->codecpar->codec_id == AV_CODEC_ID_HEVC)
        out->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
    out->disposition = in->disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED);
    av_dict_copy(&out->metadata, in->metadata, 0);
    if (const int32_t *matrix = ffmpeg::displayMatrix(in)) {
        uint8_t *side = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
        if (side)
            memcpy(side, matrix, 9 * sizeof(int32_t));
    }
}

// Reports the fraction of the range passed, at most every 0.1 s, never 1.0.
class Reporter
{
public:
    Reporter(const Progress &progress, double start, double end)
        : m_progress(progress)
        , m_start(start)
        , m_length(std::max(1e-6, end - start))
    {
        if (m_progress)
            m_progress(0);
    }
    void at(double seconds)
    {
        if (!m_progress)
            return;
        const Clock::time_point now = Clock::now();
        if (now - m_last < reportInterval)
            return;
        m_last = now;
        m_progress(std::clamp((seconds - m_start) / m_length, 0.0, 0.99));
    }

private:
    const Progress &m_progress;
    double m_start;
    double m_length;
    Clock::time_point m_last = Clock::now();
};

// Every kept stream copied from the key frame before `start`, time stamps
// moved so that `start` is zero: the movie muxer writes the part before it
// as an edit that players skip. Packets are copied up to `end` (video: all
// that decode before it, so the last frames keep their references).
void copyWithEditList(const AVFormatContext *input, Writer &writer, const QString &muxerName, double start, double end,
                      const ffmpeg::StopFlag &stop, Reporter &reporter)
{
    const Streams s = streamsOf(input);
    struct Kept
    {
        const AVStream *in = nullptr;
        AVStream *out = nullptr;
        bool video = false;
        int64_t start = 0;
        int64_t end = 0;
        bool started = false;
        bool done = false;
        int64_t lastDts = AV_NOPTS_VALUE;
        double reached = 0;     // the latest time read, in seconds
        ffmpeg::Packet preroll; // the audio packet before the one holding the cut
    };
    std::vector<Kept> kept;
    std::vector<int> keptOf(input->nb_streams, -1);
    const auto keep = [&](int index, bool video) {
        const AVStream *in = input->streams[index];
        if (!copyFits(muxerName, in->codecpar->codec_id))
            return false;
        Kept k;
        k.in = in;
        k.out = writer.addStream();
        copyStreamFacts(in, k.out, writer);
        k.video = video;
        k.start = toStream(start, in);
        k.end = toStream(end, in);
        keptOf[size_t(index)] = int(kept.size());
        kept.push_back(std::move(k));
        return true;
    };
    if (!s.video.isEmpty()) {
        if (!keep(s.video.front(), true))
            writer.refuse();
    }
    for (const int a : s.audio)
        keep(a, false);
    if (kept.empty())
        writer.refuse();
    // A muxer that takes the codec by its tag but not in this kind of file
    // (VP9 in a movie) refuses it here.
    if (writer.tryOpen() < 0)
        throw CopyImpossible();
    for (Kept &k : kept)
        k.out->time_base = k.out->time_base; // fixed by the muxer in open()

    // To the key frame before the cut (for audio alone, a little before it, so
    // that one packet of pre-roll comes along).
    const double seekTo = s.video.isEmpty() ? std::max(0.0, start - 0.5) : start;
    const int64_t origin = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    const int64_t target = origin + MediaMath::truncatedInt64(std::round(seekTo * AV_TIME_BASE));
    if (start > 0 && av_seek_frame(const_cast<AVFormatContext *>(input), -1, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(const_cast<AVFormatContext *>(input), -1, origin, AVSEEK_FLAG_BACKWARD);

    const ffmpeg::Packet packet = ffmpeg::makePacket();
    const auto send = [&](Kept &k, AVPacket *p) {
        const int64_t shift = k.start;
        if (p->pts != AV_NOPTS_VALUE)
            p->pts -= shift;
        if (p->dts != AV_NOPTS_VALUE)
            p->dts -= shift;
        if (p->dts == AV_NOPTS_VALUE)
            p->dts = k.lastDts == AV_NOPTS_VALUE ? p->pts : k.lastDts + 1;
        if (k.lastDts != AV_NOPTS_VALUE && p->dts <= k.lastDts)
            p->dts = k.lastDts + 1;
        if (p->pts != AV_NOPTS_VALUE && p->pts < p->dts)
            p->pts = p->dts;
        k.lastDts = p->dts;
        p->stream_index = k.out->index;
        p->pos = -1;
        av_packet_rescale_ts(p, k.in->time_base, k.out->time_base);
        writer.write(p);
    };
    for (;;) {
        bool open = false;
        for (const Kept &k : kept)
            open = open || !k.done;
        if (!open || !readPacket(input, packet.get(), stop))
            break;
        const int which = packet->stream_index < int(keptOf.size()) ? keptOf[size_t(packet->stream_index)] : -1;
        if (which < 0 || kept[size_t(which)].done) {
            av_packet_unref(packet.get());
            continue;
        }
        Kept &k = kept[size_t(which)];
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (pts != AV_NOPTS_VALUE)
            k.reached = std::max(k.reached, toSeconds(pts, k.in));
        if (k.video) {
            if (!k.started) {
                // The copy begins at a key frame at or before the cut; one
                // after it would leave the cut's frames out.
                if (!(packet->flags & AV_PKT_FLAG_KEY)) {
                    av_packet_unref(packet.get());
                    continue;
                }
                if (pts != AV_NOPTS_VALUE
                    && toSeconds(pts, k.in) > toSeconds(k.start, k.in) + std::max(0.5 * frameSeconds(k.in), 0.001))
                    throw CopyImpossible();
                k.started = true;
            }
            if (dts != AV_NOPTS_VALUE && dts >= k.end) {
                k.done = true;
                av_packet_unref(packet.get());
                continue;
            }
            reporter.at(toSeconds(dts, k.in));
            send(k, packet.get());
        } else {
            const int64_t length = packet->duration > 0 ? packet->duration : 0;
            if (pts != AV_NOPTS_VALUE && pts + std::max<int64_t>(length, 1) <= k.start) {
                // Wholly before the cut: only the last such packet is kept, as pre-roll.
                k.preroll.reset(av_packet_clone(packet.get()));
                av_packet_unref(packet.get());
                continue;
            }
            if (pts != AV_NOPTS_VALUE && pts >= k.end) {
                k.done = true;
                av_packet_unref(packet.get());
                continue;
            }
            if (!k.started) {
                k.started = true;
                if (k.preroll)
                    send(k, k.preroll.get());
                k.preroll.reset();
            }
            if (s.video.isEmpty())
                reporter.at(toSeconds(pts, k.in));
            send(k, packet.get());
        }
        av_packet_unref(packet.get());
    }
    if (!kept.front().done)
        checkEnded(input, kept.front().reached, end);
    // No key frame in reach of the range.
    if (!s.video.isEmpty() && !kept.front().started)
        throw CopyImpossible();
}

// ---- the end of the edit

quint64 readBig(const uint8_t *p, int bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

void writeBig(uint8_t *p, int bytes, quint64 v)
{
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(v & 0xff);
        v >>= 8;
    }
}

struct Box
{
    qsizetype start = 0; // of the header
    qsizetype body = 0;
    qsizetype end = 0;
    QByteArray type;
};

// The boxes inside [from, to) of `data`; stops at a malformed one.
QList<Box> boxesIn(const QByteArray &data, qsizetype from, qsizetype to)
{
    QList<Box> out;
    const auto *b = reinterpret_cast<const uint8_t *>(data.constData());
    while (from + 8 <= to) {
        quint64 size = readBig(b + from, 4);
        qsizetype header = 8;
        if (size == 1) {
            if (from + 16 > to)
                break;
            size = readBig(b + from + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(to - from);
        }
        if (size < quint64(header) || size > quint64(to - from))
            break;
        out.append({from, from + header, from + qsizetype(size), data.mid(from + 4, 4)});
        from += qsizetype(size);
    }
    return out;
}

const Box *child(const QList<Box> &boxes, const char *type)
{
    for (const Box &box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

// Ends every track's edit at `seconds`: the muxer ends an edit after the last
// frame copied, and copying every frame that decodes before the cut brings a
// few frames after it along (the references of the frames before it). The
// movie's and the tracks' durations follow. Patched in place in the file's
// index; a file whose index cannot be read is left as it is.
void endEditsAt(int fd, double seconds)
{
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
        return;
    // The index is at the end of the file; find it among the top-level boxes.
    qsizetype offset = 0;
    const qsizetype fileSize = qsizetype(st.st_size);
    qsizetype moovStart = -1;
    qsizetype moovSize = 0;
    while (offset + 8 <= fileSize) {
        uint8_t head[16];
        if (pread(fd, head, sizeof head, offset) < 8)
            return;
        quint64 size = readBig(head, 4);
        if (size == 1)
            size = readBig(head + 8, 8);
        else if (size == 0)
            size = quint64(fileSize - offset);
        if (size < 8 || size > quint64(fileSize - offset))
            return;
        if (memcmp(head + 4, "moov", 4) == 0) {
            moovStart = offset;
            moovSize = qsizetype(size);
            break;
        }
        offset += qsizetype(size);
    }
    if (moovStart < 0 || moovSize > (64 << 20))
        return;
    QByteArray moov(moovSize, Qt::Uninitialized);
    if (pread(fd, moov.data(), size_t(moovSize), moovStart) != moovSize)
        return;
    auto *b = reinterpret_cast<uint8_t *>(moov.data());
    const QList<Box> top = boxesIn(moov, 0, moov.size());
    if (top.isEmpty())
        return;
    const QList<Box> movie = boxesIn(moov, top[0].body, top[0].end);
    const Box *mvhd = child(movie, "mvhd");
    if (!mvhd)
        return;
    const bool mvhdLong = b[mvhd->body] == 1;
    const qsizetype timescaleAt = mvhd->body + (mvhdLong ? 20 : 12);
    const quint64 timescale = readBig(b + timescaleAt, 4);
    if (timescale == 0)
        return;
    const quint64 wanted = quint64(std::llround(std::max(0.0, seconds) * double(timescale)));
    quint64 movieLength = 0;
    bool changed = false;
    for (const Box &trak : movie) {
        if (trak.type != "trak")
            continue;
        const QList<Box> inTrak = boxesIn(moov, trak.body, trak.end);
        const Box *edts = child(inTrak, "edts");
        const Box *tkhd = child(inTrak, "tkhd");
        if (!edts || !tkhd)
            continue;
        const QList<Box> inEdts = boxesIn(moov, edts->body, edts->end);
        const Box *elst = child(inEdts, "elst");
        if (!elst || elst->body + 8 > elst->end)
            continue;
        const bool longEntries = b[elst->body] == 1;
        const int field = longEntries ? 8 : 4;
        const int entrySize = longEntries ? 20 : 12;
        const quint64 count = readBig(b + elst->body + 4, 4);
        if (count == 0 || elst->body + 8 + qsizetype(count) * entrySize > elst->end)
            continue;
        quint64 before = 0;
        for (quint64 i = 0; i + 1 < count; ++i)
            before += readBig(b + elst->body + 8 + qsizetype(i) * entrySize, field);
        uint8_t *last = b + elst->body + 8 + qsizetype(count - 1) * entrySize;
        const quint64 lastLength = readBig(last, field);
        const quint64 room = wanted > before ? wanted - before : 0;
        quint64 total = before + lastLength;
        if (lastLength > room) {
            writeBig(last, field, room);
            total = before + room;
            changed = true;
        }
        const bool tkhdLong = b[tkhd->body] == 1;
        const qsizetype durationAt = tkhd->body + (tkhdLong ? 28 : 20);
        if (durationAt + (tkhdLong ? 8 : 4) <= tkhd->end)
            writeBig(b + durationAt, tkhdLong ? 8 : 4, total);
        movieLength = std::max(movieLength, total);
    }
    if (!changed)
        return;
    writeBig(b + timescaleAt + 4, mvhdLong ? 8 : 4, movieLength);
    if (pwrite(fd, moov.constData(), size_t(moovSize), moovStart) != moovSize)
        throw SaveError::fromErrno(errno, QString());
}

// PCM from the sample at `start` to the one at `end`, cut inside packets.
void copySamples(const AVFormatContext *input, Writer &writer, double start, double end, const ffmpeg::StopFlag &stop,
                 Reporter &reporter)
{
    const Streams s = streamsOf(input);
    const AVStream *in = input->streams[s.audio.front()];
    const AVCodecParameters *p = in->codecpar;
    const int bytesPerSample = av_get_bits_per_sample(AVCodecID(p->codec_id)) / 8;
    const int channels = p->ch_layout.nb_channels;
    const int rate = p->sample_rate;
    if (bytesPerSample <= 0 || channels <= 0 || rate <= 0)
        writer.refuse();
    const int frameBytes = bytesPerSample * channels;
    AVStream *out = writer.addStream();
    copyStreamFacts(in, out, writer);
    out->time_base = AVRational{1, rate};
    writer.open();

    const int64_t first = MediaMath::truncatedInt64(std::round(start * rate));
    const int64_t last = MediaMath::truncatedInt64(std::round(end * rate));
    if (start > 0)
        seekBefore(input, start);
    const ffmpeg::Packet packet = ffmpeg::makePacket();
    const int64_t streamOrigin = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    int64_t next = -1; // the sample after the last packet, for packets without a time
    while (readPacket(input, packet.get(), stop)) {
        if (packet->stream_index != in->index) {
            av_packet_unref(packet.get());
            continue;
        }
        int64_t at = next;
        if (packet->pts != AV_NOPTS_VALUE)
            at = av_rescale_q(packet->pts - streamOrigin, in->time_base, AVRational{1, rate});
        if (at < 0)
            at = 0;
        const int64_t count = packet->size / frameBytes;
        next = at + count;
        const int64_t from = std::max(at, first);
        const int64_t to = std::min(at + count, last);
        if (to > from) {
            packet->data += (from - at) * frameBytes;
            packet->size = int((to - from) * frameBytes);
            packet->pts = packet->dts = from - first;
            packet->duration = to - from;
            packet->stream_index = out->index;
            packet->pos = -1;
            av_packet_rescale_ts(packet.get(), AVRational{1, rate}, out->time_base);
            reporter.at(double(from) / rate);
            writer.write(packet.get());
        }
        av_packet_unref(packet.get());
        if (at + count >= last)
            return;
    }
    checkEnded(input, double(std::max<int64_t>(next, 0)) / rate, end);
}

// Compressed audio in a container without edit lists: the packets that
// overlap the range, the first made time zero.
void copyPackets(const AVFormatContext *input, Writer &writer, double start, double end, const ffmpeg::StopFlag &stop,
                 Reporter &reporter)
{
    const Streams s = streamsOf(input);
    const AVStream *in = input->streams[s.audio.front()];
    AVStream *out = writer.addStream();
    copyStreamFacts(in, out, writer);
    writer.open();
    const int64_t first = toStream(start, in);
    const int64_t last = toStream(end, in);
    if (start > 0)
        seekBefore(input, start);
    const ffmpeg::Packet packet = ffmpeg::makePacket();
    int64_t shift = AV_NOPTS_VALUE;
    double reached = 0;
    while (readPacket(input, packet.get(), stop)) {
        if (packet->stream_index != in->index || packet->pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->pts >= last) {
            av_packet_unref(packet.get());
            return;
        }
        reached = std::max(reached, toSeconds(packet->pts + packet->duration, in));
        if (packet->pts + std::max<int64_t>(packet->duration, 1) > first) {
            if (shift == AV_NOPTS_VALUE)
                shift = packet->pts;
            packet->pts -= shift;
            packet->dts = packet->pts;
            packet->stream_index = out->index;
            packet->pos = -1;
            reporter.at(toSeconds(packet->pts + shift, in));
            av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
            writer.write(packet.get());
        }
        av_packet_unref(packet.get());
    }
    checkEnded(input, reached, end);
}

// The range decoded at the exact samples and encoded as `target` (AAC or ALAC) in M4A.
QString trimEncoded(const QString &source, double start, double end, AVCodecID target, const QString &destination,
                    const Progress &progress, const CancelToken &cancel)
{
    const ffmpeg::StopFlag stop(cancel);
    const ffmpeg::Input input = ffmpeg::openInput(source, stop);
    const QString phrase = tr("as %1", QStringLiteral("M4A"));
    const Streams s = streamsOf(input.get());
    if (s.audio.isEmpty())
        throw MediaToolError::cannotExport(phrase);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (int(i) != s.audio.front())
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVStream *in = input->streams[s.audio.front()];
    const AVCodec *decoderCodec = avcodec_find_decoder(in->codecpar->codec_id);
    const AVCodec *encoderCodec = avcodec_find_encoder(target);
    if (!decoderCodec || !encoderCodec)
        throw MediaToolError::cannotExport(phrase);
    const ffmpeg::Codec decoder(avcodec_alloc_context3(decoderCodec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), in->codecpar) < 0)
        throw MediaToolError::cannotExport(phrase);
    decoder->pkt_timebase = in->time_base;
    if (avcodec_open2(decoder.get(), decoderCodec, nullptr) < 0 || decoder->sample_rate <= 0)
        throw MediaToolError::cannotExport(phrase);
    AVChannelLayout inLayout{};
    if (av_channel_layout_check(&decoder->ch_layout) && decoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&inLayout, &decoder->ch_layout);
    else
        av_channel_layout_default(&inLayout, std::max(1, decoder->ch_layout.nb_channels));
    const int sourceRate = decoder->sample_rate;

    const ffmpeg::Codec encoder(avcodec_alloc_context3(encoderCodec));
    if (!encoder)
        throw std::bad_alloc();
    if (target == AV_CODEC_ID_AAC) {
        const std::optional<AudioBitRate::Codec> known =
            in->codecpar->codec_id == AV_CODEC_ID_MP3 ? std::optional(AudioBitRate::Codec::mp3) : std::nullopt;
        const SourceAudio described =
            SourceAudio::describe(inLayout.nb_channels, double(in->codecpar->bit_rate), known);
        const qint64 bitRate = AudioBitRate::target(AudioBitRate::Codec::aac, described);
        const AudioEncoding settings = aacSettings(inLayout.nb_channels, sourceRate, int(bitRate / 1000));
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = int(settings.sampleRate);
        av_channel_layout_default(&encoder->ch_layout, settings.channels);
        encoder->bit_rate = settings.bitRate;
    } else {
        // The source's samples, rate, channels and depth, so that nothing is lost.
        const bool wide = av_get_bytes_per_sample(decoder->sample_fmt) > 2;
        encoder->sample_fmt = wide ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
        encoder->bits_per_raw_sample = wide ? 24 : 16;
        encoder->sample_rate = sourceRate;
        av_channel_layout_copy(&encoder->ch_layout, &inLayout);
    }
    encoder->time_base = AVRational{1, encoder->sample_rate};
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder.get(), encoderCodec, nullptr) < 0)
        throw MediaToolError::cannotExport(phrase);

    SwrContext *rawSwr = nullptr;
    const int made = swr_alloc_set_opts2(&rawSwr, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                                         &inLayout, decoder->sample_fmt, sourceRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    const ffmpeg::Resampler swr(rawSwr);
    if (made < 0 || !swr || swr_init(swr.get()) < 0)
        throw MediaToolError::cannotExport(phrase);
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    const int channels = encoder->ch_layout.nb_channels;
    const ffmpeg::AudioFifo fifo(av_audio_fifo_alloc(encoder->sample_fmt, channels, frameSize * 4));
    if (!fifo)
        throw std::bad_alloc();

    PartialFile partial(destination, QStringLiteral("m4a"));
    Writer writer(QStringLiteral("ipod"), partial.path(), partial.destination(), stop, cancel, phrase);
    writer.carryMusicTags(input.get(), QStringLiteral("ipod"));
    AVStream *out = writer.addStream();
    if (avcodec_parameters_from_context(out->codecpar, encoder.get()) < 0)
        writer.refuse();
    out->time_base = encoder->time_base;
    writer.open();
    Reporter reporter(progress, start, end);

    const ffmpeg::Packet packet = ffmpeg::makePacket();
    const ffmpeg::Packet encoded = ffmpeg::makePacket();
    const ffmpeg::Frame frame = ffmpeg::makeFrame();
    const ffmpeg::Frame chunk = ffmpeg::makeFrame();
    int64_t samplesOut = 0;
    const auto drainEncoder = [&] {
        for (;;) {
            const int code = avcodec_receive_packet(encoder.get(), encoded.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return;
            if (code < 0)
                throw MediaToolError::failed(tr("Export failed."));
            encoded->stream_index = out->index;
            av_packet_rescale_ts(encoded.get(), encoder->time_base, out->time_base);
            writer.write(encoded.get());
        }
    };
    const auto encodeFromFifo = [&](bool all) {
        while (av_audio_fifo_size(fifo.get()) >= frameSize || (all && av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo.get()));
            av_frame_unref(chunk.get());
            chunk->nb_samples = n;
            chunk->format = encoder->sample_fmt;
            chunk->sample_rate = encoder->sample_rate;
            av_channel_layout_copy(&chunk->ch_layout, &encoder->ch_layout);
            if (av_frame_get_buffer(chunk.get(), 0) < 0)
                throw std::bad_alloc();
            av_audio_fifo_read(fifo.get(), reinterpret_cast<void **>(chunk->data), n);
            chunk->pts = samplesOut;
            samplesOut += n;
            if (avcodec_send_frame(encoder.get(), chunk.get()) < 0)
                throw MediaToolError::failed(tr("Export failed."));
            drainEncoder();
        }
    };
    std::vector<uint8_t *> outPlanes(static_cast<size_t>(channels));
    // Four bytes a sample hold each planar format the encoders take.
    std::vector<std::vector<float>> outBuffers(static_cast<size_t>(channels));
    const auto convert = [&](const uint8_t **data, int count) {
        const int room = swr_get_out_samples(swr.get(), count);
        if (room <= 0)
            return;
        for (int c = 0; c < channels; ++c) {
            outBuffers[size_t(c)].resize(size_t(room));
            outPlanes[size_t(c)] = reinterpret_cast<uint8_t *>(outBuffers[size_t(c)].data());
        }
        const int got = swr_convert(swr.get(), outPlanes.data(), room, data, count);
        if (got < 0)
            throw MediaToolError::failed(tr("Export failed."));
        if (got > 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void **>(outPlanes.data()), got) < got)
            throw std::bad_alloc();
        encodeFromFifo(false);
    };

    const int64_t first = MediaMath::truncatedInt64(std::round(start * sourceRate));
    const int64_t last = MediaMath::truncatedInt64(std::round(end * sourceRate));
    const int64_t streamOrigin = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    // A little before the cut, so that the decoder has settled when it comes.
    if (start > 0.5)
        seekBefore(input.get(), start - 0.5);
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(decoder->sample_fmt));
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(decoder->sample_fmt));
    int64_t next = -1;
    bool draining = false;
    bool past = false;
    while (!past) {
        if (stop.requested())
            throw Cancelled();
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0) {
            int64_t at = next;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                at =
                    av_rescale_q(frame->best_effort_timestamp - streamOrigin, in->time_base, AVRational{1, sourceRate});
            if (at < 0 && next < 0)
                at = 0;
            else if (at < 0)
                at = next;
            const int64_t count = frame->nb_samples;
            next = at + count;
            const int64_t from = std::max(at, first);
            const int64_t to = std::min(at + count, last);
            if (to > from && frame->ch_layout.nb_channels == decoder->ch_layout.nb_channels) {
                const int64_t skip = from - at;
                std::vector<const uint8_t *> planes;
                if (planar) {
                    for (int c = 0; c < frame->ch_layout.nb_channels; ++c)
                        planes.push_back(frame->extended_data[c] + skip * bytes);
                } else {
                    planes.push_back(frame->extended_data[0] + skip * bytes * frame->ch_layout.nb_channels);
                }
                convert(planes.data(), int(to - from));
                reporter.at(double(to) / sourceRate);
            }
            if (at + count >= last)
                past = true;
            av_frame_unref(frame.get());
            continue;
        }
        if (received != AVERROR(EAGAIN) || draining)
            break;
        const int code = av_read_frame(input.get(), packet.get());
        if (code < 0) {
            if (stop.requested())
                throw Cancelled();
            if (code != AVERROR_EOF)
                throw MediaLibraryError(code, source);
            avcodec_send_packet(decoder.get(), nullptr);
            draining = true;
            continue;
        }
        if (packet->stream_index == in->index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }
    if (!past)
        checkEnded(input.get(), double(std::max<int64_t>(next, 0)) / sourceRate, end);
    convert(nullptr, 0);
    encodeFromFifo(true);
    avcodec_send_frame(encoder.get(), nullptr);
    drainEncoder();
    throwIfCancelled(cancel);
    writer.finish();
    throwIfCancelled(cancel);
    partial.flush(cancel);
    const QString published = partial.publish();
    if (progress)
        progress(1.0);
    return published;
}

// The kept range copied by the plan's method into a partial file, then published.
QString copied(const AVFormatContext *input, const TrimPlan &plan, const QString &muxerName, double start, double end,
               const QString &destination, const ffmpeg::StopFlag &stop, const Progress &progress,
               const CancelToken &cancel)
{
    PartialFile partial(destination, plan.container.extension);
    Writer writer(muxerName, partial.path(), partial.destination(), stop, cancel, tr("as %1", labelOf(plan.container)));
    writer.carryMusicTags(input, muxerName);
    Reporter reporter(progress, start, end);
    switch (plan.method) {
    case TrimMethod::copyWithEditList:
        copyWithEditList(input, writer, muxerName, start, end, stop, reporter);
        break;
    case TrimMethod::copySamples:
        copySamples(input, writer, start, end, stop, reporter);
        break;
    case TrimMethod::copyPackets:
        copyPackets(input, writer, start, end, stop, reporter);
        break;
    case TrimMethod::encodeM4A:
    case TrimMethod::encodeLossless:
        break;
    }
    throwIfCancelled(cancel);
    writer.finish();
    throwIfCancelled(cancel);
    if (plan.method == TrimMethod::copyWithEditList) {
        const int fd = partial.reopen(O_RDWR | O_CLOEXEC);
        if (fd < 0)
            throw SaveError::fromErrno(errno, destination);
        try {
            endEditsAt(fd, end - start);
        } catch (const SaveError &) {
            ::close(fd);
            throw SaveError::diagnose(destination);
        }
        ::close(fd);
    }
    partial.flush(cancel);
    const QString published = partial.publish();
    if (progress)
        progress(1.0);
    return published;
}

} // namespace

TrimPlan trimPlan(const QString &source, const CancelToken &cancel)
{
    try {
        const ffmpeg::StopFlag stop(cancel);
        const ffmpeg::Input input = ffmpeg::openInput(source, stop);
        return planFor(source, input.get());
    } catch (const MediaLibraryError &error) {
        if (!cancel.stop_requested() && MediaRead::isUnopenable(error.code()))
            throw UnreadableMediaError::of(source, error.code());
        throw;
    }
}

QString trim(const QString &source, double start, double end, const Progress &progress, const CancelToken &cancel)
{
    try {
        if (!std::isfinite(start) || start < 0)
            start = 0;
        if (!std::isfinite(end) || end < start)
            end = start;
        const ffmpeg::StopFlag stop(cancel);
        const ffmpeg::Input input = ffmpeg::openInput(source, stop);
        const TrimPlan plan = planFor(source, input.get());
        const QString destination = OutputNaming::destination(source, tr("Trimmed"), plan.container.extension);
        SaveError::checkWritable(destination);
        if (plan.method == TrimMethod::encodeM4A || plan.method == TrimMethod::encodeLossless)
            return trimEncoded(source, start, end,
                               plan.method == TrimMethod::encodeLossless ? AV_CODEC_ID_ALAC : AV_CODEC_ID_AAC,
                               destination, progress, cancel);
        const QString muxerName = muxer(plan.container.type);
        if (plan.method == TrimMethod::copyWithEditList) {
            if (end <= start)
                throw MediaToolError::cannotExport(tr("as %1", labelOf(plan.container)));
            // A track the container cannot take, or cuts the copy cannot make:
            // the whole range is encoded again.
            if (!copiesWhole(input.get(), muxerName))
                return exportRangeEncoded(source, plan.container.type, {start, end}, destination, progress, cancel);
            try {
                return copied(input.get(), plan, muxerName, start, end, destination, stop, progress, cancel);
            } catch (const CopyImpossible &) {
            }
            return exportRangeEncoded(source, plan.container.type, {start, end}, destination, progress, cancel);
        }
        return copied(input.get(), plan, muxerName, start, end, destination, stop, progress, cancel);
    } catch (const MediaLibraryError &error) {
        if (!cancel.stop_requested() && MediaRead::isUnopenable(error.code()))
            throw UnreadableMediaError::of(source, error.code());
        if (cancel.stop_requested())
            throw Cancelled();
        throw;
    }
}

} // namespace tovi::MediaTools
