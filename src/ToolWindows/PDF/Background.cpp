/*
 * Turns the results of background work into calls on the window's actions and picks the text of a
 * save button. An exception is rethrown to sort it by type, so a failure pointer must not be null;
 * deliver() checks that before passing it on.
 */
#include "ToolWindows/PDF/Background.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"

namespace tovi::PDFWindows {

bool reportFailure(const std::exception_ptr &failure, const EditorActions &actions)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled &) {
        return false;
    } catch (const Error &error) {
        if (actions.failed)
            actions.failed(error);
    } catch (const std::exception &) {
        if (actions.failed)
            actions.failed(ConversionError::failed(tr("Something went wrong.")));
    }
    return true;
}

void deliver(const Outcome<SaveOutcome> &outcome, const EditorActions &actions)
{
    if (outcome.error)
        reportFailure(outcome.error, actions);
    else if (actions.finished)
        actions.finished(outcome.value);
}

// The count matters only with several files: 0 gives noFile, 1 oneFile and 3 the counted text.
QString primaryTitle(const PrimaryTitles &titles, bool working, bool severalFiles, int changedFiles)
{
    if (working)
        return tr(titles.working);
    if (!severalFiles)
        return tr(titles.single);
    if (changedFiles == 1)
        return tr(titles.oneFile);
    if (changedFiles >= 2)
        return tr(titles.files, changedFiles);
    return tr(titles.noFile);
}

} // namespace tovi::PDFWindows
