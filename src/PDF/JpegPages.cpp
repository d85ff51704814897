/*
 * Puts a JPEG into a PDF page by copying its bytes instead of decoding them. examine decides
 * whether the file qualifies and records its facts in a Picture, along with a stamp of size and
 * modification time; append builds the page objects from that Picture. append itself does not read
 * the image bytes: when the QPDF is written, a callback reopens the path, checks the stamp and
 * streams them. The file must therefore stay in place and unchanged until that write is over.
 */
#include "PDF/JpegPages.h"

#include "Foundation/EditableImageError.h"
#include "Image/EditableImage.h"
#include "Image/ImagePDF.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace tovi::JpegPages {

namespace {

// Larger files are decoded instead.
constexpr qint64 largestFile = 512LL << 20;

// Size and modification time, to tell that a file changed.
struct Stamp
{
    // Stays -1 when the file could not be examined, which examine rejects with its size check.
    qint64 size = -1;
    qint64 modified = 0;
    bool operator==(const Stamp &) const = default;
};

// Works on an open descriptor, so the stamp belongs to the file being read even if the path is
// replaced meanwhile. The time is in nanoseconds.
Stamp stampOf(int descriptor)
{
    struct stat st;
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// An ICC header is 128 bytes long and names its colour space in bytes 16 to 19, padded with a
// space for RGB.
bool profileFits(const QByteArray &profile, int components)
{
    if (profile.size() < 128)
        return false;
    const QByteArray space = profile.mid(16, 4);
    return (components == 1 && space == "GRAY") || (components == 3 && space == "RGB ")
           || (components == 4 && space == "CMYK");
}

// Writes a number without an exponent, which PDF does not allow, and drops trailing zeros:
// 595.2000 gives 595.2 and 100.0000 gives 100, since trimming stops once the point is gone.
QByteArray real(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 4);
    while (text.contains('.') && (text.endsWith('0') || text.endsWith('.')))
        text.chop(1);
    return text.isEmpty() || text == "-0" ? QByteArray("0") : text;
}

// The matrix that draws the stored picture (the unit square, first row on
// top) upright into a page of w × h points, for an EXIF orientation.
QByteArray placement(int orientation, double w, double h)
{
    // Row n - 1 holds a b c d e f for orientation n. For 6, {0, -h, w, 0, 0, h} sends the stored
    // top left corner (0, 1) to (w, h), the page's top right: a clockwise quarter turn.
    const double m[8][6] = {
        {w, 0, 0, h, 0, 0},   {-w, 0, 0, h, w, 0}, {-w, 0, 0, -h, w, h}, {w, 0, 0, -h, 0, h},
        {0, -h, -w, 0, w, h}, {0, -h, w, 0, 0, h}, {0, h, w, 0, 0, 0},   {0, h, -w, 0, w, 0},
    };
    const double *row = m[std::clamp(orientation, 1, 8) - 1];
    QByteArray out;
    for (int i = 0; i < 6; ++i)
        out += real(row[i]) + ' ';
    return out;
}

QPDFObjectHandle name(const char *text)
{
    return QPDFObjectHandle::newName(text);
}

} // namespace

