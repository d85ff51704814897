#include "Support/ToastColors.h"

#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviMaterial.h"

namespace tovi {

ToastColors ToastColors::of(bool dark, bool translucent, const QColor &accent)
{
    ToastColors c;
    c.material = ToviMaterial::tint(dark, translucent);
    c.primary = ToviMaterial::primaryLabel(dark);
    c.secondary = dark ? QColor(178, 178, 184) : QColor(82, 82, 88);
    c.cancelDisc = dark ? QColor(255, 255, 255, 38) : QColor(0, 0, 0, 26);
    c.cancelSymbol = c.secondary;
    c.track = dark ? QColor(255, 255, 255, 38) : QColor(0, 0, 0, 30);
    // The bar stands 3:1 off the material: the accent itself on the dark glass,
    // deepened on the light one.
    c.bar = dark ? accent : ToviContrast::deepenedForWhite(accent, 5.2);
    return c;
}

QColor ToastColors::symbolDisc(const QString &systemImage, const QColor &accent)
{
    if (systemImage.startsWith(QLatin1String("exclamationmark")))
        return QColor(0xC4, 0x2B, 0x1C); // failure
    if (systemImage == QLatin1String("xmark"))
        return QColor(0x6E, 0x6E, 0x73); // cancelled
    return ToviContrast::deepenedForWhite(accent, 4.5);
}

} // namespace tovi
