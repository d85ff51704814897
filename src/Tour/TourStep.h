#pragma once

#include "Foundation/WheelKind.h"
#include "Tour/TourEvent.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovi {

// The tour's four steps, in the order it shows them.
enum class TourStep { welcome, convert, tools, finish };

namespace TourSteps {

// [welcome, convert, tools, finish].
const QList<TourStep> &all();
// [convert, tools].
const QList<TourStep> &practice();

QString rawValue(TourStep step);
std::optional<TourStep> fromRawValue(const QString &raw);
QString title(TourStep step);
QString summary(TourStep step);
// The wheel a practice step is about.
std::optional<WheelKind> wheel(TourStep step);
// Whether `event` completes `step`: a command of the step's wheel run on files
// of which at least one is a picture.
bool isCompletedBy(TourStep step, const TourEvent &event);

} // namespace TourSteps
} // namespace tovi
