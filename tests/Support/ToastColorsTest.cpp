/*
 * Checks by calculation, without drawing, that a toast's colours stay readable in light and dark,
 * opaque and translucent. The material is laid over black, white and mid grey first, since a
 * translucent one takes on part of the desktop behind it, and the text and bar are measured
 * against that mixture.
 */
#include "Support/ToastColors.h"
#include "ToviKit/ToviContrast.h"

#include <gtest/gtest.h>

using namespace tovi;
namespace C = ToviContrast;

TEST(ToastColors, TextAndSymbolsKeepTheirContrast)
{
    const QColor accent(0x34, 0x99, 0xff);
    for (bool dark : {false, true}) {
        for (bool translucent : {false, true}) {
            SCOPED_TRACE(testing::Message() << "dark " << dark << " translucent " << translucent);
            const ToastColors c = ToastColors::of(dark, translucent, accent);
            for (const QColor &behind : {QColor(Qt::black), QColor(Qt::white), QColor(128, 128, 128)}) {
                const QColor material = C::over(c.material, behind);
                EXPECT_GE(C::ratio(c.primary, material), C::text);
                EXPECT_GE(C::ratio(c.secondary, material), C::text);
                // The disc lies between symbol and material, so it is blended onto the material
                // before the symbol is compared with it.
                EXPECT_GE(C::ratio(c.cancelSymbol, C::over(c.cancelDisc, material)), C::graphics);
                EXPECT_GE(C::ratio(c.bar, material), C::graphics);
            }
        }
    }
    for (const char *symbol : {"checkmark", "info.circle", "exclamationmark.triangle", "xmark"})
        EXPECT_GE(C::ratio(Qt::white, ToastColors::symbolDisc(QString::fromLatin1(symbol), accent)), C::text) << symbol;
    // A failure never wears the colour of a result.
    EXPECT_NE(ToastColors::symbolDisc(QStringLiteral("exclamationmark.triangle"), accent),
              ToastColors::symbolDisc(QStringLiteral("checkmark"), accent));
}
