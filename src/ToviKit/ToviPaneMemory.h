#pragma once

// Where a tabbed settings window remembers the pane shown last, and which
// kind of navigation suits a set of settings pages.

#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

class Defaults;

enum class ToviSettingsNavigationStyle { toolbarTabs, sidebar };

namespace ToviSettingsNavigationStyles {
inline constexpr int maxToolbarTabs = 7;
// A sidebar for more than seven pages or for pages that drill down.
ToviSettingsNavigationStyle recommended(int pageCount, bool hasDrillDown);
} // namespace ToviSettingsNavigationStyles

// The last pane, stored under `key` in the defaults suite `suiteName` (the
// standard defaults when absent or unusable). The store is opened anew for
// every read and write.
class ToviPaneMemory
{
public:
    static inline const QString defaultKey = QStringLiteral("tovi.settings.lastPane");

    explicit ToviPaneMemory(QString key = defaultKey, std::optional<QString> suiteName = std::nullopt);
    // The same, with `standard` standing for the standard defaults; a suite
    // lives beside it (tests).
    ToviPaneMemory(QString key, std::optional<QString> suiteName, Defaults &standard);

    const QString &key() const { return m_key; }
    const std::optional<QString> &suiteName() const { return m_suiteName; }

    // The stored id when it is a string among `valid`, else `fallback`.
    QString restoreIdentifier(const QStringList &valid, const QString &fallback) const;
    void saveIdentifier(const QString &id) const;

    // The same for enumerations with raw string values.
    template <typename E, typename Raw, typename FromRaw>
    E restore(const QList<E> &valid, E fallback, Raw rawValue, FromRaw fromRawValue) const
    {
        const std::optional<QString> stored = storedString();
        if (!stored)
            return fallback;
        const std::optional<E> value = fromRawValue(*stored);
        if (!value)
            return fallback;
        for (const E &candidate : valid) {
            if (rawValue(candidate) == rawValue(*value))
                return candidate;
        }
        return fallback;
    }
    template <typename E, typename Raw> void save(E value, Raw rawValue) const { saveIdentifier(rawValue(value)); }

private:
    std::optional<QString> storedString() const;
    // Runs `f` on the store: the standard defaults or a freshly read suite.
    template <typename F> auto withStore(F f) const;

    QString m_key;
    std::optional<QString> m_suiteName;
    Defaults *m_standard = nullptr;
};

} // namespace tovi