std::optional<Picture> examine(const QString &path, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    // Never a pipe or a device: opening one may block.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // peek leaves the position at 0, so that readAll below still gets the whole file.
    const QByteArray magic = file.peek(3);
    if (magic != QByteArrayView("\xFF\xD8\xFF", 3))
        return std::nullopt;
    // Taken before the contents are read, so a change made during the examination shows when the
    // page is written.
    const Stamp stamp = stampOf(file.handle());
    if (stamp.size <= 0 || stamp.size > largestFile)
        return std::nullopt;

    EditableImage header;
    try {
        header = EditableImage::load(path, EditableImage::Access::header, cancel);
    } catch (const Cancelled &) {
        // A cancel must reach the caller; other failures just mean that the picture can't go in as
        // it is.
        throw;
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (header.type != ImageType::jpeg)
        return std::nullopt;

    // Mapping lets the walk look at the bytes without loading a copy; where it fails, the file is
    // read whole and a short read is refused.
    const uchar *mapped = file.map(0, stamp.size);
    QByteArray read;
    if (!mapped) {
        read = file.readAll();
        if (read.size() != stamp.size)
            return std::nullopt;
    }
    const QByteArrayView bytes = mapped ? QByteArrayView(mapped, qsizetype(stamp.size)) : QByteArrayView(read);
    const std::optional<JpegFrame::Layout> layout = JpegFrame::walk(bytes);
    // The view is invalid from here on; what follows uses the layout alone.
    if (mapped)
        file.unmap(const_cast<uchar *>(mapped));
    if (!layout)
        return std::nullopt;
    const JpegFrame::Frame &frame = layout->frame;
    const bool sequentialOrProgressive = frame.process == 0xC0 || frame.process == 0xC1 || frame.process == 0xC2;
    if (!sequentialOrProgressive || frame.precision != 8
        || (frame.components != 1 && frame.components != 3 && frame.components != 4)
        || frame.width != header.properties.pixelWidth || frame.height != header.properties.pixelHeight)
        return std::nullopt;
    // JFIF implies YCbCr while an Adobe transform of 0 says the components are untransformed, so
    // readers could disagree about the colours.
    if (frame.components == 3 && layout->adobeTransform && layout->jfif && *layout->adobeTransform == 0)
        return std::nullopt;

    Picture picture;
    picture.path = path;
    picture.layout = *layout;
    picture.fileSize = stamp.size;
    picture.modified = stamp.modified;
    picture.orientation = header.properties.orientation;
    picture.dpiWidth = header.properties.dpiWidth;
    picture.dpiHeight = header.properties.dpiHeight;
    const QByteArray profile = header.pixels.iccProfile();
    if (profileFits(profile, frame.components))
        picture.iccProfile = profile;
    return picture;
}

void append(QPDF &to, const Picture &picture)
{
    const JpegFrame::Frame &frame = picture.layout.frame;
    // Orientations 5 to 8 swap the sides: 4000 × 3000 stored pixels make an upright page in the
    // proportions 3000 × 4000.
    const bool across = picture.orientation >= 5;
    const QSizeF page = ImagePDF::pageSize(across ? frame.height : frame.width, across ? frame.width : frame.height,
                                           picture.dpiWidth, picture.dpiHeight);

    QPDFObjectHandle colourSpace;
    const char *device = frame.components == 1 ? "/DeviceGray" : frame.components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
    if (picture.iccProfile.isEmpty()) {
        colourSpace = name(device);
    } else {
        QPDFObjectHandle profile = QPDFObjectHandle::newStream(
            &to, std::string(picture.iccProfile.constData(), std::size_t(picture.iccProfile.size())));
        profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(frame.components));
        profile.getDict().replaceKey("/Alternate", name(device));
        colourSpace = QPDFObjectHandle::newArray({name("/ICCBased"), profile});
    }

    QPDFObjectHandle image = QPDFObjectHandle::newStream(&to);
    QPDFObjectHandle dictionary = image.getDict();
    dictionary.replaceKey("/Type", name("/XObject"));
    dictionary.replaceKey("/Subtype", name("/Image"));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(frame.width));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(frame.height));
    dictionary.replaceKey("/ColorSpace", colourSpace);
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // Adobe CMYK files store inverted values; the pairs 1 0 map a sample of 0 to full ink and 255
    // to none.
    if (frame.components == 4 && picture.layout.adobeTransform) {
        std::vector<QPDFObjectHandle> inverted;
        for (int i = 0; i < 4; ++i) {
            inverted.push_back(QPDFObjectHandle::newInteger(1));
            inverted.push_back(QPDFObjectHandle::newInteger(0));
        }
        dictionary.replaceKey("/Decode", QPDFObjectHandle::newArray(inverted));
    }
    // libjpeg reads components named R, G, B without JFIF or Adobe segments
    // as RGB; a PDF reader takes them for YCbCr unless told.
    QPDFObjectHandle parameters = QPDFObjectHandle::newNull();
    if (frame.components == 3 && !picture.layout.jfif && !picture.layout.adobeTransform && picture.layout.namedRgb)
        parameters = QPDFObjectHandle::parse("<< /ColorTransform 0 >>");

    // Copied for the callback, which may run after the Picture is gone.
    const QString path = picture.path;
    const qsizetype end = picture.layout.end;
    const Stamp stamp{picture.fileSize, picture.modified};
    image.replaceStreamData(
        [path, end, stamp](Pipeline *pipeline) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || !(stampOf(file.handle()) == stamp))
                throw EditableImageError::unreadable(path);
            QByteArray chunk(qsizetype(1) << 20, Qt::Uninitialized);
            // Stops at the end of image that the walk found, so trailing bytes are left out. A
            // read that gives nothing before that point fails the write.
            for (qsizetype left = end; left > 0;) {
                const qint64 got = file.read(chunk.data(), std::min(left, chunk.size()));
                if (got <= 0)
                    throw EditableImageError::unreadable(path);
                pipeline->write(reinterpret_cast<const unsigned char *>(chunk.constData()), std::size_t(got));
                left -= qsizetype(got);
            }
            pipeline->finish();
        },
        name("/DCTDecode"), parameters);

    // Orientation 1 on a page of 595 × 842 gives "q 595 0 0 842 0 0 cm /Im0 Do Q"; /Im0 must match
    // the resource key below.
    const QByteArray content = "q " + placement(picture.orientation, page.width(), page.height()) + "cm /Im0 Do Q";
    QPDFObjectHandle contents = QPDFObjectHandle::newStream(&to, content.toStdString());

    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle pageObject = QPDFObjectHandle::newDictionary();
    pageObject.replaceKey("/Type", name("/Page"));
    pageObject.replaceKey("/MediaBox",
                          QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                                      QPDFObjectHandle::newReal(page.width(), 4),
                                                      QPDFObjectHandle::newReal(page.height(), 4)}));
    pageObject.replaceKey("/Resources", resources);
    pageObject.replaceKey("/Contents", contents);
    // The false puts the page after those already there.
    QPDFPageDocumentHelper(to).addPage(QPDFPageObjectHelper(to.makeIndirectObject(pageObject)), false);
}

} // namespace tovi::JpegPages
