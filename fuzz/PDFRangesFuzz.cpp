// The split editor's page ranges on arbitrary text: a plan's groups are never
// empty and name pages of the file in increasing order; a refusal has a message.
// The first two bytes choose the page count (up to 2000), the rest is the text.
#include "PDF/PDFTools.h"

#include <cstddef>
#include <cstdint>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tovi::PDFTools;
    if (size < 2)
        return 0;
    const qint64 count = (qint64(data[0]) | qint64(data[1]) << 8) % 2001;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const std::variant<SplitPlan, RangeError> result = ranges(text, count);
    if (const auto *plan = std::get_if<SplitPlan>(&result)) {
        for (const PageGroup &group : *plan) {
            if (group.empty())
                __builtin_trap();
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (group[i] < 0 || group[i] >= count || (i > 0 && group[i] != group[i - 1] + 1))
                    __builtin_trap();
            }
        }
    } else if (std::get<RangeError>(result).message.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
