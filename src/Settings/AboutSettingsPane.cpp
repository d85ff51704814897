#include "Settings/AboutSettingsPane.h"

#include "Foundation/Localized.h"
#include "Settings/SettingsServices.h"
#include "ToviKit/ToviAboutView.h"
#include "ToviKit/ToviForm.h"

#include <QVBoxLayout>

namespace tovi {

ToviAboutInfo AboutSettingsPane::info(const QString &version)
{
    return {QStringLiteral("Tovi Convert"),
            tovi::tr("Convert files at your cursor, without uploading anything."),
            version,
            QStringLiteral("convert"),
            QStringLiteral("Larkmoor"),
            QStringLiteral("2026"),
            QStringLiteral("Larkmoor contributors")};
}

AboutSettingsPane::AboutSettingsPane(const SettingsServices &services, QWidget *parent)
    : QWidget(parent)
{
    UpdateService *updates = services.updates;
    m_checks = new ToviBoolState(updates && updates->automaticallyChecks(), this);
    m_installs = new ToviBoolState(updates && updates->automaticallyDownloads(), this);

    auto *checksRow = new ToviToggleRow(tovi::tr("Check automatically"), {}, m_checks);
    auto *installsRow = new ToviToggleRow(tovi::tr("Download and install automatically"), {}, m_installs);
    m_checksToggle = checksRow->toggle();
    m_installsToggle = installsRow->toggle();
    m_installsToggle->setEnabled(m_checks->value());
    connect(m_checks, &ToviBoolBinding::valueChanged, this, [this, updates](bool on) {
        if (updates)
            updates->setAutomaticallyChecks(on);
        m_installsToggle->setEnabled(on);
    });
    connect(m_installs, &ToviBoolBinding::valueChanged, this, [updates](bool on) {
        if (updates)
            updates->setAutomaticallyDownloads(on);
    });

    std::function<void()> check;
    if (updates)
        check = [updates] { updates->checkForUpdates(); };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new ToviAboutView(info(ToviAboutInfo::bundleVersion()), ToviLanguages::current(), check,
                               updates && updates->canCheckForUpdates(), {checksRow, installsRow}, *services.defaults,
                               services.appIcon, services.siblings, this);
    layout->addWidget(m_page);
    layout->addStretch(1);
}

} // namespace tovi
