#pragma once

#include "ToviKit/ToviRhythm.h"

#include <QList>
#include <QString>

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

namespace ToviFamily {
// This application's identifier, also its desktop-file name.
inline constexpr const char *convertBundleID = "com.orvane.tovi.convert";

// The family table, in its fixed order.
const QList<ToviFamilyApp> &apps();
// The first row whose bundleID equals the identifier exactly.
std::optional<ToviFamilyApp> app(const std::optional<QString> &bundleID);
// The running application's identifier: its desktop-file name, when set.
std::optional<QString> mainBundleID();
} // namespace ToviFamily

} // namespace tovi
