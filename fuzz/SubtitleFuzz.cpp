// Subtitles on hostile text: parsing never fails, every writer's output reads
// back as the same number of cues, and times normalise without overflow.
#include "Convert/SubtitleConversion.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tovi::SubtitleConversion;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<Cue> cues = parse(text);
    if (parse(srt(cues)).size() != cues.size() || parse(vtt(cues)).size() != cues.size())
        __builtin_trap();
    plainText(cues);
    timestamp(text.left(64), QLatin1Char(','));
    return 0;
}
