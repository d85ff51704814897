/*
 * Keeps a single colour dialog and puts it beside the frontmost tool window whenever it is shown.
 * The dialog pointer and the installed flag are function-local statics, so creating the dialog and
 * turning on placement can happen in either order: whichever comes second attaches the event
 * filter. From then on each Show event leads to place(), which picks the window's screen and moves
 * the dialog there.
 */
#include "ToolWindows/Framework/ColorPanel.h"

#include "Platform/Platform.h"
#include "Platform/ScreenPlacement.h"
#include "ToolWindows/Framework/EditorPlacement.h"
#include "ToolWindows/Framework/EditorWindowController.h"

#include <QColorDialog>
#include <QEvent>
#include <QPointer>

namespace tovi::ColorPanel {

namespace {

QPointer<QColorDialog> &panel()
{
    // A QPointer turns null if the dialog is destroyed, so shared() then makes a new one instead
    // of returning a dangling pointer.
    static QPointer<QColorDialog> dialog;
    return dialog;
}

bool &installed()
{
    static bool done = false;
    return done;
}

// Places the panel each time it goes from hidden to shown.
class Watcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == panel().data()) {
            if (QWidget *window = EditorWindowController::frontmostWindow())
                place(panel(), window);
        }
        // False lets the event go on to the dialog; true would swallow it.
        return false;
    }
};

void watch(QColorDialog *dialog)
{
    // One watcher serves every dialog made and is never deleted.
    static Watcher *watcher = new Watcher;
    dialog->installEventFilter(watcher);
}

} // namespace

QColorDialog *shared()
{
    if (!panel()) {
        auto *dialog = new QColorDialog;
        dialog->setOption(QColorDialog::DontUseNativeDialog);
        dialog->setOption(QColorDialog::NoButtons);
        dialog->setOption(QColorDialog::ShowAlphaChannel, false);
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
        // Closing only hides the dialog, so it is reused and its next Show places it again.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        panel() = dialog;
        if (installed())
            watch(dialog);
    }
    return panel();
}

bool exists()
{
    return !panel().isNull();
}

void installPlacement()
{
    if (installed())
        return;
    installed() = true;
    if (panel())
        watch(panel());
}

void place(QWidget *panelWidget, QWidget *window)
{
    if (!panelWidget || !window)
        return;
    Platform &platform = Platform::current();
    const std::vector<QRectF> frames = platform.screenFrames();
    const std::vector<QRectF> areas = platform.availableAreas();
    const QRectF windowFrame = window->frameGeometry();
    std::optional<QRectF> visible;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The window's centre decides the screen. With frames spanning x 0–1920 and 1920–3840, a
        // window 600 wide at x 1700 has its centre at 2000 and takes areas[1], or the full frame
        // if that index has no area.
        if (ScreenPlacement::areaContaining(windowFrame.center(), {frames[i]})) {
            visible = i < areas.size() ? areas[i] : frames[i];
            break;
        }
    }
    if (!visible && !areas.empty())
        visible = areas.front();
    if (!visible)
        return;
    // The tool window's glass, not its shadow margin.
    QRectF glass = windowFrame;
    for (EditorWindowController *controller : EditorWindowController::openWindows()) {
        if (controller->window() == window)
            glass = QRectF(controller->contentFrame());
    }
    // The size includes the title bar and borders, matching move(), which positions a top-level
    // window by its frame.
    const QSizeF size = panelWidget->frameGeometry().size();
    const QPointF origin = EditorPlacement::colorPanelOrigin(size, glass, *visible);
    panelWidget->move(origin.toPoint());
}

} // namespace tovi::ColorPanel
