/*
 * Exercises the settings layer over a real store in a temporary folder: a test puts raw values
 * into `Defaults`, builds a `Preferences` on it and checks what is read back. Writes go the other
 * way, through the setters into the store, while lambdas count the change signals. A second
 * `Preferences` on the same store stands in for a restart, since it can know only what was stored.
 * The last two tests need no store and pin how key combinations are worded and which character
 * they stand for.
 */
#include "Foundation/Preferences.h"
#include "Foundation/Defaults.h"
#include "Foundation/KeyCombo.h"

#include "support/TempDir.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tovi;

namespace {

// Modifier masks as stored: 0x20000 is Shift and 0x80000 is Alt, so 0xA0000 is both together. The
// display tests below spell out the same bits.
constexpr std::uint32_t shift = 0x20000;
constexpr std::uint32_t shiftOption = 0xA0000;

// A fresh store for one test. `dir` must stay declared before `defaults`: members are built in
// that order, and `defaults` takes its path from `dir`. They are destroyed in reverse, so the
// folder outlives the store.
struct Store
{
    test::TempDir dir;
    Defaults defaults{{}, dir.path()};
};

} // namespace

TEST(Preferences, EmptyDefaults)
{
    Store store;
    Preferences preferences(store.defaults);
    EXPECT_EQ(preferences.trigger(WheelKind::convert), shift);
    EXPECT_EQ(preferences.trigger(WheelKind::tools), shiftOption);
    // Both wheels have an entry even though nothing is stored, because the defaults fill the gaps.
    EXPECT_EQ(preferences.triggers().size(), 2u);
    EXPECT_EQ(preferences.openWheelShortcut(), KeyCombo::defaultShortcut());
    EXPECT_TRUE(preferences.conflictingWheels().isEmpty());
    EXPECT_EQ(preferences.output(), OutputSettings::automatic());
}

TEST(Preferences, StoredTriggersAreMasked)
{
    struct Case
    {
        QJsonValue stored;
        std::uint32_t expected;
    };
    // The value is masked with the four modifier bits, 0x1E0000, and a result of 0 falls back to
    // the default. So 0x10000 leaves nothing and gives Shift, while 0x9A0000 loses 0x800000 and
    // gives 0x1A0000. Negative numbers must be refused before masking: the low bits of -5 would
    // otherwise pass as all four modifiers.
    const Case cases[] = {
        {qint64(0x10000), shift},                // Caps Lock only
        {qint64(0x120000), 0x120000},            // Shift+Super
        {qint64(-5), shift},                     // negative
        {qint64(0x1A0000 | 0x800000), 0x1A0000}, // extra bits dropped
        {QJsonValue("0x40000"), shift},          // not a number
        {QJsonValue(262144.0), 0x40000},         // a number that is whole
    };
    for (const Case &c : cases) {
        // A new store for each case, so that no value carries over from the one before.
        Store store;
        store.defaults.setValue("convertWheelTrigger", c.stored);
        EXPECT_EQ(Preferences(store.defaults).trigger(WheelKind::convert), c.expected)
            << QJsonDocument(QJsonArray{c.stored}).toJson().toStdString();
    }
}

TEST(Preferences, ConflictingWheels)
{
    Store store;
    store.defaults.setInteger("convertWheelTrigger", shiftOption);
    store.defaults.setInteger("toolsWheelTrigger", shiftOption);
    Preferences preferences(store.defaults);
    // Wheels that share a trigger are all listed, not just the later one, with convert ahead of
    // tools.
    EXPECT_EQ(preferences.conflictingWheels(), QList<WheelKind>({WheelKind::convert, WheelKind::tools}));
}

