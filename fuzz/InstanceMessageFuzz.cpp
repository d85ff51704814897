// Messages on the instance socket, from any process of the user: the decoder never
// accepts what the format forbids, fed whole or in pieces, and what it accepts
// encodes back to the same bytes.
#include "App/InstanceMessage.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    InstanceMessage::Decoder whole;
    const auto status = whole.feed(bytes);

    // The same bytes in pieces of a size the input chooses end the same way.
    InstanceMessage::Decoder pieces;
    const qsizetype step = size ? qsizetype(data[0] % 13) + 1 : 1;
    auto last = InstanceMessage::Decoder::Status::needMore;
    for (qsizetype at = 0; at < bytes.size(); at += step)
        last = pieces.feed(bytes.mid(at, step));
    if (size && last != status)
        __builtin_trap();

    if (status != InstanceMessage::Decoder::Status::done)
        return 0;
    const InstanceMessage &message = whole.message();
    for (const QByteArray &path : message.paths) {
        if (path.isEmpty() || !path.startsWith('/') || path.contains('\0') || path.size() > 4096)
            __builtin_trap();
    }
    const std::optional<QByteArray> again = message.encode();
    if (!again || *again != bytes || !(pieces.message() == message))
        __builtin_trap();
    return 0;
}
