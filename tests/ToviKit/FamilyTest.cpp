// The family table, the siblings found here, the level and the five-click series.

#include "ToviKit/ToviFamily.h"

#include <gtest/gtest.h>

using namespace tovi;

// The key is the whole identifier, case included. A missing or empty identifier finds no row
// instead of failing.
TEST(ToviFamily, LookupIsExact)
{
    EXPECT_EQ(ToviFamily::apps().size(), 7);
    ASSERT_TRUE(ToviFamily::app(QStringLiteral("com.orvane.tovi.convert")));
    EXPECT_EQ(ToviFamily::app(QStringLiteral("com.orvane.tovi.convert"))->id, "convert");
    EXPECT_EQ(ToviFamily::app(QStringLiteral("com.orvane.tovi.convert"))->rhythm, ToviRhythm::crisp);
    EXPECT_FALSE(ToviFamily::app(std::nullopt));
    EXPECT_FALSE(ToviFamily::app(QStringLiteral("com.orvane.tovi.Convert")));
    EXPECT_FALSE(ToviFamily::app(QString()));
}

// The locator is passed in and records each id it is asked about, so the test sees both which rows
// are offered and in what order.
TEST(ToviFamily, SiblingsAskTheLocatorOncePerDesktopRowInTableOrder)
{
    QStringList asked;
    const ToviFamily::Locator everything = [&](const ToviFamilyApp &app) {
        asked.append(app.id);
        return std::optional<ToviFamilySibling>(ToviFamilySibling{app, "/apps/" + app.bundleID + ".desktop", {}, {}});
    };
    // Without an own identifier, every desktop row, this application's included.
    const QList<ToviFamilySibling> all = ToviFamily::siblings(std::nullopt, everything);
    EXPECT_EQ(asked, QStringList({"convert", "notch", "peek", "focus", "clip", "keys"}));
    EXPECT_EQ(all.size(), 6);
    // The locator left the name empty, so name() falls back to the bundle identifier.
    EXPECT_EQ(all.first().name(), "com.orvane.tovi.convert");

    asked.clear();
    const QList<ToviFamilySibling> others =
        ToviFamily::siblings(QStringLiteral("com.orvane.tovi.convert"), [&](const ToviFamilyApp &app) {
            asked.append(app.id);
            // Both rows come back with the same path and name, and both are kept below: results
            // are not merged by either.
            if (app.id == "peek" || app.id == "keys")
                return std::optional<ToviFamilySibling>(ToviFamilySibling{app, "/x/peek.desktop", "Tovi Peek", {}});
            return std::optional<ToviFamilySibling>();
        });
    // The phone-only row is never offered to the locator.
    EXPECT_EQ(asked, QStringList({"notch", "peek", "focus", "clip", "keys"}));
    ASSERT_EQ(others.size(), 2);
    EXPECT_EQ(others[0].app.id, "peek");
    EXPECT_EQ(others[0].name(), "Tovi Peek");
    EXPECT_EQ(others[1].app.id, "keys");

    // A locator that finds nothing gives an empty list, not entries without a place.
    EXPECT_TRUE(ToviFamily::siblings(std::nullopt, [](const ToviFamilyApp &) {
                    return std::optional<ToviFamilySibling>();
                }).isEmpty());
}

TEST(ToviFamily, Levels)
{
    // Five is the six desktop rows less the application's own, and it is also the count at which
    // the level becomes complete.
    EXPECT_EQ(ToviFamilyLevels::macSiblingsMax(), 5);
    using L = ToviFamilyLevel;
    // The level changes at 1, 3 and 5. A negative count reads as none, and six, which siblings()
    // can return when no own identifier is given, stays complete.
    const std::pair<int, L> cases[] = {{-1, L::alone},  {0, L::alone},   {1, L::together}, {2, L::together},
                                       {3, L::glowing}, {4, L::glowing}, {5, L::complete}, {6, L::complete}};
    for (const auto &[count, level] : cases)
        EXPECT_EQ(ToviFamilyLevels::forSiblings(count), level) << count;
    EXPECT_EQ(ToviFamilyLevels::mood(L::alone), ZuboMood::idle);
    EXPECT_EQ(ToviFamilyLevels::mood(L::glowing), ZuboMood::happy);
    EXPECT_EQ(ToviFamilyLevels::mood(L::complete), ZuboMood::done);
    // Glow begins one level before the hat: at three siblings there is glow alone, at five both.
    EXPECT_FALSE(ToviFamilyLevels::glow(L::together));
    EXPECT_TRUE(ToviFamilyLevels::glow(L::glowing));
    EXPECT_FALSE(ToviFamilyLevels::hat(L::glowing));
    EXPECT_TRUE(ToviFamilyLevels::hat(L::complete));
}

TEST(ToviSecretTaps, FiveQuickClicksMakeASeries)
{
    struct Case
    {
        const char *name;
        std::vector<double> clicks;
        // The expected answer of tap() for the click at the same index, so both lists must have
        // the same length.
        std::vector<bool> completes;
    };
    // Times are in seconds. In "long gap" the step from 0.4 to 1.41 is 1.01, so 1.41 becomes click
    // one of a new series and 2.2, the eighth click overall, is its fifth.
    const Case cases[] = {
        {"five quick", {0, 0.5, 1.0, 1.5, 2.0}, {false, false, false, false, true}},
        // A gap of exactly a second continues; a longer one starts anew.
        {"exact gap", {0, 1.0, 2.0, 3.0, 4.0}, {false, false, false, false, true}},
        {"long gap", {0, 0.2, 0.4, 1.41, 1.6, 1.8, 2.0, 2.2}, {false, false, false, false, false, false, false, true}},
        // The sixth quick click is the first of the next series.
        {"sixth",
         {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9},
         {false, false, false, false, true, false, false, false, false, true}},
    };
    for (const Case &c : cases) {
        // A new counter for each case, as an unfinished series would otherwise carry over into the
        // next one.
        ToviSecretTaps taps;
        for (std::size_t i = 0; i < c.clicks.size(); ++i)
            EXPECT_EQ(taps.tap(c.clicks[i]), c.completes[i]) << c.name << " click " << i;
    }
}
