/*
 * Cuts the subject out of pictures by computing a mask with a neural network and writing it into
 * the alpha channel. removeBackground shrinks the picture to a 1024 × 1024 RGB square, passes it
 * to runAbandonably, which calls runNetwork on a detached thread, and lets applyMask carry the
 * small mask back to full size. run repeats this for a list and saves the cut-outs. The loaded
 * network is shared process-wide behind one mutex, which is held for a whole forward pass, so
 * pictures go through one at a time.
 */
#include "Image/BackgroundRemover.h"

#include "Foundation/Localized.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "SegmentationModel.h"

#include <opencv2/dnn.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tovi {

QString BackgroundRemovalError::description() const
{
    if (m_kind == Kind::NoSubject)
        return tr("No clear subject was found. Remove Background works best on photos of people, animals or objects "
                  "against a background.");
    return tr("The background couldn’t be removed from this image.");
}

// Opens OpenCV's libraries on first use (SegmentationLoader.cpp); the
// loader's complaint when they cannot be opened.
namespace SegmentationLibraries {
std::optional<QString> open();
}

namespace BackgroundRemover {

namespace {

constexpr int side = 1024;
// 1024 × 1024 = 1,048,576 samples, the size of one colour channel and of the mask.
constexpr int plane = side * side;

// The network, read once. A run that was abandoned may still hold it; a
// request to let it go then waits for that run's end.
struct Network
{
    std::mutex mutex;
    std::unique_ptr<cv::dnn::Net> net;
    // Atomic because unloadModel sets it precisely when it could not get the mutex.
    std::atomic<bool> unloadWhenIdle{false};
};

Network &network()
{
    // Never destroyed: an abandoned run may still use it while the process ends.
    static Network *shared = new Network;
    return *shared;
}

// Opens OpenCV's libraries before anything from cv::dnn is called, then loads the model on the
// first run and keeps it for the next. Missing libraries, a missing model and standard exceptions
// from OpenCV all leave as BackgroundRemovalError::failed().
std::vector<float> runNetwork(const std::vector<float> &input)
{
    if (const std::optional<QString> complaint = SegmentationLibraries::open())
        throw BackgroundRemovalError::failed();
    const QString path = modelPath();
    if (path.isEmpty())
        throw BackgroundRemovalError::failed();
    Network &shared = network();
    std::lock_guard lock(shared.mutex);
    try {
        if (!shared.net) {
            shared.net =
                std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(QFile::encodeName(path).toStdString()));
            shared.net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            shared.net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        }
        // The current thread needs no lease, so one less than the budget is requested and one is
        // added back for OpenCV. The lease lives to the end of the try block and so covers the
        // forward pass.
        ThreadBudget::Lease lease = ThreadBudget::acquire(ThreadBudget::size() - 1);
        cv::setNumThreads(1 + lease.count());
        int sizes[] = {1, 3, side, side};
        // The Mat borrows the vector's memory instead of copying it, so input must outlive
        // forward().
        cv::Mat blob(4, sizes, CV_32F, const_cast<float *>(input.data()));
        shared.net->setInput(blob);
        const cv::Mat out = shared.net->forward();
        // The copy below reads plane consecutive floats from one pointer, so another size, type or
        // a gapped layout has to be refused first.
        if (out.total() != size_t(plane) || out.type() != CV_32F || !out.isContinuous())
            throw BackgroundRemovalError::failed();
        std::vector<float> mask(out.ptr<float>(), out.ptr<float>() + plane);
        // exchange clears the request while reading it, so one request does not drop the network
        // after later runs too.
        if (shared.unloadWhenIdle.exchange(false))
            shared.net.reset();
        return mask;
    } catch (const BackgroundRemovalError &) {
        throw;
    } catch (const std::exception &) {
        // Dropping the network makes the next run read the model afresh; the handler above leaves
        // it loaded.
        shared.net.reset();
        throw BackgroundRemovalError::failed();
    }
}

// Runs the network on its own thread; a cancel returns at once and the
// late result is dropped with the job.
std::vector<float> runAbandonably(std::vector<float> input, const CancelToken &cancel)
{
    // Shared by the caller, the thread and the stop callback, so an abandoned thread can still
    // store its result after the caller has gone.
    struct Job
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::vector<float> mask;
        std::exception_ptr error;
    };
    auto job = std::make_shared<Job>();
    std::thread([job, input = std::move(input)] {
        std::vector<float> mask;
        std::exception_ptr error;
        try {
            mask = runNetwork(input);
        } catch (...) {
            // An exception escaping a detached thread would end the process, so it is kept and
            // rethrown in the waiting caller.
            error = std::current_exception();
        }
        std::lock_guard lock(job->mutex);
        job->mask = std::move(mask);
        job->error = error;
        job->done = true;
        job->changed.notify_all();
    }).detach();
    // Taking the mutex before notifying closes the gap between the waiter's check and its sleep,
    // where a cancel would otherwise go unnoticed. wake is declared before lock, so the mutex is
    // released before the callback's destructor runs; that destructor may wait for a callback
    // which is itself waiting for the mutex.
    std::stop_callback wake(cancel, [job] {
        std::lock_guard lock(job->mutex);
        job->changed.notify_all();
    });
    std::unique_lock lock(job->mutex);
    job->changed.wait(lock, [&] { return job->done || cancel.stop_requested(); });
    // A result that is already there wins over a cancel; removeBackground checks the token again
    // afterwards.
    if (!job->done)
        throw Cancelled();
    if (job->error)
        std::rethrow_exception(job->error);
    return std::move(job->mask);
}

