// Every tool editor of the application, one line each: X(<name>Editor) for
// the `extern const ToolEditor <name>Editor` defined in the tool's folder.
// A tool without a line answers "This tool isn’t available yet".

#include "ToolWindows/Framework/ToolLauncher.h"

// clang-format off
#define TOVI_TOOL_EDITORS(X) \
    X(compressEditor) \
    X(cropEditor) \
    X(resizeEditor) \
    X(metadataEditor) \
    X(removeBackgroundEditor) \
    X(trimEditor) \
    X(compressVideoEditor) \
    X(ocrEditor) \
    X(organizePagesEditor) \
    X(splitPDFEditor) \
    X(compressPDFEditor)
// clang-format on

namespace tovi {

namespace Editors {
#define TOVI_DECLARE_EDITOR(name) extern const ToolEditor name;
TOVI_TOOL_EDITORS(TOVI_DECLARE_EDITOR)
#undef TOVI_DECLARE_EDITOR
} // namespace Editors

const QList<const ToolEditor *> &toolEditors()
{
#define TOVI_LIST_EDITOR(name) &Editors::name,
    static const QList<const ToolEditor *> list = {TOVI_TOOL_EDITORS(TOVI_LIST_EDITOR)};
#undef TOVI_LIST_EDITOR
    return list;
}

} // namespace tovi
