// Undefined behaviour on purpose: a signed addition that overflows on the input
// "overflow". Its ctest run is expected to fail, which shows that the fuzz
// build stops at undefined behaviour instead of going on.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 8 && std::memcmp(data, "overflow", 8) == 0) {
        volatile int largest = INT_MAX;
        volatile int sum = largest + int(size);
        (void)sum;
    }
    return 0;
}
