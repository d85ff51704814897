#pragma once

// Colours and sizes of the settings forms. Colours adapt to the appearance
// the widget is drawn in: resolve them with the widget's palette.

#include "ToviKit/ToviTheme.h"

namespace tovi::ToviSettingsMetrics {

const ToviAdaptiveColor &textPrimary();
const ToviAdaptiveColor &textSecondary();
const ToviAdaptiveColor &textTertiary();
// Text of a disabled control: quieter than secondary, still 3:1 on the window.
const ToviAdaptiveColor &textDisabled();
// Text that warns (a conflict, a failure): red that reads at 4.5:1 on the window and rows.
const ToviAdaptiveColor &textError();
const ToviAdaptiveColor &neutralButtonFill();
const ToviAdaptiveColor &pickerPillFill();
// The track of a switch that is off.
const ToviAdaptiveColor &switchOffTrack();
const ToviAdaptiveColor &rowColor();
const ToviAdaptiveColor &rowBorder();

inline constexpr double rowHeight = 44;
inline constexpr double rowRadius = 16;
inline constexpr double rowBorderWidth = 1;
inline constexpr double rowSpacing = 12;
inline constexpr double rowHorizontalInset = 14;
inline constexpr double rowVerticalInset = 8;
inline constexpr double sectionTitleHorizontalInset = 10;
inline constexpr double contentHorizontalPadding = 16;
inline constexpr double pageMaxWidth = 640;

QFont sectionTitleFont(); // 13, medium
QFont footerFont();       // 12, default weight

} // namespace tovi::ToviSettingsMetrics
