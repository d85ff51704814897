#include "ToolWindows/Image/RemoveBackgroundEditorModel.h"

#include "Foundation/Localized.h"
#include "Image/BackgroundRemover.h"
#include "ToolWindows/Image/ToolWork.h"

#include <QFileInfo>

namespace tovi {

namespace {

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

RemoveBackgroundEditorModel::RemoveBackgroundEditorModel(QList<EditableImage> images, Remover remover, QObject *parent)
    : QObject(parent)
    , m_images(std::move(images))
    , m_remover(std::move(remover))
    , m_subjects(m_images.size())
{
    if (m_images.size() >= 2) {
        for (const EditableImage &image : m_images)
            m_thumbnails << image.thumbnail(160).toQImage();
    }
    detect();
}

RemoveBackgroundEditorModel::~RemoveBackgroundEditorModel()
{
    m_stop.request_stop();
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
    const int generation = ++m_generation;
    Q_EMIT changed();
    if (m_images.isEmpty())
        return;
    const int examined = m_index;
    ToolWork::start<QImage>(
        this,
        [remover = m_remover, pixels = m_images.at(examined).pixels, stop = m_stop.get_token()] {
            return remover(pixels, stop);
        },
        [examined, generation](RemoveBackgroundEditorModel &model, QImage cutOut, std::exception_ptr error) {
            const bool current = generation == model.m_generation;
            if (!error) {
                model.m_subjects[examined] = true;
                if (current)
                    model.m_result = std::move(cutOut);
            } else {
                try {
                    std::rethrow_exception(error);
                } catch (const Cancelled &) {
                    return;
                } catch (const BackgroundRemovalError &failure) {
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
    if (m_images.size() < 2) {
        // The one cut-out shown is written; the window closes when it is saved.
        ToolWork::start<QString>(
            this,
            [cutOut = m_result, image = m_images.at(m_index), stop = m_stop.get_token()] {
                return BackgroundRemover::save(cutOut, image, stop);
            },
            [actions](RemoveBackgroundEditorModel &model, QString path, std::exception_ptr error) {
                if (!error) {
                    actions.saved({path});
                    return;
                }
                model.m_saving = false;
                Q_EMIT model.changed();
                report(actions, error, QFileInfo(model.m_images.value(0).path).fileName());
            });
        return;
    }
    QPointer<RemoveBackgroundEditorModel> self(this);
    ToolWork::start<SaveOutcome>(
        this,
        [images = m_images, stop = m_stop.get_token(), self] {
            return BackgroundRemover::run(images, stop, [self](double fraction) {
                ToolWork::post(self, [fraction](RemoveBackgroundEditorModel &model) {
                    model.m_progress = fraction;
                    Q_EMIT model.changed();
                });
            });
        },
        [actions](RemoveBackgroundEditorModel &model, SaveOutcome outcome, std::exception_ptr error) {
            model.m_saving = false;
            Q_EMIT model.changed();
            if (!error)
                actions.finished(outcome);
            else
                report(actions, error, QFileInfo(model.m_images.value(0).path).fileName());
        });
}

} // namespace tovi
