/*
 * Gates update activity on the bundle identifier and turns update events into one remembered
 * version and two signals. Requests go down to the backend; reports come in through separate
 * methods, and those that change the version go through setAvailableVersion. The two automatic
 * switches are read from and written to the defaults each time, with no copy held here.
 */
#include "App/Updater.h"

#include "Foundation/Defaults.h"
#include "ToviKit/ToviFamily.h"

namespace tovi {

Updater &Updater::shared()
{
    // Lives for the whole run.
    static Updater *const instance =
        new Updater(std::make_unique<NoUpdateBackend>(), ToviFamily::mainBundleID(), Defaults::standard());
    return *instance;
}

Updater::Updater(std::unique_ptr<UpdateBackend> backend, const std::optional<QString> &bundleID, Defaults &defaults,
                 QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_bundleID(bundleID)
    , m_defaults(defaults)
{
    // Only the release build checks or downloads by itself.
    if (m_bundleID == releaseIdentifier) {
        m_started = true;
        m_backend->start();
    }
}

Updater::~Updater() = default;

bool Updater::canCheckForUpdates() const
{
    // An unknown identifier is an empty optional, which never equals the release one, so checking
    // stays unavailable.
    return m_bundleID == releaseIdentifier && m_backend->canCheck();
}

void Updater::checkForUpdates()
{
    Q_EMIT activationRequested();
    if (m_backend->canCheck())
        m_backend->check();
}

bool Updater::automaticallyChecks() const
{
    // A switch never set counts as on here, while automatic downloads start off.
    return m_defaults.boolean(checksKey).value_or(true);
}

void Updater::setAutomaticallyChecks(bool on)
{
    m_defaults.setBoolean(checksKey, on);
}

bool Updater::automaticallyDownloads() const
{
    return m_defaults.boolean(downloadsKey).value_or(false);
}

void Updater::setAutomaticallyDownloads(bool on)
{
    m_defaults.setBoolean(downloadsKey, on);
}

void Updater::setAvailableVersion(const std::optional<QString> &version)
{
    // A repeated "2.1", or a second clearing, emits nothing.
    if (version == m_availableVersion)
        return;
    // Stored before the signal, so directly connected slots read the new value.
    m_availableVersion = version;
    Q_EMIT availableVersionChanged();
}

void Updater::didFindValidUpdate(const QString &displayVersion)
{
    setAvailableVersion(displayVersion);
}

void Updater::didNotFindUpdate()
{
    setAvailableVersion(std::nullopt);
}

void Updater::userMadeChoice(Choice choice)
{
    // Skipping forgets the version; installing or dismissing keeps it.
    if (choice == Choice::skip)
        setAvailableVersion(std::nullopt);
}

void Updater::willHandleShowingUpdate(bool handleShowing, const QString &displayVersion)
{
    // When true, the remembered version stays untouched.
    if (handleShowing)
        Q_EMIT activationRequested();
    else
        setAvailableVersion(displayVersion);
}

} // namespace tovi
