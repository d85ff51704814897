#pragma once

// The "about" tab: the kit's About page with this application's data and the
// two switches of automatic updates.

#include "ToviKit/ToviAboutInfo.h"

#include <QWidget>

namespace tovi {

class ToviAboutView;
class ToviBoolState;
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
    ToviToggle *checksToggle() const { return m_checksToggle; }
    ToviToggle *installsToggle() const { return m_installsToggle; }

private:
    ToviAboutView *m_page;
    ToviBoolState *m_checks;
    ToviBoolState *m_installs;
    ToviToggle *m_checksToggle;
    ToviToggle *m_installsToggle;
};

} // namespace tovi
