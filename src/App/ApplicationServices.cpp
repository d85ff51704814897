/*
 * Adapts the application's global shortcut and the file managers' menu actions to the interfaces
 * the Settings panes use. Shortcut calls pass straight to the one GlobalHotKey held by reference.
 * The pane gets its ids from entries() and hands one back to setInstalled(), which finds the
 * manager again and keeps the reason of a failure.
 */
#include "App/ApplicationServices.h"

#include "App/FileManagerMenus.h"
#include "App/GlobalHotKey.h"

#include <cstdio>

namespace tovi {

bool HotKeyRegistrar::registerShortcut(const std::optional<KeyCombo> &combo)
{
    return m_hotKey.registerCombo(combo);
}

void HotKeyRegistrar::unregisterShortcut()
{
    m_hotKey.unregister();
}

namespace {

// Both entries() and setInstalled() take the id from here, so they agree: Nautilus is “nautilus”,
// though its row reads “Files (Nautilus)”.
QString identifier(FileManagerMenus::FileManager manager)
{
    return FileManagerMenus::name(manager).toLower();
}

} // namespace

QList<FileManagerActions::Entry> InstalledFileManagerActions::entries() const
{
    QList<Entry> list;
    for (FileManagerMenus::FileManager manager : FileManagerMenus::all()) {
        const QString name = manager == FileManagerMenus::FileManager::nautilus ? QStringLiteral("Files (Nautilus)")
                                                                                : FileManagerMenus::name(manager);
        list.append({identifier(manager), name, FileManagerMenus::isInstalled(manager)});
    }
    return list;
}

bool InstalledFileManagerActions::setInstalled(const QString &id, bool installed)
{
    for (FileManagerMenus::FileManager manager : FileManagerMenus::all()) {
        if (identifier(manager) != id)
            continue;
        const std::optional<QString> problem =
            installed ? FileManagerMenus::install(manager, m_program) : FileManagerMenus::remove(manager);
        // A success stores an empty string, which clears an earlier failure.
        m_lastProblem = problem.value_or(QString());
        if (problem)
            std::fprintf(stderr, "toviconvert: %s\n", qPrintable(*problem));
        return !problem;
    }
    m_lastProblem = QStringLiteral("no file manager “%1”").arg(id);
    return false;
}

} // namespace tovi
