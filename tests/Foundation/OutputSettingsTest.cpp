/*
 * Turns output settings into stored JSON text and back, and works out which groups of settings
 * matter for a target format and its sources. Decoding starts from the automatic values and judges
 * each field by itself, so one bad field never costs the others. The options are a set of flags:
 * they are derived from the format and the kinds of the source files, and applying uses them to
 * copy just the flagged groups from one set of settings into another.
 */
#include "Foundation/OutputSettings.h"
#include "Foundation/FileKind.h"
#include "support/TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tovi;

namespace {

// Goes through UTF-8 text to the same decode that takes an optional, where no value stands for
// nothing stored.
OutputSettings decoded(const char *json)
{
    return OutputSettings::decode(QString::fromUtf8(json));
}

} // namespace

TEST(OutputSettings, NothingUsableGivesAutomatic)
{
    EXPECT_EQ(OutputSettings::decode(std::nullopt), OutputSettings::automatic());
    // Covers empty text, JSON cut short, an object without fields, and roots that are not objects.
    // None of them may throw or leave a field half set.
    for (const char *text : {"", "[]", "{}", "null", "{\"video\":", "\"text\"", "42"})
        EXPECT_EQ(decoded(text), OutputSettings::automatic()) << text;
}

TEST(OutputSettings, AutomaticValues)
{
    const OutputSettings a = OutputSettings::automatic();
    EXPECT_EQ(a.video.codec, OutputSettings::Codec::automatic);
    EXPECT_EQ(a.video.quality, OutputSettings::Quality::automatic);
    // The custom rate has a value even while the quality is automatic; it waits there until custom
    // is chosen.
    EXPECT_EQ(a.video.customMbps, 8);
    EXPECT_EQ(a.video.maxSize, OutputSettings::MaxSize::original);
    // An empty optional means that no choice was made, which differs from any number.
    EXPECT_FALSE(a.audio.kbps);
    EXPECT_FALSE(a.image.quality);
    EXPECT_TRUE(a.image.keepsMetadata);
    EXPECT_EQ(a.gif.width, OutputSettings::GIF::Width::w720);
    EXPECT_EQ(a.gif.frameRate, 12);
}

TEST(OutputSettings, StoredFormOfAutomatic)
{
    const QJsonObject root = QJsonDocument::fromJson(OutputSettings::automatic().stored().toUtf8()).object();
    // Unset optionals are left out of the stored text and not written as null, so audio is an
    // empty object and image holds a single key.
    EXPECT_EQ(root.value("audio").toObject(), QJsonObject());
    EXPECT_EQ(root.value("image").toObject(), QJsonObject({{"keepsMetadata", true}}));
    EXPECT_EQ(
        root.value("video").toObject(),
        QJsonObject({{"codec", "automatic"}, {"quality", "automatic"}, {"customMbps", 8}, {"maxSize", "original"}}));
    // The width is stored as text, since it can also be the word original, while the frame rate is
    // a number.
    EXPECT_EQ(root.value("gif").toObject(), QJsonObject({{"width", "720"}, {"frameRate", 12}}));
    EXPECT_FALSE(OutputSettings::automatic().stored().contains('\n'));
}

TEST(OutputSettings, RoundTripsEveryField)
{
    OutputSettings s;
    // Each value set here differs from its automatic one, so a field lost on the way would make
    // the comparison fail.
    s.video = {OutputSettings::Codec::hevc, OutputSettings::Quality::custom, 12.5, OutputSettings::MaxSize::uhd4K};
    s.audio.kbps = 256;
    s.image = {0.7, false};
    s.gif = {OutputSettings::GIF::Width::original, 24};
    EXPECT_EQ(OutputSettings::decode(s.stored()), s);
    EXPECT_TRUE(s.stored().contains("\"4k\""));
    // The video size is 4k here, so this word can only come from the width of the GIF.
    EXPECT_TRUE(s.stored().contains("\"original\""));
}

