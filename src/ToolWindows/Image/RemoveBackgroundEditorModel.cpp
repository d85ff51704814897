/*
 * Finds the cut-out of the picture shown on a helper thread and saves either that one cut-out or
 * the whole list, while the window reads the state through getters. Construction and setIndex()
 * both go through detect(), which clears the old result, emits changed() and starts a run; its
 * callback fills in a cut-out or an error text and emits again. What a run learns about its file
 * is kept in m_subjects, from which the button's title and the batch's availability follow.
 */
#include "ToolWindows/Image/RemoveBackgroundEditorModel.h"

#include "Foundation/FileTool.h"
#include "Foundation/GuiWork.h"
#include "Foundation/Localized.h"
#include "Image/BackgroundRemover.h"
#include "ToolWindows/Image/ImageToolWork.h"

#include <QFileInfo>

namespace tovi {

namespace {

// Turns a failed save into one call of actions.failed, or into none when cancelling ended it. The
// error must not be null, since rethrowing a null exception_ptr is undefined behaviour.
void report(const EditorActions &actions, std::exception_ptr error, const QString &fileName)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
    } catch (const Error &failure) {
        actions.failed(failure);
    } catch (const std::exception &) {
        actions.failed(SaveError::failed(fileName));
    }
}

// The source as shown: its preview, or at most this size, never the full
// pixels on the GUI thread.
constexpr int kShownSide = 2048;

} // namespace

RemoveBackgroundEditorModel::RemoveBackgroundEditorModel(QList<EditableImage> images, QObject *parent)
    : RemoveBackgroundEditorModel(
        std::move(images),
        [](const ImagePixels &pixels, const CancelToken &cancel) {
            return BackgroundRemover::removeBackground(pixels, cancel);
        },
        parent)
{}

// m_subjects is sized from m_images, not from the parameter, which has been moved from by then;
// this relies on m_images being declared earlier in the class. Its entries start without a value,
// meaning not examined.
RemoveBackgroundEditorModel::RemoveBackgroundEditorModel(QList<EditableImage> images, Remover remover, QObject *parent)
    : QObject(parent)
    , m_images(std::move(images))
    , m_remover(std::move(remover))
    , m_subjects(m_images.size())
    , m_progressRelay([this](double fraction) {
        m_progress = fraction;
        Q_EMIT changed();
    })
{
    if (m_images.size() >= 2) {
        for (const EditableImage &image : m_images)
            m_thumbnails << image.thumbnail(160).toQImage();
    }
    detect();
}

RemoveBackgroundEditorModel::~RemoveBackgroundEditorModel()
{
    m_detection.cancel();
    BackgroundRemover::unloadModel();
}

void RemoveBackgroundEditorModel::setIndex(int index)
{
    if (index < 0 || index >= m_images.size() || index == m_index)
        return;
    m_index = index;
    detect();
}

void RemoveBackgroundEditorModel::setShowsOriginal(bool shows)
{
    if (m_showsOriginal == shows)
        return;
    m_showsOriginal = shows;
    Q_EMIT changed();
}

void RemoveBackgroundEditorModel::detect()
{
    m_result = QImage();
    m_errorMessage.clear();
    m_source = m_images.isEmpty() ? QImage() : m_images.at(m_index).thumbnail(kShownSide).toQImage();
    // Numbers the runs so that a late one can be told from the newest. Going from file 0 to 1 and
    // back gives runs 1, 2 and 3; when run 1 ends, its index matches the file shown but its number
    // does not, so only run 3 may fill m_result.
    const int generation = ++m_generation;
    Q_EMIT changed();
    if (m_images.isEmpty())
        return;
    const int examined = m_index;
    m_detection = GuiWork::run<QImage>(
        this, WhenClosed::cancels,
        [remover = m_remover, pixels = m_images.at(examined).pixels](const CancelToken &stop) {
            return remover(pixels, stop);
        },
        [this, examined, generation](GuiWork::Outcome<QImage> &outcome) {
            RemoveBackgroundEditorModel &model = *this;
            const bool current = generation == model.m_generation;
            if (outcome.value) {
                model.m_subjects[examined] = true;
                if (current)
                    model.m_result = std::move(*outcome.value);
            } else {
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const Cancelled &) {
                    // A cancelled run says nothing about the file, so it leaves without changed().
                    return;
                } catch (const BackgroundRemovalError &failure) {
                    // Only a missing subject marks the file as having none; other failures leave
                    // its entry alone, and an empty entry still counts towards the batch.
                    if (failure.kind() == BackgroundRemovalError::Kind::NoSubject)
                        model.m_subjects[examined] = false;
                    if (current)
                        model.m_errorMessage = failure.description();
                } catch (const Error &failure) {
                    if (current)
                        model.m_errorMessage = failure.description();
                } catch (const std::exception &) {
                    if (current)
                        model.m_errorMessage = BackgroundRemovalError::failed().description();
                }
            }
            Q_EMIT model.changed();
        });
}

