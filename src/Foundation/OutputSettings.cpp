/*
 * Turns conversion settings into a compact JSON text and back, names their choices for display,
 * and merges two sets of settings. One table per enum ties each value to its stored text and
 * serves writing, reading and the lists of choices. Reading is forgiving: decode() hands each
 * group to its own decoder, which replaces or limits a bad field and keeps the good ones.
 * applying() then copies from another set just the fields that the given OutputOptions flags name.
 */
#include "Foundation/OutputSettings.h"

#include "Foundation/Localized.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace tovi {

namespace {

// One row of a table that ties an enum value to its stored text.
template <typename E> struct Raw
{
    E value;
    const char *raw;
};

// The texts in these tables are what stored settings contain: after a change to one, text saved
// with the old spelling decodes to the fallback. The row order is also the order in which
// codecs(), qualities(), maxSizes() and widths() list the values.
constexpr Raw<OutputSettings::Codec> codecRaws[] = {
    {OutputSettings::Codec::automatic, "automatic"},
    {OutputSettings::Codec::h264, "h264"},
    {OutputSettings::Codec::hevc, "hevc"},
};
constexpr Raw<OutputSettings::Quality> qualityRaws[] = {
    {OutputSettings::Quality::automatic, "automatic"}, {OutputSettings::Quality::best, "best"},
    {OutputSettings::Quality::balanced, "balanced"},   {OutputSettings::Quality::smaller, "smaller"},
    {OutputSettings::Quality::custom, "custom"},
};
constexpr Raw<OutputSettings::MaxSize> maxSizeRaws[] = {
    {OutputSettings::MaxSize::original, "original"}, {OutputSettings::MaxSize::uhd4K, "4k"},
    {OutputSettings::MaxSize::p1080, "p1080"},       {OutputSettings::MaxSize::p720, "p720"},
    {OutputSettings::MaxSize::p480, "p480"},
};
constexpr Raw<OutputSettings::GIF::Width> widthRaws[] = {
    {OutputSettings::GIF::Width::w480, "480"},
    {OutputSettings::GIF::Width::w720, "720"},
    {OutputSettings::GIF::Width::w1080, "1080"},
    {OutputSettings::GIF::Width::original, "original"},
};

// A value without a row gives an empty string, which no row matches when read back, so a new enum
// case needs a row here too.
template <typename E, std::size_t N> QString rawOf(const Raw<E> (&table)[N], E value)
{
    for (const auto &row : table) {
        if (row.value == value)
            return QString::fromLatin1(row.raw);
    }
    return {};
}

// Compares exactly, case included: "4k" is found, "4K" is not. The caller chooses what a miss
// means.
template <typename E, std::size_t N> std::optional<E> fromRaw(const Raw<E> (&table)[N], const QString &raw)
{
    for (const auto &row : table) {
        if (raw == QLatin1String(row.raw))
            return row.value;
    }
    return std::nullopt;
}

template <typename E, std::size_t N> QList<E> casesOf(const Raw<E> (&table)[N])
{
    QList<E> list;
    for (const auto &row : table)
        list.append(row.value);
    return list;
}

// A JSON integer: a number with no fractional part.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The bound lies just under 2^53, up to which a double holds every integer exactly. 128.0
    // passes as 128, while 128.5 is refused.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return value.toInteger();
}

// A missing key, a value that is not a string and an unknown text all end in the fallback, so one
// bad field does not spoil its group.
template <typename E, std::size_t N>
E enumValue(const QJsonObject &group, const char *key, const Raw<E> (&table)[N], E fallback)
{
    const QJsonValue v = group.value(QLatin1String(key));
    if (!v.isString())
        return fallback;
    return fromRaw(table, v.toString()).value_or(fallback);
}

// A missing group arrives as an undefined value, which is no object, and gives the defaults.
// Inside a group each field is judged by itself.
OutputSettings::Video decodeVideo(const QJsonValue &value)
{
    OutputSettings::Video video;
    if (!value.isObject())
        return video;
    const QJsonObject group = value.toObject();
    video.codec = enumValue(group, "codec", codecRaws, OutputSettings::Codec::automatic);
    video.quality = enumValue(group, "quality", qualityRaws, OutputSettings::Quality::automatic);
    const QJsonValue mbps = group.value(QLatin1String("customMbps"));
    // A number out of range is limited, not dropped: 500 becomes 200 and 0 becomes 0.1. Anything
    // but a finite number leaves the default.
    if (mbps.isDouble() && std::isfinite(mbps.toDouble()))
        video.customMbps = std::clamp(mbps.toDouble(), 0.1, 200.0);
    video.maxSize = enumValue(group, "maxSize", maxSizeRaws, OutputSettings::MaxSize::original);
    return video;
}

