/*
 * Holds the compress options, estimates the size they would give and runs the compression. A
 * change of options drops the old estimate, waits out a short delay, then has a worker measure the
 * first image and scales the result to the batch. Each estimate carries a generation number, and a
 * result whose number is no longer current is dropped. compress() cancels the estimate and hands
 * copies of its input to another worker. The view learns of new state through changed() and reads
 * it from the getters.
 */
#include "ToolWindows/Image/CompressModel.h"

#include "Foundation/ByteCount.h"
#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"

#include <QFileInfo>

#include <cmath>
#include <exception>
#include <limits>

namespace tovi {

CompressModel::CompressModel(QList<EditableImage> images, EditorActions actions, TaskScheduler &scheduler,
                             QObject *parent)
    : QObject(parent)
    , m_images(std::move(images))
    , m_actions(std::move(actions))
    , m_scheduler(scheduler)
    , m_progressRelay([this](double fraction) {
        m_progress = fraction;
        Q_EMIT changed();
    })
{
    for (const EditableImage &image : m_images)
        m_originalSizes.append(ImageCompressor::originalSize(image.path));
}

CompressModel::~CompressModel()
{
    // The delayed start and the worker's delivery both use this, so neither may outlast the model.
    m_estimateTask.cancel();
    m_estimateWork.cancel();
}

qint64 CompressModel::totalSize() const
{
    qint64 total = 0;
    for (qint64 size : m_originalSizes) {
        // Compared before adding, because signed overflow is undefined; the sum stops at the
        // largest qint64 instead.
        if (size > std::numeric_limits<qint64>::max() - total)
            return std::numeric_limits<qint64>::max();
        total += size;
    }
    return total;
}

void CompressModel::setOptions(const CompressOptions &options)
{
    // Equal options end here, so a control that reports back a value it was just given does not
    // restart the estimate.
    if (options == m_options)
        return;
    m_options = options;
    m_notice.reset();
    updateEstimate();
}

void CompressModel::reset()
{
    setOptions(CompressOptions{});
}

bool CompressModel::isKnownNotSmaller() const
{
    // Only a single image is judged, because a batch figure is scaled up from its first picture.
    // Without an estimate, or with an original size of 0, the answer is false and does not block
    // the button.
    return m_images.size() == 1 && m_estimate && m_originalSizes.value(0) > 0 && *m_estimate >= m_originalSizes[0];
}

QString CompressModel::title() const
{
    return tovi::tr("Compress");
}

QString CompressModel::primaryTitle() const
{
    return m_working ? tovi::tr("Compressing…") : tovi::tr("Compress");
}

bool CompressModel::primaryEnabled() const
{
    return !m_working && !isKnownNotSmaller() && !m_images.isEmpty();
}

QString CompressModel::headerName() const
{
    if (m_images.size() == 1)
        return QFileInfo(m_images.first().path).fileName();
    return tovi::tr("%1 images", m_images.size());
}

QString CompressModel::headerDetail() const
{
    if (m_images.size() == 1) {
        const ImagePixels &p = m_images.first().pixels;
        return QStringLiteral("%1 × %2 · %3")
            .arg(p.width())
            .arg(p.height())
            .arg(formattedByteCount(m_originalSizes.value(0)));
    }
    return tovi::tr("%1 in total", formattedByteCount(totalSize()));
}

CompressModel::Summary CompressModel::summary() const
{
    Summary out;
    if (!m_estimate)
        return out;
    out.estimating = false;
    const qint64 total = totalSize();
    int saving = 0;
    if (total > 0) {
        const double share = double(*m_estimate) / double(total) * 100;
        // The share is clamped before the cast, since a double outside the range of int cannot be
        // converted. The cast drops the fraction: an estimate of 255 against 1000 is a share of
        // 25.5, cut to 25, which gives 75% smaller. A share of 100 or more gives 0 or less, shown
        // as no smaller.
        saving = std::isfinite(share) ? 100 - int(std::clamp(share, -1e6, 1e6)) : 0;
    }
    const QString bytes = formattedByteCount(*m_estimate);
    out.amount =
        m_images.size() == 1 ? QStringLiteral("≈ ") + bytes : tovi::tr("≈ %1 for %2 images", bytes, m_images.size());
    out.noSaving = saving < 1;
    out.saving = out.noSaving ? tovi::tr("  (no smaller)") : tovi::tr("  (%1% smaller)", saving);
    return out;
}

void CompressModel::start()
{
    updateEstimate();
}

void CompressModel::updateEstimate()
{
    m_estimateTask.cancel();
    m_estimateWork.cancel();
    m_estimate.reset();
    // Outdates whatever an earlier round may still deliver, even if its cancel came too late.
    const quint64 generation = ++m_generation;
    Q_EMIT changed();
    if (m_images.isEmpty())
        return;
    m_estimateTask.start(m_scheduler, estimateDelay, [this, generation] {
        // Copied when the delay ends, so that the worker reads these and not the members.
        const CompressOptions options = m_options;
        const QList<EditableImage> images = m_images;
        m_estimateWork = GuiWork::start(this, WhenClosed::cancels,
                                        [this, generation, options, images](std::stop_token stop) -> GuiWork::Delivery {
                                            std::optional<QString> note;
                                            // The note and the size are tried apart, so that a
                                            // failure of one still lets the other through.
                                            try {
                                                note = ImageCompressor::formatNote(images, options.format);
                                            } catch (const std::exception &) {
                                            }
                                            std::optional<qint64> count;
                                            try {
                                                count = ImageCompressor::estimatedSize(images.first(), options, stop);
                                            } catch (const std::exception &) {
                                            }
                                            if (stop.stop_requested())
                                                return {};
                                            return [this, generation, note, count] {
                                                if (generation != m_generation)
                                                    return;
                                                // Set before deliverEstimate(), whose changed() then
                                                // shows the note and the estimate together.
                                                m_formatNote = note;
                                                deliverEstimate(generation, count);
                                            };
                                        });
    });
}

void CompressModel::deliverEstimate(quint64 generation, std::optional<qint64> count)
{
    if (generation != m_generation || !count)
        return Q_EMIT changed();
    const qint64 first = m_originalSizes.value(0);
    if (first > 0) {
        // The first picture's ratio stands for the batch: 2 MB shrinking to 0.5 MB in a batch of 6
        // MB gives 1.5 MB. The 9e18 limit lies just below the largest qint64, so the cast cannot
        // overflow.
        const double scaled = double(totalSize()) * double(*count) / double(first);
        m_estimate = std::isfinite(scaled) && scaled < 9e18 ? qint64(scaled) : std::numeric_limits<qint64>::max();
    } else {
        m_estimate = *count;
    }
    Q_EMIT changed();
}

void CompressModel::compress()
{
    // A second call during a run does nothing: m_working stays set until the callback below clears
    // it.
    if (m_working || m_images.isEmpty())
        return;
    m_working = true;
    m_progress = 0;
    m_notice.reset();
    m_estimateTask.cancel();
    m_estimateWork.cancel();
    Q_EMIT changed();
    const QList<EditableImage> images = m_images;
    const CompressOptions options = m_options;
    const Progress progress = m_progressRelay.reporter();
    const QString first = m_images.first().path;
    GuiWork::start(this, FileTools::whenClosed(FileTool::compress),
                   [this, actions = m_actions, images, options, progress, first](std::stop_token stop) {
                       return saving([&] { return ImageCompressor::run(images, options, stop, progress); },
                                     [this](const SaveOutcome *outcome) {
                                         m_working = false;
                                         // The notice is set only when the run gave an outcome and
                                         // saved nothing; a null outcome leaves it empty.
                                         if (outcome && outcome->saved.isEmpty())
                                             m_notice = CompressError::notSmaller(outcome->unchanged).description();
                                         Q_EMIT changed();
                                     },
                                     actions, first);
                   });
}

} // namespace tovi