// The network's input: RGB planes scaled (v − 128) / 256.
std::vector<float> inputOf(const QImage &small)
{
    // Planar, not interleaved: all red values, then green from index 1,048,576, then blue. A byte
    // of 0 becomes −0.5, 128 becomes 0 and 255 about 0.496.
    std::vector<float> input(size_t(3) * plane);
    for (int y = 0; y < side; ++y) {
        const uchar *row = small.constScanLine(y);
        for (int x = 0; x < side; ++x) {
            for (int c = 0; c < 3; ++c)
                input[size_t(c) * plane + size_t(y) * side + x] = (float(row[x * 3 + c]) - 128.f) / 256.f;
        }
    }
    return input;
}

float luminance(const uchar *rgb)
{
    // Gives 0 to 1. RGB888 and RGBA8888 both start with R, G, B, so this serves the small and the
    // full-size picture alike.
    return (0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]) / 255.f;
}

// Mean over a (2r + 1)² window, clipped at the borders, through a summed-area table.
std::vector<float> boxMean(const std::vector<float> &in, int r)
{
    // An extra row and column of zeros spare windows at the top and left edges a special case.
    // Sums over a million samples would lose small differences in float, hence double.
    std::vector<double> sums(size_t(side + 1) * (side + 1), 0.0);
    for (int y = 0; y < side; ++y) {
        double row = 0;
        for (int x = 0; x < side; ++x) {
            row += in[size_t(y) * side + x];
            sums[size_t(y + 1) * (side + 1) + x + 1] = sums[size_t(y) * (side + 1) + x + 1] + row;
        }
    }
    std::vector<float> out(in.size());
    for (int y = 0; y < side; ++y) {
        // Ends are exclusive and the divisor is the clipped area: with r = 4 an inner sample
        // averages 9 × 9 = 81 values, the corner (0, 0) only 5 × 5 = 25.
        const int y0 = std::max(0, y - r), y1 = std::min(side, y + r + 1);
        for (int x = 0; x < side; ++x) {
            const int x0 = std::max(0, x - r), x1 = std::min(side, x + r + 1);
            const double s = sums[size_t(y1) * (side + 1) + x1] - sums[size_t(y0) * (side + 1) + x1]
                             - sums[size_t(y1) * (side + 1) + x0] + sums[size_t(y0) * (side + 1) + x0];
            out[size_t(y) * side + x] = float(s / double((y1 - y0) * (x1 - x0)));
        }
    }
    return out;
}