QList<bool> RemoveBackgroundEditorModel::edited() const
{
    // Files not examined yet count as edited: with subjects true, false and unset the list is
    // true, false, true, editedCount() is 2 and the button reads "Save 2 Images".
    QList<bool> out;
    for (const std::optional<bool> &subject : m_subjects)
        out << subject.value_or(true);
    return out;
}

int RemoveBackgroundEditorModel::editedCount() const
{
    return int(edited().count(true));
}

QString RemoveBackgroundEditorModel::primaryTitle() const
{
    if (m_images.size() < 2)
        return tovi::tr("Save");
    if (m_saving)
        return tovi::tr("Saving…");
    const int count = editedCount();
    if (count == 1)
        return tovi::tr("Save 1 Image");
    if (count > 1)
        return tovi::tr("Save %1 Images", count);
    return tovi::tr("Save Images");
}

bool RemoveBackgroundEditorModel::isPrimaryEnabled() const
{
    // One file needs its cut-out found first; with several, saving may start before any is
    // examined, as the batch works from the sources and not from m_result.
    if (m_images.size() < 2)
        return !m_result.isNull() && !m_saving;
    return !m_saving && editedCount() > 0;
}

QString RemoveBackgroundEditorModel::caption() const
{
    return m_result.isNull() ? QStringLiteral(" ") : tovi::tr("Saved as a PNG with a transparent background.");
}

void RemoveBackgroundEditorModel::save(const EditorActions &actions)
{
    if (!isPrimaryEnabled())
        return;
    m_saving = true;
    m_progress = 0;
    Q_EMIT changed();
    const QString name = QFileInfo(m_images.value(0).path).fileName();
    if (m_images.size() < 2) {
        // The one cut-out shown is written; the window closes when it is saved.
        GuiWork::run<QString>(
            this, FileTools::whenClosed(FileTool::removeBackground),
            [cutOut = m_result, image = m_images.at(m_index)](const CancelToken &stop) {
                return BackgroundRemover::save(cutOut, image, stop);
            },
            [this](GuiWork::Outcome<QString> &outcome) {
                if (outcome.value)
                    return;
                // Reached only on failure: after a success m_saving stays true, which keeps the
                // button off until the window closes.
                m_saving = false;
                Q_EMIT changed();
            },
            [actions, name](GuiWork::Outcome<QString> &outcome) {
                if (outcome.value)
                    actions.saved({*outcome.value});
                else
                    report(actions, outcome.error, name);
            });
        return;
    }
    GuiWork::run<SaveOutcome>(
        this, FileTools::whenClosed(FileTool::removeBackground),
        [images = m_images, progress = m_progressRelay.reporter()](const CancelToken &stop) {
            return BackgroundRemover::run(images, stop, progress);
        },
        [this](GuiWork::Outcome<SaveOutcome> &) {
            m_saving = false;
            Q_EMIT changed();
        },
        [actions, name](GuiWork::Outcome<SaveOutcome> &outcome) {
            if (outcome.value)
                actions.finished(*outcome.value);
            else
                report(actions, outcome.error, name);
        });
}

} // namespace tovi
