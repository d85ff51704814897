#pragma once

// libvips for the image code of Tools and Convert. Not for callers outside the
// image writers: they use EditableImage and ImagePixels.

#include "Foundation/ThreadBudget.h"
#include "Foundation/Work.h"
#include "Image/EditableImage.h"

#include <vips/vips8>

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>

namespace tovi::VipsSupport {

// Opens libvips when the build reaches it on first use (it is not loaded at
// start); returns the loader's complaint when it cannot be opened. Safe from
// any thread; start() calls it.
std::optional<QString> loadLibraries();

// Starts libvips once for the process (ConversionError when its libraries
// cannot be opened): operation cache off (a cached load
// would answer with a file's old pixels after it changed), loaders and savers
// marked untrusted blocked, the worker pool sized to ThreadBudget::size().
// Thread-safe; every function below calls it.
void start();

// start(), and before the first file that may be HEIF or AVIF (an ISO media
// file, by its leading bytes) is read, libvips' HEIF loader, which no other
// picture needs. Call it before libvips reads a file by its path.
void startReading(const QString &path);

// A source that reads its own duplicate of `descriptor`, which is closed
// whether or not the source could be made. Throws vips::VError.
vips::VSource sourceTaking(int descriptor);

// A new reference to the pixels' image (an empty VImage for null pixels).
vips::VImage image(const ImagePixels &pixels);
ImagePixels pixels(const vips::VImage &image);

// Sets a blob field (a copy of the bytes) on an image that is not shared yet.
void setBlob(vips::VImage &image, const char *field, const QByteArray &bytes);

// libvips' pending error text, cleared (for tests and debugging; never shown).
QString takeError();

// 255 or 65535: the value of opaque alpha and of white for the image's format.
double maximumValue(const vips::VImage &image);

// The image as 8-bit RGB or RGBA, its pixel values taken as sRGB (no profile
// applied; grey and 16-bit converted, extra bands dropped).
vips::VImage toRGB8(const vips::VImage &image);
// The image in 8-bit sRGB (its colour profile applied, CMYK and grey
// converted), alpha kept; the profile is dropped.
vips::VImage toSRGB8(const vips::VImage &image);

// One evaluation of a pipeline (a save, a sink): the image handed in gets
// progress signals; a cancel from the token kills the evaluation within a
// tile or so, and the fraction done goes to `progress`. The image's
// concurrency is 1 + the helper threads leased from ThreadBudget (at most
// `threads` in all when given). Keep the object alive for the whole
// evaluation, and evaluate the image it returns.
//
// libvips 8.14 can lose a worker's failure when several workers run: the
// evaluation then ends as if it had succeeded, but the worker's message is
// in the error buffer. Ask failedQuietly() after a success.
class Evaluation
{
public:
    Evaluation(const vips::VImage &image, const CancelToken &cancel, const Progress &progress = {}, int threads = 0);
    ~Evaluation();
    Evaluation(const Evaluation &) = delete;
    Evaluation &operator=(const Evaluation &) = delete;

    // A private copy of the image, set up for this evaluation.
    const vips::VImage &image() const { return m_image; }
    bool cancelled() const { return m_state->stop.load(); }
    // Throws Cancelled when the evaluation was cancelled.
    void throwIfCancelled() const;
    // Whether libvips reported an error since the evaluation began (the
    // buffer is then cleared). Another thread's failure may show here too:
    // treat it as a reason to look again, not as proof.
    static bool failedQuietly();

    struct State
    {
        std::atomic<bool> stop{false};
        Progress progress;
    };

private:
    vips::VImage m_image;
    std::shared_ptr<State> m_state;
    ThreadBudget::Lease m_lease;
    std::stop_callback<std::function<void()>> m_onCancel;
    unsigned long m_handler = 0;
};

} // namespace tovi::VipsSupport
