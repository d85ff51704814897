#pragma once

#include <QColor>
#include <QObject>

namespace tovi {

// What the desktop reports of its look, as it changes: its colour scheme, its
// accent colour and whether it animates. A source says nothing of what it
// does not know.
class DesktopAppearance : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // The portal's color-scheme value: 0 no preference, 1 prefer dark, 2 prefer light.
    void colorSchemeChanged(quint32 scheme);
    // Invalid when the desktop has none.
    void accentChanged(const QColor &accent);
    void animationsChanged(bool enabled);
};

} // namespace tovi
