#pragma once

// The "about" tab: the kit's About page with this application's data, and the
// update button with the two switches of automatic updates where the build can
// check; elsewhere a row saying that the package manager brings updates.

#include "ToviKit/ToviAboutInfo.h"

#include <QWidget>

namespace tovi {

class ToviAboutView;
class ToviBoolState;
class ToviRowLabel;
class ToviToggle;
struct SettingsServices;

class AboutSettingsPane : public QWidget
{
    Q_OBJECT
public:
    explicit AboutSettingsPane(const SettingsServices &services, QWidget *parent = nullptr);

    // This application's About data with the given version.
    static ToviAboutInfo info(const QString &version);

    ToviAboutView *page() const { return m_page; }
    // Null where the build cannot check for updates.
    ToviToggle *checksToggle() const { return m_checksToggle; }
    ToviToggle *installsToggle() const { return m_installsToggle; }
    // Null where the build can check for updates.
    ToviRowLabel *packageManagerRow() const { return m_packageManagerRow; }
    static QString packageManagerDetail();

private:
    ToviAboutView *m_page;
    ToviBoolState *m_checks = nullptr;
    ToviBoolState *m_installs = nullptr;
    ToviToggle *m_checksToggle = nullptr;
    ToviToggle *m_installsToggle = nullptr;
    ToviRowLabel *m_packageManagerRow = nullptr;
};

} // namespace tovi