TEST(OutputSettings, ClampsAndFallsBackPerField)
{
    struct Case
    {
        const char *json;
        OutputSettings expected;
    };
    // Builds the expected result by changing a fresh automatic set, so each case names only the
    // fields that differ from the defaults.
    auto with = [](auto change) {
        OutputSettings s;
        change(s);
        return s;
    };
    // Numbers on a range are clamped: a custom rate of 500 becomes 200 and 0 becomes 0.1. Image
    // quality is held between 0.4 and 1.0 and rounded to tenths, halves going up: 0.45 gives 0.5,
    // 0.44 gives 0.4. Values from a fixed list are not rounded: an audio rate of 200 is dropped,
    // as is a frame rate of 30. A wrong JSON type counts as absent, so "12" leaves the rate at 8,
    // and a group that is not an object is skipped whole.
    const Case cases[] = {
        {R"({"video":{"codec":"vp9","quality":"best","customMbps":3,"maxSize":"p720"},"audio":{"kbps":128}})",
         with([](OutputSettings &s) {
             s.video = {OutputSettings::Codec::automatic, OutputSettings::Quality::best, 3,
                        OutputSettings::MaxSize::p720};
             s.audio.kbps = 128;
         })},
        {R"({"video":{"quality":"custom","customMbps":500}})",
         with([](OutputSettings &s) { s.video.quality = OutputSettings::Quality::custom, s.video.customMbps = 200; })},
        {R"({"video":{"quality":"custom","customMbps":0}})",
         with([](OutputSettings &s) { s.video.quality = OutputSettings::Quality::custom, s.video.customMbps = 0.1; })},
        {R"({"video":{"quality":"custom","customMbps":"12"}})",
         with([](OutputSettings &s) { s.video.quality = OutputSettings::Quality::custom; })},
        {R"({"video":{"codec":7,"maxSize":null}})", OutputSettings()},
        {R"({"audio":{"kbps":192}})", with([](OutputSettings &s) { s.audio.kbps = 192; })},
        {R"({"audio":{"kbps":192.0}})", with([](OutputSettings &s) { s.audio.kbps = 192; })},
        {R"({"audio":{"kbps":200}})", OutputSettings()},
        {R"({"audio":{"kbps":null}})", OutputSettings()},
        {R"({"audio":{"kbps":128.5}})", OutputSettings()},
        {R"({"audio":{"kbps":"128"}})", OutputSettings()},
        {R"({"image":{"quality":0.3}})", with([](OutputSettings &s) { s.image.quality = 0.4; })},
        {R"({"image":{"quality":0.86}})", with([](OutputSettings &s) { s.image.quality = 0.9; })},
        {R"({"image":{"quality":0.45}})", with([](OutputSettings &s) { s.image.quality = 0.5; })},
        {R"({"image":{"quality":0.44}})", with([](OutputSettings &s) { s.image.quality = 0.4; })},
        {R"({"image":{"quality":1.7}})", with([](OutputSettings &s) { s.image.quality = 1.0; })},
        {R"({"image":{"quality":7}})", with([](OutputSettings &s) { s.image.quality = 1.0; })},
        {R"({"image":{"quality":-3}})", with([](OutputSettings &s) { s.image.quality = 0.4; })},
        {R"({"image":{"keepsMetadata":false}})", with([](OutputSettings &s) { s.image.keepsMetadata = false; })},
        {R"({"image":{"keepsMetadata":0,"quality":"high"}})", OutputSettings()},
        {R"({"gif":{"width":"1080","frameRate":30}})",
         with([](OutputSettings &s) { s.gif.width = OutputSettings::GIF::Width::w1080; })},
        {R"({"gif":{"width":1080,"frameRate":15}})", with([](OutputSettings &s) { s.gif.frameRate = 15; })},
        {R"({"video":"h264","audio":{"kbps":320},"image":[],"gif":true})",
         with([](OutputSettings &s) { s.audio.kbps = 320; })},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decoded(c.json), c.expected) << c.json;
}