OutputSettings::Audio decodeAudio(const QJsonValue &value)
{
    OutputSettings::Audio audio;
    if (!value.isObject())
        return audio;
    const std::optional<qint64> kbps = integerValue(value.toObject().value(QLatin1String("kbps")));
    // A rate that is not offered is not moved to the nearest one: 100 leaves kbps as it was
    // constructed.
    if (kbps && OutputSettings::Audio::choices().contains(int(*kbps)))
        audio.kbps = int(*kbps);
    return audio;
}

OutputSettings::Image decodeImage(const QJsonValue &value)
{
    OutputSettings::Image image;
    if (!value.isObject())
        return image;
    const QJsonObject group = value.toObject();
    const QJsonValue quality = group.value(QLatin1String("quality"));
    if (quality.isDouble() && std::isfinite(quality.toDouble())) {
        const double q = quality.toDouble();
        // One decimal place, halves away from zero, within 0.4 … 1.
        image.quality = q <= 0.4 ? 0.4 : std::round(std::min(q, 1.0) * 10) / 10;
    }
    const QJsonValue keeps = group.value(QLatin1String("keepsMetadata"));
    // A missing or non-boolean entry counts as keeping the metadata.
    image.keepsMetadata = keeps.isBool() ? keeps.toBool() : true;
    return image;
}

OutputSettings::GIF decodeGIF(const QJsonValue &value)
{
    OutputSettings::GIF gif;
    if (!value.isObject())
        return gif;
    const QJsonObject group = value.toObject();
    gif.width = enumValue(group, "width", widthRaws, OutputSettings::GIF::Width::w720);
    const std::optional<qint64> rate = integerValue(group.value(QLatin1String("frameRate")));
    // As with the audio rate, only a listed value is taken: 15 is set, 13 leaves the default.
    if (rate && OutputSettings::GIF::frameRates().contains(int(*rate)))
        gif.frameRate = int(*rate);
    return gif;
}

} // namespace

// Besides being the choices offered, this list is what decodeAudio() accepts, so taking a rate out
// also makes stored settings lose it.
const QList<int> &OutputSettings::Audio::choices()
{
    static const QList<int> list{96, 128, 160, 192, 256, 320};
    return list;
}

// These are the tenths from 1 down to 0.4, the same range that decodeImage() rounds into; change
// both together.
const QList<double> &OutputSettings::Image::qualityChoices()
{
    static const QList<double> list{1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4};
    return list;
}

const QList<OutputSettings::GIF::Width> &OutputSettings::GIF::widths()
{
    static const QList<Width> list = casesOf(widthRaws);
    return list;
}

// decodeGIF() accepts just these rates, so this list also decides which stored ones survive.
const QList<int> &OutputSettings::GIF::frameRates()
{
    static const QList<int> list{10, 12, 15, 24};
    return list;
}

const QList<OutputSettings::Codec> &OutputSettings::codecs()
{
    static const QList<Codec> list = casesOf(codecRaws);
    return list;
}

const QList<OutputSettings::Quality> &OutputSettings::qualities()
{
    static const QList<Quality> list = casesOf(qualityRaws);
    return list;
}

const QList<OutputSettings::MaxSize> &OutputSettings::maxSizes()
{
    static const QList<MaxSize> list = casesOf(maxSizeRaws);
    return list;
}

QString OutputSettings::rawValue(Codec codec)
{
    return rawOf(codecRaws, codec);
}
QString OutputSettings::rawValue(Quality quality)
{
    return rawOf(qualityRaws, quality);
}
QString OutputSettings::rawValue(MaxSize size)
{
    return rawOf(maxSizeRaws, size);
}
QString OutputSettings::rawValue(GIF::Width width)
{
    return rawOf(widthRaws, width);
}
// Unlike decode(), these parsers report an unknown text as nullopt instead of falling back to a
// default.
std::optional<OutputSettings::Codec> OutputSettings::codec(const QString &raw)
{
    return fromRaw(codecRaws, raw);
}
std::optional<OutputSettings::Quality> OutputSettings::quality(const QString &raw)
{
    return fromRaw(qualityRaws, raw);
}
std::optional<OutputSettings::MaxSize> OutputSettings::maxSize(const QString &raw)
{
    return fromRaw(maxSizeRaws, raw);
}
std::optional<OutputSettings::GIF::Width> OutputSettings::gifWidth(const QString &raw)
{
    return fromRaw(widthRaws, raw);
}

// The text is looked up at each call and not kept. The return after the switch serves a value
// outside the enum.
QString OutputSettings::title(Quality quality)
{
    switch (quality) {
    case Quality::automatic:
        return tr("Automatic");
    case Quality::best:
        return tr("Best");
    case Quality::balanced:
        return tr("Balanced");
    case Quality::smaller:
        return tr("Smaller");
    case Quality::custom:
        return tr("Custom");
    }
    return {};
}

