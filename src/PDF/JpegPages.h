#pragma once

// JPEG pictures as PDF pages without decoding them: the file's own bytes
// become the page's image (DCTDecode), read from the file while the document
// is written. Include only from src/PDF.

#include "Foundation/Work.h"
#include "Image/JpegFrame.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QPDF;

namespace tovi::JpegPages {

// What a page needs of a JPEG that can go in as it is.
struct Picture
{
    QString path;
    JpegFrame::Layout layout;
    // The file as examined: its size and modification time (ns).
    qint64 fileSize = 0;
    qint64 modified = 0;
    // EXIF orientation, 1 to 8: the page's matrix turns the picture upright.
    int orientation = 1;
    std::optional<double> dpiWidth;
    std::optional<double> dpiHeight;
    // The embedded profile when it fits the components; empty otherwise.
    QByteArray iccProfile;
};

// The picture at `path` when it is a whole 8-bit baseline or progressive
// JPEG of 1, 3 or 4 components whose segments walk to its end of image; none
// otherwise (not a JPEG, damaged, another kind of JPEG). Reads the header and
// the markers only. Throws Cancelled.
std::optional<Picture> examine(const QString &path, const CancelToken &cancel = {});

// Appends a page of the picture, upright, measuring its pixels at its
// resolution. The file's bytes are read when `to` is written; a file that
// changed since examine() fails that write with
// EditableImageError::unreadable(path).
void append(QPDF &to, const Picture &picture);

} // namespace tovi::JpegPages