TEST(OutputSettings, DecodedImageQualityIsAChoice)
{
    for (double raw : {0.41, 0.55, 0.649, 0.75, 0.94, 0.95, 0.9999}) {
        // Seventeen digits carry a double through text without loss, so the decoder sees exactly
        // this value.
        const OutputSettings s = decoded(QString("{\"image\":{\"quality\":%1}}").arg(raw, 0, 'g', 17).toUtf8());
        ASSERT_TRUE(s.image.quality) << raw;
        // The list is searched with exact equality, so the rounded value must be the very same
        // double as the choice. Computing 7 * 0.1, for instance, gives a number slightly above 0.7
        // and would not be found.
        EXPECT_TRUE(OutputSettings::Image::qualityChoices().contains(*s.image.quality)) << raw;
    }
}

TEST(OutputSettings, ReencodesVideo)
{
    OutputSettings s;
    EXPECT_FALSE(s.reencodesVideo());
    // A custom rate counts for nothing while the quality is automatic, and image and GIF settings
    // do not concern video.
    s.video.customMbps = 50;
    s.image.quality = 0.5;
    s.gif.frameRate = 24;
    EXPECT_FALSE(s.reencodesVideo());
    // Each change is made alone on fresh settings, so each must be enough by itself, the audio
    // rate included. Lambdas without captures convert to plain function pointers and so fit in one
    // list.
    for (auto change : std::initializer_list<void (*)(OutputSettings &)>{
             [](OutputSettings &o) { o.audio.kbps = 128; },
             [](OutputSettings &o) { o.video.codec = OutputSettings::Codec::h264; },
             [](OutputSettings &o) { o.video.quality = OutputSettings::Quality::smaller; },
             [](OutputSettings &o) { o.video.maxSize = OutputSettings::MaxSize::p480; },
         }) {
        OutputSettings o;
        change(o);
        EXPECT_TRUE(o.reencodesVideo());
    }
}

TEST(OutputSettings, ApplyingTakesFlaggedGroups)
{
    OutputSettings mine;
    OutputSettings other;
    other.video = {OutputSettings::Codec::hevc, OutputSettings::Quality::custom, 20, OutputSettings::MaxSize::p1080};
    other.audio.kbps = 96;
    other.image = {0.6, false};
    other.gif = {OutputSettings::GIF::Width::w480, 10};

    // Without flags nothing is taken, and with all flags everything is. The two sets differ in
    // each field, so both results are telling.
    EXPECT_EQ(mine.applying(OutputOptions(), other), mine);
    EXPECT_EQ(mine.applying(OutputOptions::all(), other), other);

    OutputOptions codecOnly;
    // The codec has a flag apart from the other video settings: hevc comes over, while quality,
    // rate and size stay automatic.
    codecOnly.videoCodec = true;
    OutputSettings expected = mine;
    expected.video.codec = OutputSettings::Codec::hevc;
    EXPECT_EQ(mine.applying(codecOnly, other), expected);

    OutputOptions imageQuality;
    // Quality moves to 0.6 but the metadata choice stays true, since that has its own flag.
    imageQuality.imageQuality = true;
    expected = mine;
    expected.image.quality = 0.6;
    EXPECT_EQ(mine.applying(imageQuality, other), expected);
}

TEST(OutputSettings, TitlesAndRawValues)
{
    EXPECT_EQ(OutputSettings::title(OutputSettings::MaxSize::uhd4K), "4K");
    EXPECT_EQ(OutputSettings::title(OutputSettings::GIF::Width::original), "Original (up to 1920 px)");
    EXPECT_EQ(OutputSettings::title(OutputSettings::Quality::balanced), "Balanced");
    EXPECT_EQ(OutputSettings::rawValue(OutputSettings::GIF::Width::w480), "480");
    // The stored word is 4k although the value is named uhd4K, and as "H264" shows, the lookup
    // respects case.
    EXPECT_EQ(OutputSettings::maxSize("4k"), OutputSettings::MaxSize::uhd4K);
    EXPECT_EQ(OutputSettings::codec("H264"), std::nullopt);
    EXPECT_EQ(OutputSettings::qualities().size(), 5);
    EXPECT_EQ(OutputSettings::GIF::widths().first(), OutputSettings::GIF::Width::w480);
}

