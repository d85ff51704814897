#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviMaterial.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <gtest/gtest.h>

using namespace tovi;
namespace C = ToviContrast;
namespace M = ToviSettingsMetrics;

TEST(ToviContrast, Arithmetic)
{
    EXPECT_NEAR(C::ratio(Qt::white, Qt::black), 21, 1e-9);
    EXPECT_NEAR(C::ratio(Qt::white, Qt::white), 1, 1e-9);
    EXPECT_NEAR(C::ratio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    EXPECT_EQ(C::over(QColor(0, 0, 0, 0), QColor(10, 20, 30)), QColor(10, 20, 30));
    EXPECT_EQ(C::over(QColor(255, 255, 255, 255), QColor(10, 20, 30), 0.0), QColor(10, 20, 30));
    const QColor deep = C::deepenedForWhite(QColor(0x34, 0x99, 0xff), 4.5);
    EXPECT_GE(C::ratio(Qt::white, deep), 4.5);
    EXPECT_LT(C::ratio(Qt::white, deep), 4.8); // no darker than it needs to be
    EXPECT_EQ(C::deepenedForWhite(Qt::black, 4.5), QColor(Qt::black));
}

TEST(ToviContrast, KitTextOnItsBackgrounds)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QColor window = dark ? QColor(38, 38, 38) : QColor(236, 236, 236);
        const QColor row = C::over(M::rowColor().resolve(dark), window);
        for (const QColor &under : {window, row}) {
            EXPECT_GE(C::ratio(C::over(M::textPrimary().resolve(dark), under), under), C::text);
            EXPECT_GE(C::ratio(C::over(M::textSecondary().resolve(dark), under), under), C::text);
            EXPECT_GE(C::ratio(C::over(M::textTertiary().resolve(dark), under), under), C::text);
            EXPECT_GE(C::ratio(C::over(M::textDisabled().resolve(dark), under), under), C::largeText);
        }
        // Buttons: white on the prominent fill; a disabled one still reads.
        EXPECT_GE(C::ratio(Qt::white, ToviTheme::accentFill()), C::text);
        const QColor neutral = C::over(M::neutralButtonFill().resolve(dark), window);
        EXPECT_GE(C::ratio(C::over(M::textPrimary().resolve(dark), neutral), neutral), C::text);
        EXPECT_GE(C::ratio(M::textDisabled().resolve(dark), neutral), C::largeText);
        // Warning text (a shortcut taken twice) on the window and on rows.
        for (const QColor &under : {window, row})
            EXPECT_GE(C::ratio(M::textError().resolve(dark), under), C::text);
        // The selected tab's symbol on its plate (a graphic: 3:1).
        const QColor plate = C::over(M::neutralButtonFill().resolve(dark), window);
        EXPECT_GE(C::ratio(ToviTheme::accentInk(dark), plate), C::largeText);
        // A hovered link row's title, in the accent's ink, on its row.
        EXPECT_GE(C::ratio(ToviTheme::accentInk(dark), row), C::text);
        // The off switch's track against its row.
        EXPECT_GE(C::ratio(C::over(M::switchOffTrack().resolve(dark), row), row), 1.6);
        // Text on the glass material of floating panels.
        for (bool translucent : {false, true}) {
            for (const QColor &behind : {QColor(Qt::black), QColor(Qt::white)}) {
                const QColor glass = C::over(ToviMaterial::tint(dark, translucent), behind);
                EXPECT_GE(C::ratio(ToviMaterial::primaryLabel(dark), glass), C::text);
            }
        }
    }
}

// The settings pages' quieter texts: section titles and subtitles (tertiary)
// on the window and on rows, and the unlit chips' labels (secondary) on the
// neutral capsule.
TEST(ToviContrast, SettingsPagesQuieterTexts)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QColor window = dark ? QColor(38, 38, 38) : QColor(236, 236, 236);
        const QColor row = C::over(M::rowColor().resolve(dark), window);
        for (const QColor &under : {window, row})
            EXPECT_GE(C::ratio(C::over(M::textTertiary().resolve(dark), under), under), C::text);
        const QColor chip = C::over(M::neutralButtonFill().resolve(dark), row);
        EXPECT_GE(C::ratio(C::over(M::textSecondary().resolve(dark), chip), chip), C::text);
        EXPECT_GE(C::ratio(Qt::white, ToviTheme::accentFill()), C::text);
    }
}