// Runs rows [0, rows) in bands on the caller's thread and leased helpers.
template <typename F> void inBands(int rows, F &&band)
{
    ThreadBudget::Lease lease = ThreadBudget::acquire(std::min(ThreadBudget::size() - 1, 7));
    const int count = 1 + lease.count();
    std::vector<std::thread> helpers;
    // Neighbouring bands share their boundary, so no row is missed or done twice: 1000 rows in 3
    // bands are 0–333, 333–666 and 666–1000, ends exclusive.
    auto range = [&](int i) { return std::pair(rows * i / count, rows * (i + 1) / count); };
    for (int i = 1; i < count; ++i)
        helpers.emplace_back([&, i] {
            const auto [from, to] = range(i);
            band(from, to);
        });
    const auto [from, to] = range(0);
    band(from, to);
    // The helpers hold references to locals of this call, so it must not return before they
    // finish.
    for (std::thread &helper : helpers)
        helper.join();
}

// The mask at the picture's size: a guided filter's linear coefficients,
// fitted at the network's size against the picture's luminance, are
// upsampled and applied to the full-size luminance, so the edge follows the
// picture's own edges instead of the 1024-pixel grid. Alpha of the source
// multiplies in.
void applyMask(QImage &out, const QImage &small, const std::vector<float> &mask, const CancelToken &cancel)
{
    constexpr int radius = 4;
    constexpr float epsilon = 1e-3f;
    std::vector<float> guide(plane);
    for (int y = 0; y < side; ++y) {
        const uchar *row = small.constScanLine(y);
        for (int x = 0; x < side; ++x)
            guide[size_t(y) * side + x] = luminance(row + x * 3);
    }
    std::vector<float> product(plane), square(plane);
    for (int i = 0; i < plane; ++i) {
        product[i] = guide[i] * mask[i];
        square[i] = guide[i] * guide[i];
    }
    const std::vector<float> meanI = boxMean(guide, radius);
    const std::vector<float> meanP = boxMean(mask, radius);
    const std::vector<float> meanIP = boxMean(product, radius);
    const std::vector<float> meanII = boxMean(square, radius);
    std::vector<float> a(plane), b(plane);
    for (int i = 0; i < plane; ++i) {
        const float variance = meanII[i] - meanI[i] * meanI[i];
        // Slope of the local line mask ≈ a · luminance + b. In a flat area the covariance is near
        // 0, so a is too and b is the mean mask. Where a window is half black, half white and the
        // mask matches it, covariance and variance are about 0.25, giving a ≈ 0.996 and b ≈ 0.002,
        // so alpha follows luminance. epsilon also keeps the division finite at zero variance.
        a[i] = (meanIP[i] - meanI[i] * meanP[i]) / (variance + epsilon);
        b[i] = meanP[i] - a[i] * meanI[i];
    }
    const std::vector<float> meanA = boxMean(a, radius);
    const std::vector<float> meanB = boxMean(b, radius);
    throwIfCancelled(cancel);

    const int width = out.width();
    const int height = out.height();
    const bool sourceAlpha = out.hasAlphaChannel();
    std::vector<int> x0(width);
    std::vector<float> fx(width);
    for (int x = 0; x < width; ++x) {
        // Maps pixel centres onto the mask's grid. At width 4096, x = 0 gives −0.375, clamped to
        // 0, and x = 4095 gives 1023.375, clamped to 1023; x0 is then held at 1022 with fx = 1, so
        // reading x0 + 1 stays inside the row.
        const float sx = std::clamp((x + 0.5f) * side / width - 0.5f, 0.f, float(side - 1));
        x0[x] = std::min(int(sx), side - 2);
        fx[x] = sx - x0[x];
    }
    inBands(height, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            // Height scales independently of width, which undoes the stretch to a square made
            // before the network ran.
            const float sy = std::clamp((y + 0.5f) * side / height - 0.5f, 0.f, float(side - 1));
            const int y0 = std::min(int(sy), side - 2);
            const float fy = sy - y0;
            const float *a0 = meanA.data() + size_t(y0) * side, *a1 = a0 + side;
            const float *b0 = meanB.data() + size_t(y0) * side, *b1 = b0 + side;
            uchar *row = out.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const int i = x0[x];
                const float f = fx[x];
                const float A = (a0[i] * (1 - f) + a0[i + 1] * f) * (1 - fy) + (a1[i] * (1 - f) + a1[i + 1] * f) * fy;
                const float B = (b0[i] * (1 - f) + b0[i + 1] * f) * (1 - fy) + (b1[i] * (1 - f) + b1[i + 1] * f) * fy;
                uchar *pixel = row + x * 4;
                // The fitted line can overshoot 0 to 1, which the conversion to a byte could not
                // hold.
                const float alpha = std::clamp(A * luminance(pixel) + B, 0.f, 1.f);
                const float kept = sourceAlpha ? pixel[3] / 255.f : 1.f;
                pixel[3] = uchar(std::lround(alpha * kept * 255.f));
            }
        }
    });
}

} // namespace

