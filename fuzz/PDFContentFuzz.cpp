// Content streams as qpdf parses them, through the tracker of q, Q, cm and Do
// that the compressor and the picture finder follow: unbalanced Q, operators
// short of operands, operands of the wrong kind, numbers out of range. Built
// as C++17 (see CMakeLists.txt), so it includes only qpdf and the tracker.
#include "PDF/ContentDraws.h"

#include <qpdf/QPDF.hh>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

class Sizes : public tovi::QpdfSupport::XObjectDraws
{
public:
    double largest = 0;

protected:
    // The size an image is drawn at, as the compressor takes it.
    void drawn(const std::string &name, const tovi::QpdfSupport::Matrix &ctm) override
    {
        if (name.empty())
            __builtin_trap();
        largest = std::fmax(largest, std::hypot(ctm.a, ctm.b) + std::hypot(ctm.c, ctm.d));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();
    QPDFObjectHandle stream =
        QPDFObjectHandle::newStream(&pdf, std::string(reinterpret_cast<const char *>(data), size));
    Sizes sizes;
    try {
        QPDFObjectHandle::parseContentStream(stream, &sizes);
    } catch (const std::exception &) {
    }
    return 0;
}
