/*
 * Keeps poppler-cpp behind a named library group, so that a lazy build can start without it. That
 * build lists the mangled names of the functions in use, and one macro takes the list and the
 * library names to make the stubs; a linked build declares a group of the same name instead.
 * loadLibraries opens the group and hands a failure back as a value, so a caller can try it before
 * its first poppler call and still have a message to show. A stub opens the library too, but the
 * poppler function it stands for has no place in its result for such a message.
 */
#include "PDF/PopplerLoader.h"

#include "Foundation/LazyLibraries.h"
#include "PopplerLoading.h"

#ifdef TOVI_POPPLER_LAZY

// The functions of poppler-cpp (by their mangled names) that PopplerDocument
// calls, each a stub that opens the library on the first call. A function it
// starts to call is added here (the link names it when it is missing).
#define TOVI_POPPLER_FUNCTIONS(F)                                                                                      \
    F(_ZN7poppler13page_renderer15set_paper_colorEj)                                                                   \
    F(_ZN7poppler13page_renderer16set_image_formatENS_5image11format_enumE)                                            \
    F(_ZN7poppler13page_renderer16set_render_hintsEj)                                                                  \
    F(_ZN7poppler13page_rendererC1Ev)                                                                                  \
    F(_ZN7poppler13page_rendererD1Ev)                                                                                  \
    F(_ZN7poppler24set_debug_error_functionEPFvRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPvES8_)           \
    F(_ZN7poppler4pageD1Ev)                                                                                            \
    F(_ZN7poppler5image4dataEv)                                                                                        \
    F(_ZN7poppler5imageD1Ev)                                                                                           \
    F(_ZN7poppler7ustringD1Ev)                                                                                         \
    F(_ZN7poppler8document14load_from_fileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_S8_)               \
    F(_ZN7poppler8documentD1Ev)                                                                                        \
    F(_ZN7poppler8text_boxD1Ev)                                                                                        \
    F(_ZNK7poppler13page_renderer11render_pageEPKNS_4pageEddiiiiNS_13rotation_enumE)                                   \
    F(_ZNK7poppler4page11orientationEv)                                                                                \
    F(_ZNK7poppler4page4textERKNS_9rectangleIdEENS0_16text_layout_enumE)                                               \
    F(_ZNK7poppler4page9page_rectENS_13page_box_enumE)                                                                 \
    F(_ZNK7poppler4page9text_listEi)                                                                                   \
    F(_ZNK7poppler5image13bytes_per_rowEv)                                                                             \
    F(_ZNK7poppler5image5widthEv)                                                                                      \
    F(_ZNK7poppler5image6heightEv)                                                                                     \
    F(_ZNK7poppler5image8is_validEv)                                                                                   \
    F(_ZNK7poppler8document11create_pageEi)                                                                            \
    F(_ZNK7poppler8document5pagesEv)                                                                                   \
    F(_ZNK7poppler8document9is_lockedEv)                                                                               \
    F(_ZNK7poppler8text_box13get_font_nameB5cxx11Ei)                                                                   \
    F(_ZNK7poppler8text_box13get_font_sizeEv)                                                                          \
    F(_ZNK7poppler8text_box15has_space_afterEv)                                                                        \
    F(_ZNK7poppler8text_box4bboxEv)                                                                                    \
    F(_ZNK7poppler8text_box4textEv)                                                                                    \
    F(_ZNK7poppler8text_box9char_bboxEm)

// Each name has to match the symbol the compiler emits letter for letter, and a mangled name
// carries the argument types: create_pageEi is the overload taking an int, and one taking a string
// would be another symbol with its own entry. The std::string arguments are spelled
// NSt7__cxx1112basic_string, so the list fits libstdc++'s newer string ABI. C1 and D1 mark
// constructors and destructors, which are called without being named, as when an image goes out of
// scope.
TOVI_LAZY_LIBRARIES(poppler, "PDF (poppler)", TOVI_POPPLER_FUNCTIONS, TOVI_POPPLER_SONAMES);

#else

// The linker resolves the poppler functions in this build, so no list of names is needed. The
// group must exist all the same, because loadLibraries names it in both builds.
TOVI_LINKED_LIBRARIES(poppler)

#endif

namespace tovi::PopplerLoader {

std::optional<QString> loadLibraries()
{
    // An empty result means the library is open. Nothing is remembered here, so every call asks
    // again.
    return lazy::open(TOVI_LAZY_GROUP(poppler));
}

} // namespace tovi::PopplerLoader
