#pragma once

// The application's updates. There is no update service for this build: the
// backend can never check, so checking is unavailable and nothing runs by
// itself, while the two automatic switches are kept as set. The update events
// are handled as an update service would report them.

#include "Settings/SettingsServices.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tovi {

class Defaults;

// Where updates would come from.
class UpdateBackend
{
public:
    virtual ~UpdateBackend() = default;
    // Starts automatic activity (only for the release build).
    virtual void start() = 0;
    virtual bool canCheck() const = 0;
    virtual void check() = 0;
};

// A backend without a service: it never checks.
class NoUpdateBackend : public UpdateBackend
{
public:
    void start() override {}
    bool canCheck() const override { return false; }
    void check() override {}
};

class Updater : public QObject, public UpdateService
{
    Q_OBJECT
public:
    // The release build's identifier; only it starts the updater.
    static inline const QString releaseIdentifier = QStringLiteral("com.orvane.tovi.convert");
    static inline const QString checksKey = QStringLiteral("automaticallyChecksForUpdates");
    static inline const QString downloadsKey = QStringLiteral("automaticallyDownloadsUpdates");

    // Over the standard defaults and no service, made on first use.
    static Updater &shared();

    // `bundleID` is the running application's identifier (nothing when unknown).
    Updater(std::unique_ptr<UpdateBackend> backend, const std::optional<QString> &bundleID, Defaults &defaults,
            QObject *parent = nullptr);
    ~Updater() override;

    bool isStarted() const { return m_started; }
    // The version of a found update not yet dismissed for good.
    const std::optional<QString> &availableVersion() const { return m_availableVersion; }

    // UpdateService
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    bool automaticallyChecks() const override;
    void setAutomaticallyChecks(bool on) override;
    bool automaticallyDownloads() const override;
    void setAutomaticallyDownloads(bool on) override;

    // What the update service reports.
    enum class Choice { skip, install, dismiss };
    void didFindValidUpdate(const QString &displayVersion);
    void didNotFindUpdate();
    void userMadeChoice(Choice choice);
    bool supportsGentleScheduledUpdateReminders() const { return true; }
    // Its own window shows a scheduled update only while the application has focus.
    bool shouldHandleShowingScheduledUpdate(bool immediateFocus) const { return immediateFocus; }
    void willHandleShowingUpdate(bool handleShowing, const QString &displayVersion);

Q_SIGNALS:
    void availableVersionChanged();
    // The application should come to the front.
    void activationRequested();

private:
    void setAvailableVersion(const std::optional<QString> &version);
    std::unique_ptr<UpdateBackend> m_backend;
    std::optional<QString> m_bundleID;
    Defaults &m_defaults;
    bool m_started = false;
    std::optional<QString> m_availableVersion;
};

} // namespace tovi
