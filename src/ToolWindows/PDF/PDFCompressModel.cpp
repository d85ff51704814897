/*
 * Estimates the compressed size of a batch and runs the actual save. The estimate really
 * compresses the first file in the background and scales the result to the total size, starting
 * anew whenever the level changes. A stop source ends outdated work early, and a generation number
 * discards results that still arrive. Both jobs come back to the GUI thread, change the state
 * there and emit changed(), from which the window reads titles, the size line and whether the
 * button is enabled.
 */
#include "ToolWindows/PDF/PDFCompressModel.h"

#include "Foundation/ByteCount.h"
#include "Foundation/FileTool.h"
#include "Foundation/GuiWork.h"
#include "Foundation/Localized.h"
#include "ToolWindows/PDF/Background.h"

#include <cmath>
#include <limits>

namespace tovi {

PDFCompressModel::PDFCompressModel(QStringList urls, QObject *parent)
    : QObject(parent)
    , m_urls(std::move(urls))
{
    // m_sizes stays parallel to m_urls: one entry for each file, in the same order.
    for (const QString &url : m_urls)
        m_sizes.append(PDFTools::fileSize(url));
    updateEstimate();
}

PDFCompressModel::~PDFCompressModel()
{
    // This only asks; the worker holds its own share of the stop source and may run on to its next
    // check after the model is gone.
    if (m_estimating)
        m_estimating->request_stop();
}

void PDFCompressModel::setLevel(PDFCompressionLevel level)
{
    if (level == m_level)
        return;
    m_level = level;
    updateEstimate();
}

void PDFCompressModel::updateEstimate()
{
    m_notice.clear();
    m_estimate.reset();
    m_estimateFailed = false;
    Q_EMIT changed();
    // front() below needs at least one file.
    if (m_urls.isEmpty())
        return;
    // A newer estimate stops the older compression instead of waiting for it.
    if (m_estimating)
        m_estimating->request_stop();
    m_estimating = std::make_shared<std::stop_source>();
    const int generation = ++m_generation;
    PDFWindows::inBackground<qint64>(
        this,
        [url = m_urls.front(), level = m_level, stop = m_estimating] {
            return qint64(PDFTools::compressedData(url, level, stop->get_token()).size());
        },
        [this, generation](PDFWindows::Outcome<qint64> outcome) {
            // A stopped estimate can still deliver a result or an error. Without this check it
            // would overwrite the newer level's estimate or mark it as failed.
            if (generation != m_generation)
                return;
            if (outcome.error) {
                m_estimateFailed = true;
            } else {
                const qint64 first = m_sizes.front();
                qint64 total = 0;
                // The room left is tested before adding, since signed overflow is undefined; a
                // total too large stays at the maximum.
                for (qint64 size : m_sizes)
                    total = total > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max()
                                                                              : total + size;
                if (first > 0) {
                    // Files of 4 MB and 6 MB whose first shrinks to 1 MB give 10 × 1 / 4 = 2.5 MB.
                    // The product is taken in double because it could overflow qint64.
                    const double scaled = double(total) * double(outcome.value) / double(first);
                    // Converting a double beyond qint64's range is undefined, so values from
                    // 9.0e18 up, a little under the limit of about 9.22e18, become the maximum.
                    m_estimate = scaled >= 9.0e18 ? std::numeric_limits<qint64>::max() : qint64(scaled);
                } else {
                    m_estimate = outcome.value;
                }
            }
            Q_EMIT changed();
        });
}

bool PDFCompressModel::isKnownNotSmaller() const
{
    // Only a single file's estimate is a measured result; for several it is scaled from the first,
    // too uncertain to block the button. An equal size counts as not smaller.
    return m_urls.size() == 1 && m_estimate && m_sizes.front() > 0 && *m_estimate >= m_sizes.front();
}

QString PDFCompressModel::primaryTitle() const
{
    return m_working ? tovi::tr("Compressing…") : tovi::tr("Compress");
}

bool PDFCompressModel::isPrimaryEnabled() const
{
    return !m_working && !isKnownNotSmaller();
}

namespace {

qint64 sum(const QList<qint64> &sizes)
{
    qint64 total = 0;
    for (qint64 size : sizes)
        total = total > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max() : total + size;
    return total;
}

} // namespace

QString PDFCompressModel::headerDetail() const
{
    const QString total = formattedByteCount(sum(m_sizes));
    return m_urls.size() > 1 ? tovi::tr("%1 in total", total) : total;
}

PDFCompressModel::SizeLine PDFCompressModel::sizeLine() const
{
    if (!m_estimate)
        return {m_estimateFailed ? tovi::tr("Couldn’t estimate the size") : tovi::tr("Estimating…"), {}, false};
    SizeLine line;
    const QString size = formattedByteCount(*m_estimate);
    line.estimate =
        m_urls.size() == 1 ? QStringLiteral("≈ ") + size : tovi::tr("≈ %1 for %2 PDFs", size, qint64(m_urls.size()));
    const qint64 total = sum(m_sizes);
    qint64 saved = 0;
    // Truncating the kept share rounds the saving up: 996 of 1000 bytes keeps 99.6%, cut to 99, so
    // 1% is shown. An equal size gives 0 and a larger one a negative number, both taken as no
    // saving. A zero total skips the division and leaves 0.
    if (total > 0)
        saved = 100 - qint64(std::trunc(double(*m_estimate) / double(total) * 100));
    if (saved < 1) {
        line.saving = tovi::tr("  (no smaller — nothing left to squeeze)");
        line.noSaving = true;
    } else {
        line.saving = tovi::tr("  (%1% smaller)", saved);
    }
    return line;
}

void PDFCompressModel::compress(const EditorActions &actions)
{
    if (!isPrimaryEnabled())
        return;
    m_working = true;
    m_notice.clear();
    Q_EMIT changed();
    GuiWork::run<SaveOutcome>(
        this, FileTools::whenClosed(FileTool::compressPDF),
        [urls = m_urls, level = m_level](const CancelToken &cancel) { return PDFTools::compress(urls, level, cancel); },
        [this](GuiWork::Outcome<SaveOutcome> &outcome) {
            // Cleared on success and failure alike, or the button would stay disabled.
            m_working = false;
            // A run that succeeds but saves no file becomes a notice in the window; after an error
            // there is no value and the notice stays empty.
            if (outcome.value && outcome.value->saved.isEmpty())
                m_notice = PDFToolError::notSmaller(outcome.value->unchanged).description();
            Q_EMIT changed();
        },
        [actions](GuiWork::Outcome<SaveOutcome> &outcome) {
            // This callback holds only `actions` and no pointer to the model, so reporting doesn't
            // depend on the model.
            if (outcome.error)
                PDFWindows::reportFailure(outcome.error, actions);
            else if (actions.finished)
                actions.finished(*outcome.value);
        });
}

} // namespace tovi
