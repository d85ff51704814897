/*
 * Saves bytes that a callback makes whole in memory, so an encoder that throws leaves no file.
 */
#include "Image/EncodedFile.h"

#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"

#include <QFileInfo>

namespace tovi::EncodedFile {

QString write(const QString &destination, const std::function<QByteArray()> &encode, const CancelToken &cancel,
              const Progress &progress)
{
    SaveError::checkWritable(destination);
    const QByteArray bytes = encode();
    // The last look at the token: a later stop no longer prevents the file.
    throwIfCancelled(cancel);
    const QString written = OutputFile::writeNew(destination, QFileInfo(destination).suffix(), bytes);
    if (progress)
        progress(1.0);
    return written;
}

} // namespace tovi::EncodedFile
