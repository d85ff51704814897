#pragma once

#include "Platform/DesktopAppearance.h"

#include <QDBusVariant>

namespace tovi {

// The desktop's look as the settings portal (org.freedesktop.portal.Settings)
// reports it: color-scheme and accent-color, and GNOME's enable-animations.
// Without a session bus or a portal it reports nothing.
class PortalAppearance : public DesktopAppearance
{
    Q_OBJECT
public:
    explicit PortalAppearance(QObject *parent = nullptr);
    // Reads the current values (answers arrive later) and follows changes.
    void start();

    // One setting's value as the portal sends it (in one or two variants).
    void settingChanged(const QString &ns, const QString &key, const QVariant &value);

private Q_SLOTS:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &ns, const QString &key);
};

} // namespace tovi
