/*
 * Builds the about page from fixed product details and the update service handed in by the
 * settings. When that service can check for updates, two toggles mirror its settings and write
 * changes straight back; otherwise a single text row takes their place. Either way the rows and
 * the optional check action end up in one ToviAboutView.
 */
#include "Settings/AboutSettingsPane.h"

#include "Foundation/Localized.h"
#include "Settings/SettingsServices.h"
#include "ToviKit/ToviAboutView.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviKitText.h"

#include <QVBoxLayout>

namespace tovi {

// The values are matched by position, so their order must follow ToviAboutInfo. Only the
// description goes through translation.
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

QString AboutSettingsPane::packageManagerDetail()
{
    return tovi::tr("From your system’s package manager, with the rest of the system.");
}

AboutSettingsPane::AboutSettingsPane(const SettingsServices &services, QWidget *parent)
    : QWidget(parent)
{
    UpdateService *updates = services.updates;
    // Stays empty unless updates can be checked; bool(check) below passes that on to the view.
    std::function<void()> check;
    QList<QWidget *> rows;
    if (updates && updates->canCheckForUpdates()) {
        // Seeded from the service before the signals are connected, so opening the pane writes
        // nothing back.
        m_checks = new ToviBoolState(updates->automaticallyChecks(), this);
        m_installs = new ToviBoolState(updates->automaticallyDownloads(), this);
        auto *checksRow = new ToviToggleRow(tovi::tr("Check automatically"), {}, m_checks);
        auto *installsRow = new ToviToggleRow(tovi::tr("Download and install automatically"), {}, m_installs);
        m_checksToggle = checksRow->toggle();
        m_installsToggle = installsRow->toggle();
        m_installsToggle->setEnabled(m_checks->value());
        // The lambdas keep the raw service pointer, so the service must outlive this pane. Turning
        // checks off disables the install toggle but leaves its stored choice alone, ready for
        // when checks return.
        connect(m_checks, &ToviBoolBinding::valueChanged, this, [this, updates](bool on) {
            updates->setAutomaticallyChecks(on);
            m_installsToggle->setEnabled(on);
        });
        connect(m_installs, &ToviBoolBinding::valueChanged, this,
                [updates](bool on) { updates->setAutomaticallyDownloads(on); });
        check = [updates] { updates->checkForUpdates(); };
        rows = {checksRow, installsRow};
    } else {
        // No feed to check: say where updates come from instead of showing controls that do nothing.
        m_packageManagerRow = new ToviRowLabel(ToviKitStrings::text(ToviKitText::updates, ToviLanguages::current()),
                                               packageManagerDetail());
        rows = {m_packageManagerRow};
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // services.defaults is dereferenced here and must not be null.
    m_page = new ToviAboutView(info(ToviAboutInfo::bundleVersion()), ToviLanguages::current(), check, bool(check), rows,
                               *services.defaults, services.appIcon, services.siblings, this);
    layout->addWidget(m_page);
    // Takes up spare height so the page stays at the top.
    layout->addStretch(1);
}

} // namespace tovi
