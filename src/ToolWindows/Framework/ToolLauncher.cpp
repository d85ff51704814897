#include "ToolWindows/Framework/ToolLauncher.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/Localized.h"
#include "Support/ToastController.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToolWindows/Framework/ToolJobs.h"

#include <QHash>
#include <QLabel>
#include <QWidget>

namespace tovi::ToolLauncher {

namespace {

constexpr auto kNoticeDuration = std::chrono::milliseconds(1800);

QHash<FileTool, ToolEditor> &overrides()
{
    static QHash<FileTool, ToolEditor> table;
    return table;
}

void notAvailable(ToastSink &toasts, QPointF near)
{
    toasts.show(
        Toast{QStringLiteral("info.circle"), tovi::tr("This tool isn’t available yet"), std::nullopt, std::nullopt, {}},
        kNoticeDuration, near.toPoint());
}

} // namespace

Services shared()
{
    ToastSink *toasts = ToastController::shared();
    static struct Silent : ToastSink
    {
        void present(const Toast &, const QPoint &, std::function<void()>) override {}
        void updateProgress(const ToastProgress &, const std::optional<QString> &) override {}
        void show(const Toast &, std::chrono::milliseconds, std::optional<QPoint>) override {}
    } silent;
    return {ConversionRunner::shared(), toasts ? *toasts : silent};
}

const ToolEditor *editor(FileTool tool)
{
    const auto overridden = overrides().constFind(tool);
    if (overridden != overrides().constEnd())
        return &*overridden;
    for (const ToolEditor *candidate : toolEditors()) {
        if (candidate->tool == tool)
            return candidate;
    }
    return nullptr;
}

EditorWindowController *open(FileTool tool, const QStringList &paths, QPointF near)
{
    return open(tool, paths, near, shared());
}

EditorWindowController *open(FileTool tool, const QStringList &paths, QPointF near, const Services &services)
{
    if (paths.isEmpty())
        return nullptr;
    const FileToolRow &row = FileTools::row(tool);
    if (row.opening == ToolOpening::queued) {
        if (!ToolJobs::queue(services.runner, tool, paths, near.toPoint()))
            notAvailable(services.toasts, near);
        return nullptr;
    }
    const ToolEditor *made = editor(tool);
    if (!made) {
        notAvailable(services.toasts, near);
        return nullptr;
    }

    ToolInput input{tool, paths, {}};
    if (row.opening == ToolOpening::imageEditor) {
        // Every picture in drop order; the first that fails stops the launch.
        for (const QString &path : paths) {
            try {
                input.images.append(EditableImage::load(path));
            } catch (const Error &error) {
                services.toasts.show(Toast{QStringLiteral("exclamationmark.triangle"),
                                           tovi::tr("Couldn’t open image"),
                                           error.description(),
                                           std::nullopt,
                                           {}},
                                     kNoticeDuration);
                return nullptr;
            }
        }
    }
    const QSize size = FileTools::windowSize(tool, paths.size());
    auto make = made->make;
    EditorWindowController *controller = EditorWindowController::present(
        size, near.toPoint(), [make, &input](const EditorActions &actions) { return make(input, actions); });
    // What window lists and screen readers name the window: the header's title.
    const auto *chrome = controller->content()->findChild<EditorChrome *>();
    controller->window()->setWindowTitle(chrome ? chrome->titleLabel()->text() : FileTools::title(tool));
    return controller;
}

Override::Override(ToolEditor editor)
    : m_tool(editor.tool)
{
    overrides().insert(editor.tool, editor);
}

Override::~Override()
{
    overrides().remove(m_tool);
}

} // namespace tovi::ToolLauncher
