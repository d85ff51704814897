/*
 * Converts moods to names and back, and answers how each mood moves. Both conversions read one
 * name table, so whatever rawValue writes is found again by fromRawValue. The loop timings live in
 * loopPeriod alone, and loops is derived from them.
 */
#include "ToviKit/ZuboMood.h"

#include "Foundation/Defaults.h"

namespace tovi {

namespace {
// Indexed by the enum's numeric value, so the order must match the declaration of ZuboMood:
// waiting is 3 and reads "waiting". A new mood needs its name at the same position here.
constexpr const char *kNames[] = {"idle",      "thinking", "working", "waiting",  "done",  "happy",
                                  "surprised", "music",    "looking", "sleeping", "waving"};
}

QString ZuboMoods::rawValue(ZuboMood mood)
{
    return QString::fromLatin1(kNames[static_cast<int>(mood)]);
}

std::optional<ZuboMood> ZuboMoods::fromRawValue(const QString &raw)
{
    for (ZuboMood m : all) {
        if (raw == QLatin1String(kNames[static_cast<int>(m)]))
            return m;
    }
    return std::nullopt;
}

bool ZuboMoods::loops(ZuboMood mood)
{
    return loopPeriod(mood) > 0;
}

double ZuboMoods::loopPeriod(ZuboMood mood)
{
    switch (mood) {
    case ZuboMood::thinking:
        return 1.1;
    case ZuboMood::working:
        return 0.34;
    case ZuboMood::waiting:
        return 0.55;
    case ZuboMood::music:
        return 0.45;
    case ZuboMood::waving:
        return 0.32;
    default:
        return 0;
    }
}

bool ZuboMoods::blinks(ZuboMood mood)
{
    return mood != ZuboMood::done && mood != ZuboMood::happy && mood != ZuboMood::music && mood != ZuboMood::sleeping;
}

bool ZuboMoods::hops(ZuboMood mood)
{
    return mood == ZuboMood::done || mood == ZuboMood::happy || mood == ZuboMood::surprised || mood == ZuboMood::waving;
}

bool ToviZuboPreference::isVisible(const Defaults &defaults, bool fallback)
{
    return defaults.boolean(QString::fromLatin1(defaultsKey)).value_or(fallback);
}

} // namespace tovi
