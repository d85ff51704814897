#pragma once

#include "ToviKit/ToviRhythm.h"
#include "ToviKit/ZuboMood.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tovi {

// One application of the maker's family.
struct ToviFamilyApp
{
    enum class Platform { mac, iphone };

    QString id;
    QString bundleID;
    std::optional<QString> iphoneBundleID;
    QList<Platform> platforms;
    ToviRhythm rhythm = ToviRhythm::crisp;

    friend bool operator==(const ToviFamilyApp &, const ToviFamilyApp &) = default;
};

// A sibling application found on this computer.
struct ToviFamilySibling
{
    ToviFamilyApp app;
    // Where it was found: its desktop entry.
    QString url;
    // The desktop entry's name, when it has one.
    QString displayName;
    // The desktop entry's icon (a theme name or a path), when it has one.
    QString iconName;

    // The display name, else the entry's file name without its extension.
    QString name() const;
    friend bool operator==(const ToviFamilySibling &, const ToviFamilySibling &) = default;
};

namespace ToviFamily {
// This application's identifier, also its desktop-file name.
inline constexpr const char *convertBundleID = "com.orvane.tovi.convert";

// The family table, in its fixed order.
const QList<ToviFamilyApp> &apps();
// The first row whose bundleID equals the identifier exactly.
std::optional<ToviFamilyApp> app(const std::optional<QString> &bundleID);
// The running application's identifier: its desktop-file name, when set.
std::optional<QString> mainBundleID();

// Where an application of this identifier is installed, if anywhere.
using Locator = std::function<std::optional<ToviFamilySibling>(const ToviFamilyApp &)>;
// The desktop applications of the table (other than `ownBundleID`) that the
// locator finds, in table order. The locator is asked once per such row.
QList<ToviFamilySibling> siblings(const std::optional<QString> &ownBundleID, const Locator &locate);
// Finds "<bundleID>.desktop" among the XDG application folders.
std::optional<ToviFamilySibling> locateDesktopEntry(const ToviFamilyApp &app);
// siblings() of this application with the desktop-entry locator.
QList<ToviFamilySibling> installedSiblings();
} // namespace ToviFamily

// How complete the family is on this computer, and how the mascot shows it.
enum class ToviFamilyLevel { alone, together, glowing, complete };

namespace ToviFamilyLevels {
// Rows of the table on the desktop, less this application.
int macSiblingsMax();
// 0 or less alone, 1–2 together, 3 or more glowing, complete from macSiblingsMax().
ToviFamilyLevel forSiblings(int count);
ZuboMood mood(ToviFamilyLevel level);
bool glow(ToviFamilyLevel level);
bool hat(ToviFamilyLevel level);
} // namespace ToviFamilyLevels

// Counts quick clicks: five with gaps of at most a second make a series.
struct ToviSecretTaps
{
    static constexpr int required = 5;
    static constexpr double maxGap = 1.0; // seconds

    int count = 0;
    std::optional<double> last; // seconds on a monotonic clock

    // Records a click; true when it completes a series (and starts counting anew).
    bool tap(double at);
};

namespace ToviFamilyGreeting {
inline constexpr double duration = 4.0; // seconds
inline constexpr double stagger = 0.07; // seconds between neighbouring dots
} // namespace ToviFamilyGreeting

} // namespace tovi
