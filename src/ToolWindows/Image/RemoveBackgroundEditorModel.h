#pragma once

#include "Foundation/GuiWork.h"
#include "Foundation/SaveError.h"
#include "Foundation/Work.h"
#include "Image/EditableImage.h"
#include "ToolWindows/Image/ImageToolWork.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace tovi {

// The state of the Remove Background window: the cut-out of the file shown
// (found on a helper thread whenever the shown file changes), which files
// turned out to have a subject, the source/result switch, and the save of one
// cut-out or of every file. Closing the window (deleting the model) stops the
// work within a few milliseconds and nothing more is written. GUI thread only.
class RemoveBackgroundEditorModel : public QObject
{
    Q_OBJECT
public:
    // What finds the cut-out of a picture on a helper thread:
    // BackgroundRemover::removeBackground, or a stand-in for tests.
    using Remover = std::function<QImage(const ImagePixels &pixels, const CancelToken &cancel)>;

    explicit RemoveBackgroundEditorModel(QList<EditableImage> images, QObject *parent = nullptr);
    RemoveBackgroundEditorModel(QList<EditableImage> images, Remover remover, QObject *parent = nullptr);
    ~RemoveBackgroundEditorModel() override;

    const QList<EditableImage> &images() const { return m_images; }
    int index() const { return m_index; }
    // Shows another file and looks for its subject; its detection before
    // keeps running only to record whether that file has a subject.
    void setIndex(int index);

    // The cut-out of the file shown, once found; null otherwise.
    const QImage &result() const { return m_result; }
    // The last failed detection's text; empty when none.
    const QString &errorMessage() const { return m_errorMessage; }
    // Per file: true a subject, false none, absent not examined (or failed otherwise).
    const QList<std::optional<bool>> &subjects() const { return m_subjects; }
    // The source of the file shown, for the preview and "Original".
    const QImage &source() const { return m_source; }
    bool showsOriginal() const { return m_showsOriginal; }
    void setShowsOriginal(bool shows);
    bool isSaving() const { return m_saving; }
    // The batch's share done (several files).
    double progress() const { return m_progress; }
    // 160-pixel thumbnails, with two or more files.
    const QList<QImage> &thumbnails() const { return m_thumbnails; }

    QList<bool> edited() const;
    int editedCount() const;
    QString primaryTitle() const;
    bool isPrimaryEnabled() const;
    // "Saved as a PNG with a transparent background." once the cut-out is shown, else " ".
    QString caption() const;

    void save(const EditorActions &actions);

Q_SIGNALS:
    void changed();

private:
    void detect();

    QList<EditableImage> m_images;
    Remover m_remover;
    int m_index = 0;
    QImage m_result;
    QString m_errorMessage;
    QList<std::optional<bool>> m_subjects;
    QImage m_source;
    bool m_showsOriginal = false;
    bool m_saving = false;
    double m_progress = 0;
    QList<QImage> m_thumbnails;
    int m_generation = 0;
    GuiWork::Handle m_detection;
    CoalescedProgress m_progressRelay;
};

} // namespace tovi
