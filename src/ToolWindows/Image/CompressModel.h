#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/TaskScheduler.h"
#include "Image/EditableImage.h"
#include "Image/ImageCompressor.h"
#include "ToolWindows/Image/ImageToolWork.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tovi {

// The compress tool's window state: the options, the live size estimate
// (0.25 s after the last change, each change cancelling the one before),
// and the batch. GUI thread; image work runs on threads of its own and stops
// when the model goes.
class CompressModel : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds estimateDelay{250};
    // The choices of the size limit, after "Original".
    static constexpr int maxDimensions[] = {4096, 2048, 1600, 1080};

    CompressModel(QList<EditableImage> images, EditorActions actions,
                  TaskScheduler &scheduler = TaskScheduler::system(), QObject *parent = nullptr);
    ~CompressModel() override;

    const QList<EditableImage> &images() const { return m_images; }
    const QList<qint64> &originalSizes() const { return m_originalSizes; }
    qint64 totalSize() const;

    const CompressOptions &options() const { return m_options; }
    // A change clears the notice and restarts the estimate.
    void setOptions(const CompressOptions &options);
    void reset();

    std::optional<qint64> estimate() const { return m_estimate; }
    bool isWorking() const { return m_working; }
    double progress() const { return m_progress; }
    std::optional<QString> notice() const { return m_notice; }
    std::optional<QString> formatNote() const { return m_formatNote; }
    bool isKnownNotSmaller() const;

    QString title() const;
    QString primaryTitle() const;
    bool primaryEnabled() const;
    // "photo.jpg" or "3 images"; "4000 × 3000 · 2.1 MB" or "6.3 MB in total".
    QString headerName() const;
    QString headerDetail() const;

    struct Summary
    {
        bool estimating = true;
        QString amount; // "≈ 1.2 MB", "≈ 3 MB for 3 images"
        QString saving; // "  (75% smaller)", "  (no smaller)"
        bool noSaving = false;
    };
    Summary summary() const;

    // The window is shown: the first estimate.
    void start();
    void updateEstimate();
    void compress();

Q_SIGNALS:
    void changed();

private:
    void deliverEstimate(quint64 generation, std::optional<qint64> count);

    QList<EditableImage> m_images;
    EditorActions m_actions;
    TaskScheduler &m_scheduler;
    QList<qint64> m_originalSizes;
    CompressOptions m_options;
    std::optional<qint64> m_estimate;
    bool m_working = false;
    double m_progress = 0;
    std::optional<QString> m_notice;
    std::optional<QString> m_formatNote;
    ScheduledTask m_estimateTask;
    GuiWork::Handle m_estimateWork;
    quint64 m_generation = 0;
    CoalescedProgress m_progressRelay;
};

} // namespace tovi
