#include "Convert/MediaProbe.h"

#include "Foundation/HeaderFile.h"

#include <cstring>
#include <limits>

namespace tovi::MediaProbe {

namespace {

quint64 bigEndian(const QByteArray &bytes, qsizetype at, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

} // namespace

std::optional<QByteArray> topLevelBox(const char (&type)[5], const HeaderFile &file, quint64 limit)
{
    quint64 offset = 0;
    for (int box = 0; box < maxTopLevelBoxes; ++box) {
        const std::optional<QByteArray> header = file.read(offset, 16);
        if (!header || header->size() < 8)
            return std::nullopt;

        quint64 size = bigEndian(*header, 0, 4);
        quint64 headerLength = 8;
        if (size == 1) {
            if (header->size() < 16)
                return std::nullopt;
            size = bigEndian(*header, 8, 8);
            if (size < 16)
                return std::nullopt;
            headerLength = 16;
        } else if (size == 0) {
            const std::optional<quint64> end = file.size();
            if (!end || *end < offset || *end - offset < 8)
                return std::nullopt;
            size = *end - offset;
        } else if (size < 8) {
            return std::nullopt;
        }

        if (std::memcmp(header->constData() + 4, type, 4) == 0) {
            const quint64 payload = size - headerLength;
            if (payload > limit)
                return std::nullopt;
            return file.read(offset + headerLength, payload);
        }

        if (size > std::numeric_limits<quint64>::max() - offset)
            return std::nullopt;
        offset += size;
    }
    return std::nullopt;
}

QStringList handlerTypes(const QByteArray &movieBox)
{
    QStringList types;
    const qsizetype length = movieBox.size();
    const char *bytes = movieBox.constData();
    qsizetype position = 0;
    while (position + 16 <= length) {
        if (std::memcmp(bytes + position, "hdlr", 4) == 0) {
            types.append(QString::fromUtf8(bytes + position + 12, 4));
            position += 16;
        } else {
            ++position;
        }
    }
    return types;
}

std::optional<bool> hasAudioTrack(const HeaderFile &file)
{
    if (!file.isOpen())
        return std::nullopt;
    const std::optional<QByteArray> movie = topLevelBox("moov", file, movieBoxLimit);
    if (!movie)
        return std::nullopt;
    return handlerTypes(*movie).contains(QLatin1String("soun"));
}

std::optional<bool> hasAudioTrack(const QString &path)
{
    return hasAudioTrack(HeaderFile(path));
}

} // namespace tovi::MediaProbe
