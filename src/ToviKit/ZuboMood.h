#pragma once

// The mascot's moods and its visibility setting.

#include <QString>

#include <array>
#include <optional>

namespace tovi {

class Defaults;

enum class ZuboMood { idle, thinking, working, waiting, done, happy, surprised, music, looking, sleeping, waving };

namespace ZuboMoods {
inline constexpr std::array<ZuboMood, 11> all{
    ZuboMood::idle,      ZuboMood::thinking, ZuboMood::working, ZuboMood::waiting,  ZuboMood::done,  ZuboMood::happy,
    ZuboMood::surprised, ZuboMood::music,    ZuboMood::looking, ZuboMood::sleeping, ZuboMood::waving};

QString rawValue(ZuboMood mood);
// Exactly a case name; nothing for anything else.
std::optional<ZuboMood> fromRawValue(const QString &raw);
// Whether the mood has a repeating motion of its own.
bool loops(ZuboMood mood);
// Whether the mood's eyes blink (all but done, happy, music and sleeping).
bool blinks(ZuboMood mood);
// Whether the figure hops once when it comes on screen.
bool hops(ZuboMood mood);
// The period of the mood's repeating motion in seconds, 0 for none.
double loopPeriod(ZuboMood mood);
} // namespace ZuboMoods

namespace ToviZuboPreference {
inline constexpr const char *defaultsKey = "tovi.zubo.visible";
// The stored Boolean, or `fallback` when missing or not a Boolean. Reads only.
bool isVisible(const Defaults &defaults, bool fallback);
} // namespace ToviZuboPreference

} // namespace tovi
