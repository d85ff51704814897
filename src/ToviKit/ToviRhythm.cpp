/*
 * Maps an application's identifier to a motion rhythm, and a rhythm to its spring. The identifier
 * comes from Qt's desktop file name, is looked up in a fixed table of applications, and the
 * matching row supplies the rhythm; a miss at either step ends in crisp. Nothing but the table is
 * cached, so a desktop file name set later is picked up by the next call.
 */
#include "ToviKit/ToviRhythm.h"

#include "ToviKit/ToviFamily.h"

#include <QGuiApplication>

namespace tovi {

namespace {
// These three arrays are indexed by the enumerator's numeric value, so they must keep the order of
// ToviRhythm. A new rhythm needs an entry in each, and in the header's list for fromRawValue to
// find it.
constexpr double kResponse[] = {0.45, 0.28, 0.45, 0.3};
constexpr double kDamping[] = {0.7, 0.82, 1.0, 1.0};
constexpr const char *kNames[] = {"elastic", "decisive", "serene", "crisp"};
} // namespace

QString ToviRhythms::rawValue(ToviRhythm rhythm)
{
    return QString::fromLatin1(kNames[static_cast<int>(rhythm)]);
}

std::optional<ToviRhythm> ToviRhythms::fromRawValue(const QString &raw)
{
    // The comparison is exact and case-sensitive: "serene" matches, "Serene" gives nullopt.
    for (ToviRhythm r : all) {
        if (raw == rawValue(r))
            return r;
    }
    return std::nullopt;
}

Spring ToviRhythms::spring(ToviRhythm rhythm)
{
    const int i = static_cast<int>(rhythm);
    return Spring{kResponse[i], kDamping[i]};
}

Spring ToviRhythms::enter(ToviRhythm rhythm)
{
    return spring(rhythm);
}

Spring ToviRhythms::exit(ToviRhythm rhythm)
{
    // Damping 1 removes the overshoot while keeping the pace: elastic enters with (0.45, 0.7) and
    // leaves with (0.45, 1.0).
    return Spring{spring(rhythm).response, 1.0};
}

ToviRhythm ToviRhythms::forBundleID(const std::optional<QString> &bundleID)
{
    const auto row = ToviFamily::app(bundleID);
    return row ? row->rhythm : ToviRhythm::crisp;
}

ToviRhythm ToviRhythms::current()
{
    return forBundleID(ToviFamily::mainBundleID());
}

const QList<ToviFamilyApp> &ToviFamily::apps()
{
    using P = ToviFamilyApp::Platform;
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const QList<ToviFamilyApp> table = {
        {QStringLiteral("convert"), QString::fromLatin1(convertBundleID), std::nullopt, {P::mac}, ToviRhythm::crisp},
        {QStringLiteral("notch"),
         QStringLiteral("com.orvane.tovi.notch"),
         QStringLiteral("com.orvane.tovi.notch.ios"),
         {P::mac, P::iphone},
         ToviRhythm::elastic},
        {QStringLiteral("peek"), QStringLiteral("com.orvane.tovi.peek"), std::nullopt, {P::mac}, ToviRhythm::decisive},
        {QStringLiteral("focus"),
         QStringLiteral("com.orvane.tovi.focus"),
         QStringLiteral("com.orvane.tovi.focus.ios"),
         {P::mac, P::iphone},
         ToviRhythm::serene},
        {QStringLiteral("clip"), QStringLiteral("com.orvane.tovi.clip"), std::nullopt, {P::mac}, ToviRhythm::crisp},
        {QStringLiteral("keys"), QStringLiteral("com.orvane.tovi.keys"), std::nullopt, {P::mac}, ToviRhythm::decisive},
        {QStringLiteral("pocket"),
         QStringLiteral("com.orvane.tovi.pocket.mac"),
         QStringLiteral("com.orvane.tovi.pocket"),
         {P::iphone},
         ToviRhythm::serene},
    };
    return table;
}

std::optional<ToviFamilyApp> ToviFamily::app(const std::optional<QString> &bundleID)
{
    if (!bundleID)
        return std::nullopt;
    // Only the row's bundleID is compared, and the first match is returned as a copy.
    for (const ToviFamilyApp &row : apps()) {
        if (row.bundleID == *bundleID)
            return row;
    }
    return std::nullopt;
}

std::optional<QString> ToviFamily::mainBundleID()
{
    // The desktop file name must equal a row's bundleID for that row's rhythm to apply.
    const QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

} // namespace tovi
