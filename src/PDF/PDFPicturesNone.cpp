#include "PDF/PDFPictures.h"

// The fuzz build leaves qpdf's readers out: no pictures are placed.
namespace tovi::PDFPictures {

std::vector<std::vector<QRectF>> placements(const QString &, const CancelToken &)
{
    return {};
}

} // namespace tovi::PDFPictures