// Only "Original" is translated; the size names read the same in every language.
QString OutputSettings::title(MaxSize size)
{
    switch (size) {
    case MaxSize::original:
        return tr("Original");
    case MaxSize::uhd4K:
        return QStringLiteral("4K");
    case MaxSize::p1080:
        return QStringLiteral("1080p");
    case MaxSize::p720:
        return QStringLiteral("720p");
    case MaxSize::p480:
        return QStringLiteral("480p");
    }
    return {};
}

QString OutputSettings::title(GIF::Width width)
{
    switch (width) {
    case GIF::Width::w480:
        return tr("480 px");
    case GIF::Width::w720:
        return tr("720 px");
    case GIF::Width::w1080:
        return tr("1080 px");
    case GIF::Width::original:
        return tr("Original (up to 1920 px)");
    }
    return {};
}

// Optional fields that are unset are left out, not written as null: a rate of 128 gives
// "audio":{"kbps":128}, no rate gives "audio":{}, and decoding the empty group leaves the rate
// unset again. If a number is not finite the whole result is "{}", which decodes to the defaults
// of every group.
QString OutputSettings::stored() const
{
    QJsonObject videoGroup{
        {QStringLiteral("codec"), rawValue(video.codec)},
        {QStringLiteral("quality"), rawValue(video.quality)},
        {QStringLiteral("customMbps"), video.customMbps},
        {QStringLiteral("maxSize"), rawValue(video.maxSize)},
    };
    QJsonObject audioGroup;
    if (audio.kbps)
        audioGroup.insert(QStringLiteral("kbps"), *audio.kbps);
    QJsonObject imageGroup{{QStringLiteral("keepsMetadata"), image.keepsMetadata}};
    if (image.quality)
        imageGroup.insert(QStringLiteral("quality"), *image.quality);
    QJsonObject gifGroup{
        {QStringLiteral("width"), rawValue(gif.width)},
        {QStringLiteral("frameRate"), gif.frameRate},
    };
    const QJsonObject root{
        {QStringLiteral("video"), videoGroup},
        {QStringLiteral("audio"), audioGroup},
        {QStringLiteral("image"), imageGroup},
        {QStringLiteral("gif"), gifGroup},
    };
    // JSON has no NaN or infinity: such a value cannot be encoded.
    if (!std::isfinite(video.customMbps) || (image.quality && !std::isfinite(*image.quality)))
        return QStringLiteral("{}");
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

OutputSettings OutputSettings::decode(const std::optional<QString> &text)
{
    if (!text)
        return automatic();
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    // Broken JSON gives a null document, which is no object, so it ends here together with arrays.
    if (!document.isObject())
        return automatic();
    const QJsonObject root = document.object();
    OutputSettings settings;
    // An absent group is passed on as an undefined value, and its decoder answers with defaults;
    // unknown keys in the root are ignored.
    settings.video = decodeVideo(root.value(QLatin1String("video")));
    settings.audio = decodeAudio(root.value(QLatin1String("audio")));
    settings.image = decodeImage(root.value(QLatin1String("image")));
    settings.gif = decodeGIF(root.value(QLatin1String("gif")));
    return settings;
}

// Starts from this object and takes over from `other` just the flagged fields; neither input is
// changed. With the options for m4a made from a video, only audioBitRate is set, so kbps comes
// from `other` and the codec, image and GIF fields stay.
OutputSettings OutputSettings::applying(const OutputOptions &options, const OutputSettings &other) const
{
    OutputSettings result = *this;
    if (options.videoCodec)
        result.video.codec = other.video.codec;
    // The custom rate travels with the quality, so a quality of `custom` does not end up beside
    // the rate of the other set.
    if (options.video) {
        result.video.quality = other.video.quality;
        result.video.customMbps = other.video.customMbps;
        result.video.maxSize = other.video.maxSize;
    }
    if (options.audioBitRate)
        result.audio.kbps = other.audio.kbps;
    if (options.imageQuality)
        result.image.quality = other.image.quality;
    if (options.imageMetadata)
        result.image.keepsMetadata = other.image.keepsMetadata;
    if (options.gif) {
        result.gif.width = other.gif.width;
        result.gif.frameRate = other.gif.frameRate;
    }
    return result;
}

// An audio rate counts as well, even with the picture settings untouched. customMbps needs no test
// of its own: choosing the custom quality already differs from automatic.
bool OutputSettings::reencodesVideo() const
{
    return video.codec != Codec::automatic || video.quality != Quality::automatic || video.maxSize != MaxSize::original
           || audio.kbps.has_value();
}

// With these flags applying() takes over each field that stored() writes. A new flag has to be set
// here as well, or its fields would be left behind.
OutputOptions OutputOptions::all()
{
    OutputOptions options;
    options.videoCodec = options.video = options.audioBitRate = true;
    options.imageQuality = options.imageMetadata = options.gif = true;
    return options;
}

} // namespace tovi
