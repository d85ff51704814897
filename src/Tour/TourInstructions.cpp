/*
 * Builds the texts and keycap labels for the tour's practice steps from the step and the user's
 * preferences. steps asks TourSteps::wheel which wheel a step teaches, and that wheel's trigger
 * chord becomes the labels through the two keys overloads. Nothing is stored, so a changed
 * preference shows at the next call.
 */
#include "Tour/TourInstructions.h"

#include "Foundation/Localized.h"
#include "Foundation/ModifierFlags.h"
#include "Foundation/Preferences.h"
#include "Tour/PracticeFiles.h"

namespace tovi::TourInstructions {

QStringList keys(std::uint32_t chord)
{
    struct Key
    {
        std::uint32_t bit;
        const char *label;
    };
    // The table's order sets the order of the labels, whatever the bits' values: 0x120000 gives
    // Shift, then Super. Bits not in the table are ignored, and a chord of 0 gives an empty list.
    static constexpr Key order[] = {
        {0x40000, "Ctrl"},
        {0x80000, "Alt"},
        {0x20000, "Shift"},
        {0x100000, "Super"},
    };
    QStringList labels;
    for (const Key &key : order) {
        if (chord & key.bit)
            labels.append(QString::fromLatin1(key.label));
    }
    return labels;
}

QStringList keys(const Preferences &preferences, WheelKind wheel)
{
    return keys(preferences.trigger(wheel));
}

QString dropTarget(TourStep step)
{
    return step == TourStep::tools ? tr("Crop") : QStringLiteral("PNG");
}

QList<TourInstruction> steps(const Preferences &preferences, TourStep step)
{
    const std::optional<WheelKind> wheel = TourSteps::wheel(step);
    if (!wheel)
        return {};
    const QString name = u"**" + PracticeFiles::photoName() + u"**";
    return {
        {tr("Drag %1 from here and keep holding the mouse button.", name), {}},
        {tr("While you’re dragging, tap these keys. No need to keep holding them."), keys(preferences, *wheel)},
        {tr("Drop on **%1**.", dropTarget(step)), {}},
    };
}

std::optional<QString> tip(TourStep step)
{
    if (step == TourStep::convert)
        return tr("The result is saved next to the original, and nothing is overwritten. Hold **Alt** as you drop "
                  "to choose the quality for this one conversion.");
    if (step == TourStep::tools)
        return tr("Tools open a small editor that saves a copy. Drag several photos to edit them all at once.");
    return std::nullopt;
}

} // namespace tovi::TourInstructions
