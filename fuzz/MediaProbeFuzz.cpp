/*
 * Hands one input to the audio-track probe as an in-memory file and to the handler-type probe as
 * plain bytes, ignoring both results.
 */
#include "Convert/MediaProbe.h"
#include "MemoryFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const tovi::HeaderFile file = memoryFile(data, size);
    (void)tovi::MediaProbe::hasAudioTrack(file);
    (void)tovi::MediaProbe::handlerTypes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
