/*
 * Finds which applications of the family table are installed and turns their number into a level
 * that sets the mascot's mood, glow and hat. The search walks the table and leaves the lookup to a
 * locator function, by default one that reads desktop entries. A separate counter recognises a
 * series of quick clicks from the times it is given.
 */
#include "ToviKit/ToviFamily.h"

#include "Foundation/FileReading.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace tovi {

QString ToviFamilySibling::name() const
{
    if (!displayName.isEmpty())
        return displayName;
    // Only the last suffix is dropped, so a dotted file name such as "a.b.desktop" gives "a.b".
    return QFileInfo(url).completeBaseName();
}

QList<ToviFamilySibling> ToviFamily::siblings(const std::optional<QString> &ownBundleID, const Locator &locate)
{
    QList<ToviFamilySibling> found;
    for (const ToviFamilyApp &row : apps()) {
        if (ownBundleID && row.bundleID == *ownBundleID)
            continue;
        if (!row.platforms.contains(ToviFamilyApp::Platform::mac))
            continue;
        if (!locate)
            continue;
        if (std::optional<ToviFamilySibling> sibling = locate(row)) {
            // The table row replaces whatever app the locator filled in, so a result carries the
            // row it was asked for.
            sibling->app = row;
            found.append(*sibling);
        }
    }
    return found;
}

std::optional<ToviFamilySibling> ToviFamily::locateDesktopEntry(const ToviFamilyApp &app)
{
    const QString path =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, app.bundleID + QStringLiteral(".desktop"));
    if (path.isEmpty())
        return std::nullopt;
    return ToviFamilySibling{app, path, desktopEntryValue(path, QStringLiteral("Name")).value_or(QString()),
                             desktopEntryValue(path, QStringLiteral("Icon")).value_or(QString())};
}

QList<ToviFamilySibling> ToviFamily::installedSiblings()
{
    return siblings(mainBundleID(), &locateDesktopEntry);
}

int ToviFamilyLevels::macSiblingsMax()
{
    int rows = 0;
    for (const ToviFamilyApp &row : ToviFamily::apps()) {
        if (row.platforms.contains(ToviFamilyApp::Platform::mac))
            ++rows;
    }
    // The one subtracted is this application, which is taken to have a desktop row itself.
    return rows - 1;
}

ToviFamilyLevel ToviFamilyLevels::forSiblings(int count)
{
    if (count <= 0)
        return ToviFamilyLevel::alone;
    // Small counts are settled before the maximum is looked at. With a maximum of 5, counts 1 and
    // 2 are together, 3 and 4 glowing, and 5 complete.
    if (count <= 2)
        return ToviFamilyLevel::together;
    return count >= macSiblingsMax() ? ToviFamilyLevel::complete : ToviFamilyLevel::glowing;
}

ZuboMood ToviFamilyLevels::mood(ToviFamilyLevel level)
{
    switch (level) {
    case ToviFamilyLevel::alone:
        return ZuboMood::idle;
    case ToviFamilyLevel::together:
    case ToviFamilyLevel::glowing:
        return ZuboMood::happy;
    case ToviFamilyLevel::complete:
        return ZuboMood::done;
    }
    return ZuboMood::idle;
}

bool ToviFamilyLevels::glow(ToviFamilyLevel level)
{
    return level == ToviFamilyLevel::glowing || level == ToviFamilyLevel::complete;
}

bool ToviFamilyLevels::hat(ToviFamilyLevel level)
{
    return level == ToviFamilyLevel::complete;
}

bool ToviSecretTaps::tap(double at)
{
    // A gap of exactly maxGap still continues the series.
    if (last && at - *last > maxGap)
        count = 0;
    // Times must come from one clock that doesn't run backwards. Taps at 0, 0.5, 1, 1.5 and 2
    // complete a series on the fifth; with the fifth at 2.6 the gap is 1.1 and it counts as the
    // first of a new one.
    last = at;
    ++count;
    if (count >= required) {
        count = 0;
        return true;
    }
    return false;
}

} // namespace tovi
