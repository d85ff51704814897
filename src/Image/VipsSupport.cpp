#include "Image/VipsSupport.h"

#include "Foundation/ConversionError.h"
#include "Foundation/FileSniffer.h"
#include "Foundation/HeaderFile.h"
#include "Foundation/Localized.h"

#include <gmodule.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <link.h>
#include <unistd.h>

namespace tovi::VipsSupport {

namespace {

void onEval(VipsImage *image, VipsProgress *progress, void *data)
{
    auto *state = static_cast<Evaluation::State *>(data);
    if (state->stop.load()) {
        vips_image_set_kill(image, TRUE);
        return;
    }
    if (state->progress && progress)
        state->progress(std::clamp(progress->percent / 100.0, 0.0, 1.0));
}

// libvips reports what it works around (a damaged PNG chunk, a truncated
// JPEG) as GLib warnings on stderr; the command line's stderr is for failures.
void dropMessage(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

int freeBlob(void *data, void *)
{
    g_free(data);
    return 0;
}

// vips_init opens every module in libvips' module folder. Of those only the
// HEIF one serves here: the others (PDF, OpenSlide, JPEG XL, ImageMagick) hold
// nothing but operations marked untrusted, which start() blocks, and opening
// them with all they link was a third of an image job's start. libvips looks
// for the folder under $VIPSHOME (and sets it itself when it is unset): under
// /dev/null no folder can exist, so it opens none, and openHeifModule() opens
// the HEIF module from beside libvips, when a file that may be HEIF is first
// read: libheif and its codecs cost a picture of any other type some 2 ms. A
// VIPSHOME of the user's own is kept (and libvips opens every module itself).
bool pointVipsAwayFromItsModules()
{
    // In the once of start(), where vips_init would set the variable itself.
    return ::setenv("VIPSHOME", "/dev/null", 0) == 0 && std::strcmp(std::getenv("VIPSHOME"), "/dev/null") == 0;
}

// The folder of the loaded libvips (with the slash), empty when not found.
std::string vipsFolder()
{
    std::string folder;
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const char *slash = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
            if (!slash || std::strncmp(slash, "/libvips.so.", 12) != 0)
                return 0;
            static_cast<std::string *>(data)->assign(info->dlpi_name, size_t(slash - info->dlpi_name + 1));
            return 1;
        },
        &folder);
    return folder;
}

// Whether start() kept libvips from its module folder.
std::atomic<bool> ownModules{false};

void openHeifModule()
{
    const std::string folder = vipsFolder();
    if (folder.empty())
        return;
    const std::string path = folder + "vips-modules-" + std::to_string(vips_version(0)) + "."
                             + std::to_string(vips_version(1)) + "/vips-heif.so";
    // Registers its loader and saver; stays open for the life of the process.
    // Without it HEIF pictures are unreadable, as with a libvips built without.
    g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
}

} // namespace

void setBlob(vips::VImage &image, const char *field, const QByteArray &bytes)
{
    void *copy = g_memdup2(bytes.constData(), gsize(bytes.size()));
    vips_image_set_blob(image.get_image(), field, freeBlob, copy, size_t(bytes.size()));
}

void start()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (loadLibraries())
            throw ConversionError::failed(tr("The image libraries (libvips) couldn’t be loaded."));
        ownModules = pointVipsAwayFromItsModules();
        if (VIPS_INIT("toviconvert") != 0)
            vips_error_clear();
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          dropMessage, nullptr);
        vips_cache_set_max(0);
        vips_block_untrusted_set(TRUE);
        vips_concurrency_set(ThreadBudget::size());
    });
}

vips::VSource sourceTaking(int descriptor)
{
    try {
        vips::VSource source = vips::VSource::new_from_descriptor(descriptor);
        ::close(descriptor);
        return source;
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

void startReading(const QString &path)
{
    start();
    static std::once_flag heif;
    static std::atomic<bool> heifOpened{false};
    if (!ownModules || heifOpened)
        return;
    const std::optional<QByteArray> header = HeaderFile(path).read(0, 12);
    if (header && FileSniffer::isIsoMedia(*header)) {
        std::call_once(heif, openHeifModule);
        heifOpened = true;
    }
}

vips::VImage image(const ImagePixels &pixels)
{
    start();
    if (pixels.isNull())
        return vips::VImage();
    return vips::VImage(pixels.vips(), vips::NOSTEAL);
}

ImagePixels pixels(const vips::VImage &image)
{
    VipsImage *raw = image.get_image();
    if (!raw)
        return ImagePixels();
    g_object_ref(raw);
    return ImagePixels(raw);
}

QString takeError()
{
    const QString text = QString::fromUtf8(vips_error_buffer());
    vips_error_clear();
    return text;
}

double maximumValue(const vips::VImage &image)
{
    switch (image.interpretation()) {
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_GREY16:
        return 65535;
    default:
        break;
    }
    return image.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
}

vips::VImage toRGB8(const vips::VImage &in)
{
    vips::VImage image = in;
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    // sRGB has three colour bands; anything past the alpha goes.
    const int wanted = image.has_alpha() ? 4 : 3;
    if (image.bands() > wanted)
        image = image.extract_band(0, vips::VImage::option()->set("n", wanted));
    return image;
}

vips::VImage toSRGB8(const vips::VImage &in)
{
    vips::VImage image = in;
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        // Into sRGB through the embedded profile; a profile lcms refuses
        // leaves the plain conversion below.
        try {
            image = image.icc_transform(
                "srgb",
                vips::VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE)->set("depth", 8));
        } catch (const vips::VError &) {
            vips_error_clear();
            image = in;
        }
    } else if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
        image = image.icc_transform("srgb", vips::VImage::option()->set("input_profile", "cmyk")->set("depth", 8));
    }
    vips::VImage out = toRGB8(image).copy();
    out.remove(VIPS_META_ICC_NAME);
    return out;
}

Evaluation::Evaluation(const vips::VImage &image, const CancelToken &cancel, const Progress &progress, int threads)
    : m_image(image.copy())
    , m_state(std::make_shared<State>())
    , m_lease(ThreadBudget::acquire((threads > 0 ? std::min(threads, ThreadBudget::size()) : ThreadBudget::size()) - 1))
    , m_onCancel(cancel, [state = m_state] { state->stop.store(true); })
{
    m_state->progress = progress;
    vips_error_clear();
    m_image.set(VIPS_META_CONCURRENCY, 1 + m_lease.count());
    vips_image_set_progress(m_image.get_image(), TRUE);
    m_handler = g_signal_connect(m_image.get_image(), "eval", G_CALLBACK(onEval), m_state.get());
}

Evaluation::~Evaluation()
{
    if (m_handler != 0 && m_image.get_image())
        g_signal_handler_disconnect(m_image.get_image(), m_handler);
}

bool Evaluation::failedQuietly()
{
    const char *text = vips_error_buffer();
    if (!text || !*text)
        return false;
    vips_error_clear();
    return true;
}

void Evaluation::throwIfCancelled() const
{
    if (cancelled())
        throw Cancelled();
}

} // namespace tovi::VipsSupport
