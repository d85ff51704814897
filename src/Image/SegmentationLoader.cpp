#include "Foundation/LazyLibraries.h"
#include "SegmentationLoading.h"

#include <QString>

#include <optional>

#ifdef TOVI_SEGMENTATION_LAZY

// The functions of OpenCV's core and DNN libraries (by their mangled names)
// that the background remover calls, each a stub that opens the libraries on
// the first call. A function the remover starts to call is added here (the
// link names it when it is missing).
#define TOVI_SEGMENTATION_FUNCTIONS(F)                                                                                                     \
    F(_ZN2cv13setNumThreadsEi)                                                                                                             \
    F(_ZN2cv3MatC1EiPKiiPvPKm)                                                                                                             \
    F(_ZN2cv3MatD1Ev)                                                                                                                      \
    F(_ZN2cv3dnn14dnn4_v2022052415readNetFromONNXERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)                                  \
    F(_ZN2cv3dnn14dnn4_v202205243Net19setPreferableTargetEi)                                                                               \
    F(_ZN2cv3dnn14dnn4_v202205243Net20setPreferableBackendEi)                                                                              \
    F(_ZN2cv3dnn14dnn4_v202205243Net7forwardERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)                                       \
    F(_ZN2cv3dnn14dnn4_v202205243Net8setInputERKNS_11_InputArrayERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEdRKNS_7Scalar_IdEE) \
    F(_ZN2cv3dnn14dnn4_v202205243NetD1Ev)                                                                                                  \
    F(_ZNK2cv3Mat5totalEv)

TOVI_LAZY_LIBRARIES(segmentation, "background removal (OpenCV)", TOVI_SEGMENTATION_FUNCTIONS,
                    TOVI_SEGMENTATION_SONAMES);

#else
TOVI_LINKED_LIBRARIES(segmentation)
#endif

namespace tovi::SegmentationLibraries {

std::optional<QString> open()
{
    return lazy::open(TOVI_LAZY_GROUP(segmentation));
}

} // namespace tovi::SegmentationLibraries
