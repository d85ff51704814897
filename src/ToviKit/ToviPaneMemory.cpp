/*
 * Reads and writes the identifier of the last settings pane through a store chosen per call, and
 * picks a navigation style from the number of pages.
 */
#include "ToviKit/ToviPaneMemory.h"

#include "Foundation/Defaults.h"

#include <QFileInfo>

namespace tovi {

// Seven pages without drill-down still get tabs; an eighth brings the sidebar.
ToviSettingsNavigationStyle ToviSettingsNavigationStyles::recommended(int pageCount, bool hasDrillDown)
{
    return pageCount > maxToolbarTabs || hasDrillDown ? ToviSettingsNavigationStyle::sidebar
                                                      : ToviSettingsNavigationStyle::toolbarTabs;
}

ToviPaneMemory::ToviPaneMemory(QString key, std::optional<QString> suiteName)
    : m_key(std::move(key))
    , m_suiteName(std::move(suiteName))
{}

ToviPaneMemory::ToviPaneMemory(QString key, std::optional<QString> suiteName, Defaults &standard)
    : m_key(std::move(key))
    , m_suiteName(std::move(suiteName))
    , m_standard(&standard)
{}

// The return type is deduced, so this definition must stand above the members that call it.
template <typename F> auto ToviPaneMemory::withStore(F f) const
{
    Defaults &standard = m_standard ? *m_standard : Defaults::standard();
    // An empty suite name names no suite of its own.
    if (!m_suiteName || m_suiteName->trimmed().isEmpty())
        return f(standard);
    Defaults suite(*m_suiteName, QFileInfo(standard.filePath()).absolutePath());
    return f(suite);
}

// The header's restore template reads through this, since withStore has its body only here.
std::optional<QString> ToviPaneMemory::storedString() const
{
    return withStore([this](Defaults &d) { return d.string(m_key); });
}

// An identifier no longer among `valid` gives the fallback but stays stored until the next save.
QString ToviPaneMemory::restoreIdentifier(const QStringList &valid, const QString &fallback) const
{
    const std::optional<QString> stored = storedString();
    return stored && valid.contains(*stored) ? *stored : fallback;
}

void ToviPaneMemory::saveIdentifier(const QString &id) const
{
    withStore([this, &id](Defaults &d) {
        d.setString(m_key, id);
        return 0;
    });
}

} // namespace tovi
