/*
 * Converts a document by taking its embedded preview out and treating that as the real source.
 * Unsupported targets are turned down first, then the preview is read into memory under a size
 * limit. If the target is the preview's own format, the bytes are written out unchanged; otherwise
 * they go into a private scratch file, which is handed to the PDF converter or decoded and encoded
 * again as a picture.
 */
#include "Convert/IWorkConversion.h"

#include "Convert/ImageConversion.h"
#include "Convert/PDFConversion.h"
#include "Convert/PackageZip.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FileKind.h"
#include "Foundation/HeaderFile.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Image/EditableImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi::IWorkConversion {

namespace {

ConversionError unreadablePreview(const QString &source)
{
    return ConversionError::failed(tr("The preview inside “%1” couldn’t be read.", QFileInfo(source).fileName()));
}

// A regular file of at most maximumPreviewBytes inside a package folder.
std::optional<QByteArray> readFile(const QString &path)
{
    const int fd = openWithoutWaiting(QFile::encodeName(path));
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat st;
    // The checks are made on the open descriptor, so they describe the very file that is read.
    // Opening the QFile comes last in the condition: until it succeeds the descriptor still
    // belongs to this function and must be closed here, and afterwards the QFile closes it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maximumPreviewBytes
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // Asks for one byte more than allowed, so a file that grew after its size was checked is
    // refused instead of being cut short.
    QByteArray bytes = file.read(maximumPreviewBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumPreviewBytes)
        return std::nullopt;
    return bytes;
}

QByteArray previewBytes(const QString &source, const IWorkPreview &preview)
{
    const FileTarget target = FileTarget::of(source);
    std::optional<QByteArray> bytes;
    if (target.isDirectory)
        bytes = readFile(target.path + u'/' + preview.path);
    else if (target.isRegular)
        bytes = PackageZip::readEntry(preview.path, target.path, maximumPreviewBytes);
    // An empty preview is treated like a missing one, so the code that follows can rely on having
    // at least one byte.
    if (!bytes || bytes->isEmpty())
        throw unreadablePreview(source);
    return *bytes;
}

// The private folder the preview is taken out into, removed on every path.
struct Workspace
{
    QString path = PackageZip::makeWorkspace(QStringLiteral("iwork"));
    ~Workspace()
    {
        QDir(path).removeRecursively();
        OutputFile::forgetScratch(path);
    }
};

// Only the last extension is replaced: "Report.v2.pages" gives "Report.v2.jpg". A source named
// just ".pages" has no base name and gets "preview".
QString preferredName(const QString &source, const QString &extension)
{
    QString base = QFileInfo(source).completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("preview");
    return base + u'.' + extension;
}

} // namespace

QStringList convert(const QString &source, IWorkFormat format, const IWorkPreview &preview, OutputFormat target,
                    const OutputSettings &settings, const Progress &progress, const CancelToken &cancel)
{
    const QString name = IWorkFormats::displayName(format);
    // Stays empty for a PDF preview. It is read only on the picture path at the end, where the
    // check below has made sure that it holds a writable type.
    std::optional<ImageType> type;
    if (!preview.isPDF) {
        // A picture only becomes another picture.
        if (target == OutputFormat::extract)
            throw ConversionError::unsupported(ConversionError::unsupportedPair(name, QStringLiteral("UNZIP")));
        type = ImageConversion::imageType(target);
        if (!type || !EditableImage::isWritable(*type))
            throw ConversionError::unsupported(ConversionError::unsupportedPair(name, Formats::label(target)));
    }

    const QByteArray bytes = previewBytes(source, preview);
    throwIfCancelled(cancel);

    // The two plain copies return before a scratch folder is made.
    if (preview.isPDF && target == OutputFormat::pdf)
        return {OutputFile::writeNew(OutputNaming::destination(source, {}, QStringLiteral("pdf")),
                                     QStringLiteral("pdf"), bytes)};
    if (!preview.isPDF && target == OutputFormat::jpg)
        return {OutputFile::writeNew(OutputNaming::destination(source, {}, QStringLiteral("jpg")),
                                     QStringLiteral("jpg"), bytes)};

    // Must outlive both conversions below, because they read the scratch file; its destructor runs
    // after their results have been computed.
    const Workspace workspace;
    const QString file =
        workspace.path + u'/' + preferredName(source, preview.isPDF ? QStringLiteral("pdf") : QStringLiteral("jpg"));
    OutputFile::writeFile(file, bytes, source);

    if (preview.isPDF)
        return PDFConversion::convert(file, target, source, IWorkFormats::pageLabel(format), settings.image.quality,
                                      progress, cancel);

    // Only the decoded pixels are passed on to the writer, not the file they came from.
    const EditableImage picture = EditableImage::load(file, EditableImage::Access::decoded, cancel);
    const QString extension = Formats::rawValue(target);
    return {EditableImage::write(picture.pixels, OutputNaming::destination(source, {}, extension), *type,
                                 PDFConversion::defaultQuality, std::nullopt, cancel)};
}

} // namespace tovi::IWorkConversion
