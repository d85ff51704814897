#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tovi {

// Text files of any origin: byte-order marks, UTF-8, UTF-16 without a mark
// (only on evidence), Windows-1252, ISO Latin-1.
namespace TextDecoding {

// The text of a file's bytes, or nullopt when a byte-order mark promises an
// encoding the bytes break. Empty bytes give empty text. Thread-safe, no state.
std::optional<QString> decode(const QByteArray &bytes);

// Strict decoders, also used on their own. nullopt on any invalid sequence.
std::optional<QString> utf8(QByteArrayView bytes);
std::optional<QString> utf16(QByteArrayView bytes, bool littleEndian);
std::optional<QString> windows1252(QByteArrayView bytes);
QString latin1(QByteArrayView bytes);

// Files too large to hold are decoded a piece at a time: the encoding decode()
// would choose for the whole file is settled by reading it through first.
enum class Encoding { utf8, utf16LittleEndian, utf16BigEndian, windows1252, latin1 };

struct FileEncoding
{
    Encoding encoding = Encoding::utf8;
    // The byte-order mark's bytes, skipped when decoding.
    qsizetype markBytes = 0;
};

// The encoding decode() chooses for the file's bytes, read 1 MiB at a time
// (BOM-less text that is no UTF-8 and has an even length is read twice), or
// nullopt where decode() gives nullopt. `raw`, when given, sees every byte of
// the first reading in order. Throws ConversionError::unreadable when the file
// cannot be opened or read, Cancelled between pieces.
std::optional<FileEncoding> fileEncoding(const QString &path, const CancelToken &cancel = {},
                                         const std::function<void(QByteArrayView)> &raw = {});

// The file's text in that encoding, handed to `sink` as UTF-8 pieces of about
// pieceBytes (a character is never split; an empty file gives no piece). The
// pieces joined are decode()'s text of the file, as UTF-8. Same throws.
void readFile(const QString &path, FileEncoding encoding, const std::function<void(QByteArrayView)> &sink,
              const CancelToken &cancel = {}, qsizetype pieceBytes = 1 << 20);

// The file's bytes from its start, handed to `piece` `pieceBytes` at a time.
// Only regular files are read. Same throws.
void readPieces(const QString &path, const CancelToken &cancel, const std::function<void(QByteArrayView)> &piece,
                qsizetype pieceBytes = 1 << 20);

} // namespace TextDecoding
} // namespace tovi