TEST(OutputSettings, EqualityOfOptionals)
{
    OutputSettings a;
    OutputSettings b;
    b.audio.kbps = 128;
    // An unset rate must not equal a set one.
    EXPECT_NE(a, b);
    a.audio.kbps = 128;
    EXPECT_EQ(a, b);
}

TEST(OutputOptions, GroupsByTargetAndKinds)
{
    struct Case
    {
        OutputFormat format;
        QList<FileKind> kinds;
        OutputOptions expected;
    };
    // Takes pointers to the flag members, so a case can name the flags it expects and leave the
    // others false.
    auto groups = [](std::initializer_list<bool OutputOptions::*> flags) {
        OutputOptions options;
        for (auto flag : flags)
            options.*flag = true;
        return options;
    };
    // The metadata flag needs an image among the sources and a format that offers it: JPG from a
    // PDF has quality only, and WebP has quality only even from an image. GIF settings appear for
    // video but not for a still image. MP4 shows its video groups even when the source is audio.
    const Case cases[] = {
        {OutputFormat::jpg, {FileKind::image}, groups({&OutputOptions::imageQuality, &OutputOptions::imageMetadata})},
        {OutputFormat::jpg, {FileKind::pdf}, groups({&OutputOptions::imageQuality})},
        {OutputFormat::jpg,
         {FileKind::pdf, FileKind::image},
         groups({&OutputOptions::imageQuality, &OutputOptions::imageMetadata})},
        {OutputFormat::webp, {FileKind::image}, groups({&OutputOptions::imageQuality})},
        {OutputFormat::heic, {FileKind::image}, groups({&OutputOptions::imageQuality, &OutputOptions::imageMetadata})},
        {OutputFormat::avif, {FileKind::document}, {}},
        {OutputFormat::png, {FileKind::image}, {}},
        {OutputFormat::gif, {FileKind::image}, {}},
        {OutputFormat::gif, {FileKind::video}, groups({&OutputOptions::gif})},
        {OutputFormat::mp4,
         {FileKind::audio},
         groups({&OutputOptions::videoCodec, &OutputOptions::video, &OutputOptions::audioBitRate})},
        {OutputFormat::mov,
         {FileKind::video},
         groups({&OutputOptions::videoCodec, &OutputOptions::video, &OutputOptions::audioBitRate})},
        {OutputFormat::m4a, {FileKind::video}, groups({&OutputOptions::audioBitRate})},
        {OutputFormat::pdf, {FileKind::image}, {}},
        {OutputFormat::zip, {FileKind::video}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OutputOptions(c.format, c.kinds), c.expected) << Formats::rawValue(c.format).toStdString();
    EXPECT_TRUE(OutputOptions(OutputFormat::png, QList<FileKind>{FileKind::image}).isEmpty());
}

TEST(OutputOptions, ClassifiesFiles)
{
    test::TempDir dir;
    const QString pdf = dir.write("scan.pdf", "%PDF-1.4\n");
    const QString photo = dir.write("photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    // This constructor takes paths and finds the kinds itself before it sets the flags.
    OutputOptions fromPdf(OutputFormat::jpg, QStringList{pdf});
    EXPECT_TRUE(fromPdf.imageQuality);
    EXPECT_FALSE(fromPdf.imageMetadata);
    EXPECT_TRUE(OutputOptions(OutputFormat::png, QStringList{photo}).isEmpty());
    // One image among the files is enough to bring up the metadata choice, even beside a PDF.
    EXPECT_TRUE(OutputOptions(OutputFormat::jpg, QStringList{photo, pdf}).imageMetadata);
}
