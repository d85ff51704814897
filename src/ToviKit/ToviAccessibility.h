#pragma once

#include <QString>

class QWidget;

namespace tovi::ToviAccessibility {

// Reads `text` out through assistive technology: an alert event from
// `source`, named by the text (no-op when nothing listens).
void announce(QWidget *source, const QString &text);

// Presents the widget (a section title) as a heading named `title`.
void markAsHeading(QWidget *widget, const QString &title);

// Haptic feedback has no counterpart on this system; kept so callers read
// like the design.
inline void performHapticFeedback() {}

} // namespace tovi::ToviAccessibility
