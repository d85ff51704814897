#pragma once

#include <QColor>
#include <QObject>

class QColorDialog;
class QWidget;

namespace tovi {

// The application's one colour panel (the kit's non-native colour dialog,
// without OK and Cancel: the colour applies as it is picked). Whenever it
// becomes visible it is put beside the frontmost tool window, 12 to the right
// when it fits on that screen, else to the left, tops aligned, kept on screen;
// after that it is left where the user puts it. GUI thread only.
namespace ColorPanel {

// The shared panel, made on first use.
QColorDialog *shared();
// Whether shared() has made it yet (asking does not make it).
bool exists();
// Starts watching the panel; later calls do nothing. Tool windows call it as they open.
void installPlacement();
// Moves the panel beside the window as described above (the visible area of
// the window's screen, else the primary screen's).
void place(QWidget *panel, QWidget *window);

} // namespace ColorPanel
} // namespace tovi