// Returns the first candidate that is a file. A set environment variable replaces the search
// altogether: when it names no file the answer is empty, with no fallback to the installed model.
QString modelPath()
{
    QStringList candidates;
    const QString fromEnvironment = qEnvironmentVariable("TOVI_SEGMENTATION_MODEL");
    if (!fromEnvironment.isEmpty())
        return QFileInfo(fromEnvironment).isFile() ? fromEnvironment : QString();
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../share/toviconvert/models/")
                          + QString::fromUtf8(TOVI_SEGMENTATION_MODEL_NAME);
#ifdef TOVI_SEGMENTATION_MODEL_BUILD_PATH
    candidates << QString::fromUtf8(TOVI_SEGMENTATION_MODEL_BUILD_PATH);
#endif
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return {};
}

std::vector<float> mask(const ImagePixels &pixels, const CancelToken &cancel)
{
    const QImage source = pixels.toQImage();
    if (source.isNull())
        throw BackgroundRemovalError::failed();
    const QImage small = source.convertToFormat(QImage::Format_RGB888)
                             .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    throwIfCancelled(cancel);
    return runAbandonably(inputOf(small), cancel);
}

QImage removeBackground(const ImagePixels &pixels, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    QImage out = pixels.toQImage();
    if (out.isNull())
        throw BackgroundRemovalError::failed();
    // applyMask steps four bytes per pixel and writes the fourth as alpha, so it relies on this
    // format.
    out = out.convertToFormat(QImage::Format_RGBA8888);
    const QImage small =
        out.convertToFormat(QImage::Format_RGB888).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    throwIfCancelled(cancel);
    const std::vector<float> network = runAbandonably(inputOf(small), cancel);
    // With the share at 0.005 the limit is 5242.88 samples: 5242 above one half count as no
    // subject, 5243 go on to the full-size work.
    const auto above = std::count_if(network.begin(), network.end(), [](float v) { return v > 0.5f; });
    if (double(above) < minimumSubjectShare * plane)
        throw BackgroundRemovalError::noSubject();
    applyMask(out, small, network, cancel);
    throwIfCancelled(cancel);
    return out;
}

QString save(const QImage &cutOut, const EditableImage &source, const CancelToken &cancel)
{
    const QString extension = source.pathExtension(ImageType::png);
    const QString destination = OutputNaming::destination(source.path, tr("No Background"), extension);
    return EditableImage::write(ImagePixels::fromQImage(cutOut), destination, ImageType::png, 0.92,
                                source.properties.metadata, cancel);
}

SaveOutcome run(const QList<EditableImage> &images, const CancelToken &cancel, const Progress &progress)
{
    SaveOutcome outcome;
    outcome.savedLabel = tr("saved");
    outcome.unchangedLabel = tr("without a subject");
    for (qsizetype i = 0; i < images.size(); ++i) {
        throwIfCancelled(cancel);
        try {
            const QImage cutOut = removeBackground(images.at(i).pixels, cancel);
            outcome.saved << save(cutOut, images.at(i), cancel);
        } catch (const BackgroundRemovalError &error) {
            if (error.kind() != BackgroundRemovalError::Kind::NoSubject)
                throw;
            ++outcome.unchanged;
        }
        // Reached for pictures without a subject too, so a batch that completes ends on 1.
        if (progress)
            progress(double(i + 1) / double(images.size()));
    }
    return outcome;
}

void unloadModel()
{
    Network &shared = network();
    // try_to_lock keeps the caller from waiting out a forward pass; if a run holds the mutex, the
    // flag is left for runNetwork to read after its pass.
    std::unique_lock lock(shared.mutex, std::try_to_lock);
    if (lock.owns_lock())
        shared.net.reset();
    else
        shared.unloadWhenIdle = true;
}

} // namespace BackgroundRemover
} // namespace tovi
