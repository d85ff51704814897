// Stored settings text: the output settings and the shortcut's JSON form.
#include "Foundation/OutputSettings.h"
#include "Foundation/Preferences.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    // Decoding clamps every field into its set, and what it stores reads back the same.
    const OutputSettings settings = OutputSettings::decode(text);
    if (!(settings.video.customMbps >= 0.1 && settings.video.customMbps <= 200))
        __builtin_trap();
    if (settings.audio.kbps && !OutputSettings::Audio::choices().contains(*settings.audio.kbps))
        __builtin_trap();
    if (settings.image.quality && !OutputSettings::Image::qualityChoices().contains(*settings.image.quality))
        __builtin_trap();
    if (!OutputSettings::GIF::frameRates().contains(settings.gif.frameRate))
        __builtin_trap();
    if (OutputSettings::decode(settings.stored()) != settings)
        __builtin_trap();

    // A shortcut that reads back always holds Control, Alt or Super, and round-trips.
    const std::optional<KeyCombo> combo = Preferences::decode(text);
    if (combo) {
        if ((combo->modifierFlags & TriggerKeys::shortcutMask) == 0)
            __builtin_trap();
        if (Preferences::decode(Preferences::encode(combo)) != combo)
            __builtin_trap();
    }
    return 0;
}
