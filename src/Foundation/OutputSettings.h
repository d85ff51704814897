#pragma once

#include "Foundation/OutputFormat.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

enum class FileKind;
struct OutputOptions;

// How conversions encode: video, audio, image and animated-GIF choices.
// Stored as JSON text; decoding never fails and clamps every field.
struct OutputSettings
{
    enum class Codec { automatic, h264, hevc };
    enum class Quality { automatic, best, balanced, smaller, custom };
    enum class MaxSize { original, uhd4K, p1080, p720, p480 };

    struct Video
    {
        Codec codec = Codec::automatic;
        Quality quality = Quality::automatic;
        double customMbps = 8; // used when quality is custom; 0.1 … 200
        MaxSize maxSize = MaxSize::original;
        bool operator==(const Video &) const = default;
    };

    struct Audio
    {
        std::optional<int> kbps; // one of choices(); none = automatic
        bool operator==(const Audio &) const = default;
        static const QList<int> &choices();
    };

    struct Image
    {
        std::optional<double> quality; // one of qualityChoices(); none = automatic
        bool keepsMetadata = true;
        bool operator==(const Image &) const = default;
        static const QList<double> &qualityChoices();
    };

    struct GIF
    {
        enum class Width { w480, w720, w1080, original };
        Width width = Width::w720;
        int frameRate = 12; // one of frameRates()
        bool operator==(const GIF &) const = default;
        static const QList<Width> &widths();
        static const QList<int> &frameRates();
    };

    Video video;
    Audio audio;
    Image image;
    GIF gif;

    bool operator==(const OutputSettings &) const = default;

    // Codec automatic, quality automatic, 8 Mb/s custom, original size, automatic
    // audio and image quality, metadata kept, GIF 720 px at 12 fps.
    static OutputSettings automatic() { return {}; }

    // The stored JSON text (compact); "{}" if it cannot be made.
    QString stored() const;
    // Reads stored text; anything missing or malformed falls back field by field.
    static OutputSettings decode(const std::optional<QString> &text);

    // A copy in which every group flagged in `options` comes from `other`.
    OutputSettings applying(const OutputOptions &options, const OutputSettings &other) const;

    // Whether video must be re-encoded: a codec, quality, size or audio bit rate was chosen.
    bool reencodesVideo() const;

    // Cases in picker order.
    static const QList<Codec> &codecs();
    static const QList<Quality> &qualities();
    static const QList<MaxSize> &maxSizes();

    // Stored raw values.
    static QString rawValue(Codec codec);
    static QString rawValue(Quality quality);
    static QString rawValue(MaxSize size);
    static QString rawValue(GIF::Width width);
    static std::optional<Codec> codec(const QString &raw);
    static std::optional<Quality> quality(const QString &raw);
    static std::optional<MaxSize> maxSize(const QString &raw);
    static std::optional<GIF::Width> gifWidth(const QString &raw);

    // Picker titles.
    static QString title(Quality quality);
    static QString title(MaxSize size);
    static QString title(GIF::Width width);
};

// The setting groups that matter for a target format and its sources.
struct OutputOptions
{
    bool videoCodec = false;
    bool video = false;
    bool audioBitRate = false;
    bool imageQuality = false;
    bool imageMetadata = false;
    bool gif = false;

    OutputOptions() = default;
    // Classifies the files and applies the rule of the kinds.
    OutputOptions(OutputFormat format, const QStringList &paths);
    // The rule, over the distinct kinds of the sources.
    OutputOptions(OutputFormat format, const QList<FileKind> &kinds);

    static OutputOptions all();
    // No group to show.
    bool isEmpty() const { return *this == OutputOptions(); }
    bool operator==(const OutputOptions &) const = default;
};

} // namespace tovi