TEST(Preferences, SetTriggerStoresAndSignals)
{
    Store store;
    Preferences preferences(store.defaults);
    int signals = 0;
    // A lambda connected without a context object runs directly inside the emit, so the counter
    // can be checked right after the setter returns, with no event loop.
    QObject::connect(&preferences, &Preferences::triggersChanged, [&] { ++signals; });
    preferences.setTrigger(0x140000, WheelKind::tools);
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(store.defaults.integer("toolsWheelTrigger"), 0x140000);
    // Setting the value already held must stay silent.
    preferences.setTrigger(0x140000, WheelKind::tools);
    EXPECT_EQ(signals, 1);
    // setTriggers alone never stores.
    preferences.setTriggers({{WheelKind::convert, 0x100000}, {WheelKind::tools, 0x140000}});
    // The tools trigger is unchanged here, so the new convert trigger alone is enough for one
    // signal.
    EXPECT_EQ(signals, 2);
    EXPECT_FALSE(store.defaults.contains("convertWheelTrigger"));
    // The 0x140000 comes from the earlier `setTrigger`, which wrote the tools key and left the
    // convert key absent.
    EXPECT_EQ(Preferences(store.defaults).trigger(WheelKind::tools), 0x140000u);
}

TEST(Preferences, ShortcutDecoding)
{
    const KeyCombo fallback = KeyCombo::defaultShortcut();
    // The two empty optionals mean different things: as input, `nullopt` is "nothing stored" and
    // gives the default; as a result, it is "no shortcut", which must be stored as the exact text
    // "off".
    EXPECT_EQ(Preferences::decode(std::nullopt), fallback);
    EXPECT_EQ(Preferences::decode(QString("off")), std::nullopt);
    // Anything that can't be read in full gives the default, never a partly filled combination.
    // The word is case-sensitive, a missing name or a code given as text is refused, and so is
    // 4294967296, one more than 32 bits can hold; 4294967295 is still accepted below.
    for (const char *text :
         {"Off", "", "{", "[]", R"({"keyCode":0,"modifierFlags":131072,"keyName":"A"})",
          R"({"keyCode":-1,"modifierFlags":262144,"keyName":"A"})",
          R"({"keyCode":4294967296,"modifierFlags":262144,"keyName":"A"})", R"({"keyCode":40,"modifierFlags":262144})",
          R"({"keyCode":"40","modifierFlags":262144,"keyName":"K"})",
          R"({"keyCode":40.5,"modifierFlags":262144,"keyName":"K"})"})
        EXPECT_EQ(Preferences::decode(QString(text)), fallback) << text;

    // The order of the JSON keys doesn't matter. 1703936 is 0x1A0000.
    const auto combo = Preferences::decode(QString(R"({"keyName":"K","keyCode":40,"modifierFlags":1703936})"));
    ASSERT_TRUE(combo);
    EXPECT_EQ(*combo, (KeyCombo{40, 0x1A0000, "K"}));
    // Bits are not masked.
    const auto wide = Preferences::decode(QString(R"({"keyCode":4294967295,"modifierFlags":1310720,"keyName":"?"})"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->keyCode, 4294967295u);
    EXPECT_EQ(wide->modifierFlags, 0x140000u);
}

TEST(Preferences, ShortcutEncodingRoundTrips)
{
    EXPECT_EQ(Preferences::encode(std::nullopt), "off");
    const KeyCombo combo{96, 0x140000, "F5"};
    EXPECT_EQ(Preferences::decode(Preferences::encode(combo)), combo);
    // Parsing the text without `decode` pins the stored format itself. The round trip alone would
    // still pass if both directions changed together, and settings already on disk would then no
    // longer be read.
    const QJsonObject json = QJsonDocument::fromJson(Preferences::encode(combo).toUtf8()).object();
    EXPECT_EQ(json.value("keyCode").toInteger(), 96);
    EXPECT_EQ(json.value("modifierFlags").toInteger(), 0x140000);
    EXPECT_EQ(json.value("keyName").toString(), "F5");
}

TEST(Preferences, WritesAlwaysSignalsOnChange)
{
    Store store;
    Preferences preferences(store.defaults);
    int shortcutSignals = 0;
    int outputSignals = 0;
    QObject::connect(&preferences, &Preferences::openWheelShortcutChanged, [&] { ++shortcutSignals; });
    QObject::connect(&preferences, &Preferences::outputChanged, [&] { ++outputSignals; });

    preferences.setOpenWheelShortcut(KeyCombo::defaultShortcut()); // equal: stored, not signalled
    EXPECT_EQ(shortcutSignals, 0);
    EXPECT_TRUE(store.defaults.contains("openWheelShortcut"));
    preferences.setOpenWheelShortcut(std::nullopt);
    EXPECT_EQ(shortcutSignals, 1);
    EXPECT_EQ(store.defaults.string("openWheelShortcut"), QString("off"));

    preferences.setOutput(OutputSettings::automatic());
    EXPECT_EQ(outputSignals, 0);
    EXPECT_EQ(store.defaults.string("outputSettings"), OutputSettings::automatic().stored());
    OutputSettings changed;
    changed.audio.kbps = 160;
    preferences.setOutput(changed);
    EXPECT_EQ(outputSignals, 1);

    // Read anew from the store. The empty shortcut comes from the stored "off"; had the key been
    // missing, the default would be back.
    Preferences again(store.defaults);
    EXPECT_EQ(again.openWheelShortcut(), std::nullopt);
    EXPECT_EQ(again.output(), changed);
}

TEST(Preferences, StoredOutputIsClamped)
{
    Store store;
    // A bad field is dropped by itself: 200 leaves the audio rate unset, while the valid frame
    // rate beside it survives.
    store.defaults.setString("outputSettings", R"({"audio":{"kbps":200},"gif":{"frameRate":24}})");
    Preferences preferences(store.defaults);
    EXPECT_FALSE(preferences.output().audio.kbps);
    EXPECT_EQ(preferences.output().gif.frameRate, 24);
    // A value of the wrong type reads as no text.
    store.defaults.setInteger("outputSettings", 3);
    EXPECT_EQ(Preferences(store.defaults).output(), OutputSettings::automatic());
}

TEST(KeyCombo, Display)
{
    // Modifiers are written in a fixed order, Ctrl, Alt, Shift, Super, whatever the numeric order
    // of their bits: 0x180000 is Alt (0x80000) plus Super (0x100000).
    EXPECT_EQ(KeyCombo::defaultShortcut().displayString(), "Ctrl+Alt+Space");
    EXPECT_EQ((KeyCombo{40, 0x180000, "K"}).displayString(), "Alt+Super+K");
    EXPECT_EQ((KeyCombo{96, 0, "F5"}).displayString(), "F5");
    EXPECT_EQ(TriggerKeys::describe(0x1E0000), "Ctrl+Alt+Shift+Super");
    EXPECT_EQ(TriggerKeys::describe(0xA0000), "Alt+Shift");
    // A bit outside the four modifiers adds no text.
    EXPECT_EQ(TriggerKeys::describe(0x10000), "");
    EXPECT_EQ(TriggerKeys::name(TriggerKey::control), "Control");
}

TEST(KeyCombo, KeyEquivalentAndNames)
{
    // A function key has no character. Letters come out in lower case, and the return sign and
    // Space map to the characters they type.
    EXPECT_EQ((KeyCombo{96, 0, "F5"}).keyEquivalent(), std::nullopt);
    EXPECT_EQ((KeyCombo{40, 0, "K"}).keyEquivalent(), QChar('k'));
    EXPECT_EQ((KeyCombo{36, 0, "↩"}).keyEquivalent(), QChar('\r'));
    EXPECT_EQ(KeyCombo::defaultShortcut().keyEquivalent(), QChar(' '));
    EXPECT_EQ(KeyCombo::name(49), QString("Space"));
    EXPECT_EQ(KeyCombo::name(122), QString("F1"));
    // Code 40 has no fixed name, so a combination has to carry the letter in its own `keyName`.
    EXPECT_EQ(KeyCombo::name(40), std::nullopt);
}
