#pragma once

#include "Foundation/FileTool.h"
#include "Foundation/SaveError.h"
#include "Image/EditableImage.h"

#include <QList>
#include <QPointF>
#include <QStringList>

#include <functional>

class QWidget;

namespace tovi {

class ConversionRunner;
class EditorWindowController;
class ToastSink;

// What a tool's editor is made from.
struct ToolInput
{
    FileTool tool;
    // The dropped files, in drop order.
    QStringList paths;
    // Image tools: every file as a picture, in drop order, with a preview the
    // size of the window and pixels decoded on their first read (off the GUI
    // thread: the models' work). Empty for the others, whose editors read
    // their files themselves and report failures in their window.
    QList<EditableImage> images;
};

// A tool's editor: builds the view of a new tool window. Each editor file
// defines one (`extern const ToolEditor <name>Editor{FileTool::…, make};`)
// and ToolWindows/ToolEditors.cpp lists it.
struct ToolEditor
{
    FileTool tool;
    QWidget *(*make)(const ToolInput &input, const EditorActions &actions);
};

// The `make` of an image tool's editor, built as Editor(images, actions).
template <typename Editor> QWidget *makeImageEditor(const ToolInput &input, const EditorActions &actions)
{
    return new Editor(input.images, actions);
}

// Turns a tool chosen on the Tools wheel into action: the tool's editor in a
// new window at the point, or the tool's queued request. GUI thread only.
namespace ToolLauncher {

struct Services
{
    ConversionRunner &runner;
    ToastSink &toasts;
};

// The application's queue and toasts.
Services shared();

// Opens the tool for the files at `near` (screen coordinates). No files:
// nothing, for every tool. A tool whose editor is not built yet answers "This
// tool isn’t available yet". Returns the window it opened, if any. An image
// tool reads the pictures' headers first: one that cannot be read opens no
// window and shows "Couldn’t open image". Otherwise its window shows at once,
// loading (EditorLoadingView), and gets its editor when the pictures'
// previews are read on worker threads; a picture whose pixels cannot be read
// closes it with "Couldn’t open image" instead.
EditorWindowController *open(FileTool tool, const QStringList &paths, QPointF near);
EditorWindowController *open(FileTool tool, const QStringList &paths, QPointF near, const Services &services);

// Whether the window still waits for its pictures (loading, no editor in it yet).
bool opening(const EditorWindowController *window);

// The editor of a tool; null while the tool has none.
const ToolEditor *editor(FileTool tool);

// Stands an editor in for the tool's own while it lives (tests).
class Override
{
public:
    explicit Override(ToolEditor editor);
    ~Override();
    Override(const Override &) = delete;
    Override &operator=(const Override &) = delete;

private:
    FileTool m_tool;
};

} // namespace ToolLauncher

// The editors of the application (ToolWindows/ToolEditors.cpp).
const QList<const ToolEditor *> &toolEditors();

} // namespace tovi
