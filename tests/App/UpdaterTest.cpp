// The update glue over a backend without a service, and the update events.

#include "App/Updater.h"
#include "Foundation/Defaults.h"

#include "support/TempDir.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

// The counters belong to the caller. Updater takes the backend over in a unique_ptr, so the test
// keeps no handle to it and reads the calls through these pointers, which must outlive the
// updater.
struct CountingBackend : UpdateBackend
{
    int *starts, *checks;
    bool can;
    CountingBackend(int *s, int *c, bool canCheck)
        : starts(s)
        , checks(c)
        , can(canCheck)
    {}
    void start() override { ++*starts; }
    bool canCheck() const override { return can; }
    void check() override { ++*checks; }
};

} // namespace

TEST(Updater, OnlyTheReleaseBuildStarts)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    struct Case
    {
        std::optional<QString> bundleID;
        bool canCheck;
        bool started;
        bool canCheckForUpdates;
    };
    // The bundle ID alone decides whether the updater starts. Being able to check needs both a
    // start and a backend that can check, so the last row starts but still cannot check.
    const Case cases[] = {
        {std::nullopt, true, false, false},
        {QStringLiteral("com.orvane.tovi.convert.dev"), true, false, false},
        {QStringLiteral("com.orvane.tovi.convert"), true, true, true},
        // The release build without a service still cannot check.
        {QStringLiteral("com.orvane.tovi.convert"), false, true, false},
    };
    for (const Case &c : cases) {
        int starts = 0, checks = 0;
        Updater updater(std::make_unique<CountingBackend>(&starts, &checks, c.canCheck), c.bundleID, defaults);
        EXPECT_EQ(updater.isStarted(), c.started);
        EXPECT_EQ(starts, c.started ? 1 : 0);
        EXPECT_EQ(updater.canCheckForUpdates(), c.canCheckForUpdates);
        // The spy is attached after construction, so it counts what checkForUpdates() emits and
        // nothing sent earlier.
        QSignalSpy activation(&updater, &Updater::activationRequested);
        updater.checkForUpdates();
        EXPECT_EQ(activation.count(), 1);
        // The expected count follows the backend's canCheck and not the started state. The first
        // row never starts, yet its check reaches the backend once; the last row starts and its
        // check does not.
        EXPECT_EQ(checks, c.canCheck ? 1 : 0);
    }

    Updater none(std::make_unique<NoUpdateBackend>(), QStringLiteral("com.orvane.tovi.convert"), defaults);
    EXPECT_FALSE(none.canCheckForUpdates());
    // The switches still keep what they are set to.
    EXPECT_TRUE(none.automaticallyChecks());
    EXPECT_FALSE(none.automaticallyDownloads());
    none.setAutomaticallyChecks(false);
    none.setAutomaticallyDownloads(true);
    // A second updater over the same Defaults reads back what the first one stored, even with
    // another bundle ID.
    Updater again(std::make_unique<NoUpdateBackend>(), std::nullopt, defaults);
    EXPECT_FALSE(again.automaticallyChecks());
    EXPECT_TRUE(again.automaticallyDownloads());
}

TEST(Updater, AvailableVersionFollowsTheEvents)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    Updater updater(std::make_unique<NoUpdateBackend>(), std::nullopt, defaults);
    QSignalSpy changed(&updater, &Updater::availableVersionChanged);
    EXPECT_FALSE(updater.availableVersion());

    // Found in the background while another program has focus: no window, the version is kept.
    updater.didFindValidUpdate("2.0");
    EXPECT_FALSE(updater.shouldHandleShowingScheduledUpdate(false));
    updater.willHandleShowingUpdate(false, "2.0");
    EXPECT_EQ(updater.availableVersion(), "2.0");
    // Showing 2.0 after finding 2.0 leaves the version as it was, so there is one signal and not
    // two.
    EXPECT_EQ(changed.count(), 1);
    // Dismissed or installing: kept. Skipped: forgotten.
    updater.userMadeChoice(Updater::Choice::dismiss);
    updater.userMadeChoice(Updater::Choice::install);
    EXPECT_EQ(updater.availableVersion(), "2.0");
    updater.userMadeChoice(Updater::Choice::skip);
    EXPECT_FALSE(updater.availableVersion());
    updater.didFindValidUpdate("2.1");
    updater.didNotFindUpdate();
    EXPECT_FALSE(updater.availableVersion());
    // The four changes are 2.0 found, 2.0 skipped, 2.1 found and 2.1 withdrawn. Dismiss and
    // install add none.
    EXPECT_EQ(changed.count(), 4);

    QSignalSpy activation(&updater, &Updater::activationRequested);
    EXPECT_TRUE(updater.shouldHandleShowingScheduledUpdate(true));
    // With true, the updater asks for activation and 3.0 is not kept as the available version.
    updater.willHandleShowingUpdate(true, "3.0");
    EXPECT_EQ(activation.count(), 1);
    EXPECT_FALSE(updater.availableVersion());
    EXPECT_TRUE(updater.supportsGentleScheduledUpdateReminders());
}
