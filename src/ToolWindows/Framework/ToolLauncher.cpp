#include "ToolWindows/Framework/ToolLauncher.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/GuiWork.h"
#include "Foundation/Localized.h"
#include "Support/ToastController.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorLoadingView.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToolWindows/Framework/ToolJobs.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <optional>
#include <stop_token>

namespace tovi::ToolLauncher {

namespace {

constexpr auto kNoticeDuration = std::chrono::milliseconds(1800);

QHash<FileTool, ToolEditor> &overrides()
{
    static QHash<FileTool, ToolEditor> table;
    return table;
}

// Reads pictures with their previews off the GUI thread, one after another
// (libvips keeps one error buffer for the process, and a decoder failure it
// reports only there must not be cleared by a neighbour's load; each load has
// the whole thread budget), and hands them to the GUI thread in drop order, or
// the first failure. Stops when the window closes.
namespace PictureLoad {

struct Result
{
    QList<EditableImage> images;
    std::optional<QString> failure;
};

void start(EditorWindowController *window, const QStringList &paths, int previewSize, std::function<void(Result)> done)
{
    GuiWork::Handle work =
        GuiWork::start(window, WhenClosed::cancels,
                       [paths, previewSize, done = std::move(done)](const CancelToken &cancel) -> GuiWork::Delivery {
                           Result result;
                           for (const QString &path : paths) {
                               try {
                                   result.images.append(EditableImage::loadPreviewed(path, previewSize, cancel));
                               } catch (const Cancelled &) {
                                   return {};
                               } catch (const Error &error) {
                                   // Pictures after a failure are not needed.
                                   result.failure = error.description();
                                   break;
                               } catch (const std::exception &) {
                                   result.failure = EditableImageError::unreadable(path).description();
                                   break;
                               }
                               if (cancel.stop_requested())
                                   return {};
                           }
                           if (result.failure)
                               result.images.clear();
                           return [done, result = std::move(result)]() mutable { done(std::move(result)); };
                       });
    QObject::connect(window, &EditorWindowController::closed, [work]() mutable { work.cancel(); });
}

} // namespace PictureLoad

// What window lists and screen readers name the window: the header's title,
// or the tool's while no editor is in it.
void nameWindow(EditorWindowController *window, FileTool tool)
{
    const auto *chrome = window->content() ? window->content()->findChild<EditorChrome *>() : nullptr;
    window->window()->setWindowTitle(chrome ? chrome->titleLabel()->text() : FileTools::title(tool));
}

void couldNotOpen(ToastSink &toasts, const QString &reason)
{
    toasts.show(
        Toast{QStringLiteral("exclamationmark.triangle"), tovi::tr("Couldn’t open image"), reason, std::nullopt, {}},
        kNoticeDuration);
}

// Why the first of the pictures whose header cannot be read fails, if one
// cannot: a file that is no picture, or one too large, opens no window. Only
// the headers are read (a few kilobytes each); damage further in shows when
// the pixels are read.
std::optional<QString> unreadableHeader(const QStringList &paths)
{
    for (const QString &path : paths) {
        try {
            EditableImage::load(path, EditableImage::Access::header);
        } catch (const Error &error) {
            return error.description();
        } catch (const std::exception &) {
            return EditableImageError::unreadable(path).description();
        }
    }
    return std::nullopt;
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

bool opening(const EditorWindowController *window)
{
    return window && dynamic_cast<const EditorLoadingView *>(window->content());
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

    const QSize size = FileTools::windowSize(tool, paths.size());
    auto make = made->make;
    if (row.opening != ToolOpening::imageEditor) {
        const ToolInput input{tool, paths, {}};
        EditorWindowController *window = EditorWindowController::present(
            size, near.toPoint(), [make, &input](const EditorActions &actions) { return make(input, actions); });
        nameWindow(window, tool);
        return window;
    }

    // Pictures: a file that is not one opens nothing. Otherwise the window
    // shows at once in its own frame, loading; its editor follows when every
    // picture's preview is read, off the GUI thread.
    if (const std::optional<QString> failure = unreadableHeader(paths)) {
        couldNotOpen(services.toasts, *failure);
        return nullptr;
    }
    const QString title = FileTools::title(tool);
    EditorWindowController *window =
        EditorWindowController::present(size, near.toPoint(), [&title, &paths, size](const EditorActions &actions) {
            return new EditorLoadingView(title, paths, size, actions);
        });
    nameWindow(window, tool);
    const QScreen *screen = QGuiApplication::screenAt(near.toPoint());
    const double ratio = screen ? screen->devicePixelRatio() : qApp->devicePixelRatio();
    const int previewSize = int(std::ceil(std::max(size.width(), size.height()) * std::max(ratio, 1.0)));
    const QPointer<EditorWindowController> guard(window);
    ToastSink *toasts = &services.toasts;
    PictureLoad::start(window, paths, previewSize, [guard, make, tool, paths, toasts](PictureLoad::Result loaded) {
        if (!guard || guard->isClosing())
            return;
        if (loaded.failure) {
            guard->dismiss();
            couldNotOpen(*toasts, *loaded.failure);
            return;
        }
        const ToolInput input{tool, paths, std::move(loaded.images)};
        guard->setContent(make(input, guard->actions()));
        nameWindow(guard, tool);
    });
    return window;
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
