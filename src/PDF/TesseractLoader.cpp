/*
 * Opens Tesseract on demand and holds its OpenMP work to one thread. The limit is set at two
 * moments: loadLibraries puts it in the environment before it opens the library, and
 * singleThreaded sets it through the OpenMP runtime's own functions once that is loaded. The order
 * is therefore loadLibraries, then singleThreaded, then recognition.
 */
#include "PDF/TesseractLoader.h"

#include "Foundation/LazyLibraries.h"
#include "TesseractLoading.h"

#include <cstdlib>

#include <dlfcn.h>
#include <mutex>

#ifdef TOVI_TESSERACT_LAZY

// The functions of Tesseract's C API that OCR calls, each a stub that opens
// the library on the first call. A function it starts to call is added here.
#define TOVI_TESSERACT_FUNCTIONS(F)                                                                                    \
    F(TessBaseAPIClear)                                                                                                \
    F(TessBaseAPICreate)                                                                                               \
    F(TessBaseAPIDelete)                                                                                               \
    F(TessBaseAPIGetIterator)                                                                                          \
    F(TessBaseAPIInit3)                                                                                                \
    F(TessBaseAPIRecognize)                                                                                            \
    F(TessBaseAPISetImage)                                                                                             \
    F(TessBaseAPISetSourceResolution)                                                                                  \
    F(TessBaseAPISetVariable)                                                                                          \
    F(TessDeleteResultRenderer)                                                                                        \
    F(TessDeleteText)                                                                                                  \
    F(TessMonitorCreate)                                                                                               \
    F(TessMonitorDelete)                                                                                               \
    F(TessMonitorSetCancelFunc)                                                                                        \
    F(TessMonitorSetCancelThis)                                                                                        \
    F(TessPageIteratorBoundingBox)                                                                                     \
    F(TessPDFRendererCreate)                                                                                           \
    F(TessResultIteratorDelete)                                                                                        \
    F(TessResultIteratorGetPageIterator)                                                                               \
    F(TessResultIteratorGetUTF8Text)                                                                                   \
    F(TessResultIteratorNext)                                                                                          \
    F(TessResultRendererAddImage)                                                                                      \
    F(TessResultRendererBeginDocument)                                                                                 \
    F(TessResultRendererEndDocument)

TOVI_LAZY_LIBRARIES(tesseract, "text recognition (Tesseract)", TOVI_TESSERACT_FUNCTIONS, TOVI_TESSERACT_SONAMES);

#else

// Tesseract linked this way loads with the program, before loadLibraries can set the environment
// variable, so the calls in singleThreaded carry the limit here.
TOVI_LINKED_LIBRARIES(tesseract)

#endif

namespace tovi::TesseractLoader {

std::optional<QString> loadLibraries()
{
    // Other callers wait in call_once until the variable is set, so none of them goes on to open
    // the library before it. The final 0 tells setenv not to overwrite: a user's own
    // OMP_THREAD_LIMIT of 4 stays 4.
    static std::once_flag once;
    // libgomp reads its limit when it is loaded with Tesseract.
    std::call_once(once, [] { ::setenv("OMP_THREAD_LIMIT", "1", 0); });
    return lazy::open(TOVI_LAZY_GROUP(tesseract));
}

// Call this on the thread that will run recognition: OpenMP applies these settings to the parallel
// regions the calling thread starts later, not to those of other threads.
void singleThreaded()
{
    // Tesseract asks for its thread count in each parallel region, which only a
    // limit at load time caps; no active level makes every region run serially.
    using SetInt = void (*)(int);
    // Looked up by name, so this code needs no OpenMP runtime at link time. The static keeps the
    // first answer, even a null one: a first call made before the runtime is loaded leaves the
    // setting off for the rest of the process.
    static const auto setNumThreads = reinterpret_cast<SetInt>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    static const auto setMaxActiveLevels = reinterpret_cast<SetInt>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setNumThreads)
        setNumThreads(1);
    // The count of 1 is only a default that a num_threads clause overrides. A region asking for 4
    // threads would still get them, but with 0 active levels it runs on the calling thread alone.
    if (setMaxActiveLevels)
        setMaxActiveLevels(0);
}

} // namespace tovi::TesseractLoader
