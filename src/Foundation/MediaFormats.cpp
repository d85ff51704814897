/*
 * Answers from fixed extension sets, each built on first use and then shared, and tells from a
 * file's first bytes whether it looks like a transport stream.
 */
#include "Foundation/MediaFormats.h"

#include "Foundation/HeaderFile.h"

namespace tovi::MediaFormats {

const QSet<QString> &unreadableVideoExtensions()
{
    static const QSet<QString> set = {"mkv",  "webm", "avi", "wmv", "flv", "asf", "ogv", "mpg",
                                      "mpeg", "m2ts", "mts", "ts",  "vob", "rm",  "rmvb"};
    return set;
}

const QSet<QString> &unreadableAudioExtensions()
{
    static const QSet<QString> set = {"ogg", "oga", "opus", "wma", "mka", "ape", "ac3", "wv", "spx"};
    return set;
}

const QSet<QString> &cannotReadExtensions()
{
    static const QSet<QString> set;
    return set;
}

bool cannotRead(const QString &extension)
{
    return cannotReadExtensions().contains(extension);
}

bool isTransportStreamHeader(const QByteArray &header)
{
    constexpr char sync = 0x47;
    constexpr qsizetype packet = 188;
    if (header.isEmpty() || header.at(0) != sync)
        return false;
    // With 188 bytes or fewer there is no second packet to check, so the first byte alone decides.
    return header.size() <= packet || header.at(packet) == sync;
}

std::optional<bool> isTransportStream(const QString &path)
{
    const HeaderFile file(path);
    // 189 bytes just reach index 188, where the second packet starts; reading one less would let
    // the first byte decide for longer files too.
    const std::optional<QByteArray> header = file.read(0, 189);
    if (!header)
        return std::nullopt;
    return isTransportStreamHeader(*header);
}

} // namespace tovi::MediaFormats
