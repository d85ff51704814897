/*
 * Holds the fixed facts about the tour's steps: their order, stored names, texts and wheels, and
 * the test for having done one. The functions are lookups on the step; isCompletedBy() also looks
 * at what the user did. The order in all() decides where moving back and forth leads, so a new
 * step needs its place there as well as in the switches.
 */
#include "Tour/TourStep.h"

#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"

#include <algorithm>

namespace tovi::TourSteps {

const QList<TourStep> &all()
{
    static const QList<TourStep> steps{TourStep::welcome, TourStep::convert, TourStep::tools, TourStep::finish};
    return steps;
}

const QList<TourStep> &practice()
{
    static const QList<TourStep> steps{TourStep::convert, TourStep::tools};
    return steps;
}

QString rawValue(TourStep step)
{
    // The last step leaves by break to the return below. With no default case, a compiler can
    // still warn about a step left out.
    switch (step) {
    case TourStep::welcome:
        return QStringLiteral("welcome");
    case TourStep::convert:
        return QStringLiteral("convert");
    case TourStep::tools:
        return QStringLiteral("tools");
    case TourStep::finish:
        break;
    }
    return QStringLiteral("finish");
}

std::optional<TourStep> fromRawValue(const QString &raw)
{
    // Searching with rawValue() keeps both directions in agreement, as a name is spelled in one
    // place.
    for (TourStep step : all()) {
        if (rawValue(step) == raw)
            return step;
    }
    return std::nullopt;
}

QString title(TourStep step)
{
    switch (step) {
    case TourStep::welcome:
        return tr("Welcome");
    case TourStep::convert:
        return tr("Convert a photo");
    case TourStep::tools:
        return tr("Crop it with Tools");
    case TourStep::finish:
        break;
    }
    return tr("All set");
}

QString summary(TourStep step)
{
    switch (step) {
    case TourStep::welcome:
        return tr("Two minutes, with a photo made for practice. Nothing of yours is touched.");
    case TourStep::convert:
        return tr("Any file becomes the format you need, saved right next to it.");
    case TourStep::tools:
        return tr("Crop, resize, compress or remove the background, without opening another app.");
    case TourStep::finish:
        break;
    }
    return tr("Tovi Convert stays in the panel. The rest is in Settings.");
}

std::optional<WheelKind> wheel(TourStep step)
{
    if (step == TourStep::convert)
        return WheelKind::convert;
    if (step == TourStep::tools)
        return WheelKind::tools;
    return std::nullopt;
}

bool isCompletedBy(TourStep step, const TourEvent &event)
{
    if (event.kind != TourEvent::Kind::commandRun)
        return false;
    // With no paths this is false, so a command run on nothing completes no step.
    const bool onPicture = std::any_of(event.paths.begin(), event.paths.end(),
                                       [](const QString &path) { return FileKinds::of(path) == FileKind::image; });
    if (step == TourStep::convert)
        return event.command.isConvert() && onPicture;
    if (step == TourStep::tools)
        return !event.command.isConvert() && onPicture;
    return false;
}

} // namespace tovi::TourSteps
