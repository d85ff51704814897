/*
 * Builds a Word package of full-page pictures straight into a partial output file and publishes it
 * once complete. The static package parts go in first; then each page is made, saved as a PNG in a
 * scratch folder, copied into the archive and deleted, while its paragraph of markup is collected.
 * The relationships and the document body come last, because the body needs the size of every
 * picture. A picture's 1-based number ties the parts together: it gives the media file name, the
 * relationship id and the drawing id, so all three must be changed together.
 */
#include "Convert/DocxWriter.h"

#include "Convert/PackageZip.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"
#include "Foundation/ZipWriter.h"

#include <QFile>
#include <QFileInfo>

#include <new>
#include <optional>
#include <vector>

namespace tovi::DocxWriter {

namespace {

// Text area: 7 × 9.5 inches in EMU; one pixel at 96 per inch.
constexpr qint64 widest = 6400800;
// These limits match the section settings in document(): 12240 × 15840 twentieths of a point is
// 8.5 × 11 inches, and 1080 on each side takes off 1.5 inches both ways. Changing the page size or
// margins there means changing both limits here, or pictures no longer fit the text area.
constexpr qint64 tallest = 8686800;
// An inch is 914400 EMU, and 914400 / 96 = 9525.
constexpr qint64 emuPerPixel = 9525;

const char *const declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const char *const pageBreak = R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";

QString number(qint64 n)
{
    return QString::number(n);
}

// The png default covers every picture, so this part doesn't depend on the page count and can be
// written before the first page is made. The main document needs its own override, since the xml
// default would declare it as plain application/xml.
QByteArray contentTypes()
{
    return QByteArray(declaration)
           + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
             R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
             R"(<Default Extension="xml" ContentType="application/xml"/>)"
             R"(<Default Extension="png" ContentType="image/png"/>)"
             R"(<Override PartName="/word/document.xml" )"
             R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
             R"(</Types>)";
}

// The entry point of the package: a reader finds the main document through this relationship. The
// target is relative to the package root.
QByteArray packageRelationships()
{
    return QByteArray(declaration)
           + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
             R"(<Relationship Id="rId1" )"
             R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
             R"(Target="word/document.xml"/></Relationships>)";
}

// Gives rId1 to rId<count>, the ids that picture() embeds. Targets are relative to the word
// folder, so media/image3.png is the entry word/media/image3.png. With a count of 0 the list is
// empty but still well-formed.
QByteArray documentRelationships(int count)
{
    QString text = QString::fromLatin1(declaration)
                   + u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (int n = 1; n <= count; ++n) {
        text += u"<Relationship Id=\"rId" + number(n)
                + u"\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                  u"Target=\"media/image"
                + number(n) + u".png\"/>";
    }
    text += u"</Relationships>";
    return text.toUtf8();
}

QByteArray document(const QStringList &pictures)
{
    QString text = QString::fromLatin1(declaration)
                   + u"<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                     u"xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                     u"xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                     u"xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                     u"xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";
    // Joining puts a break between pictures but none after the last, so three pictures get two
    // breaks and no blank page is forced at the end.
    text += pictures.join(QString::fromLatin1(pageBreak));
    text += u"<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1080\" w:right=\"1080\" "
            u"w:bottom=\"1080\" w:left=\"1080\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>"
            u"</w:body></w:document>";
    return text.toUtf8();
}

} // namespace

std::pair<qint64, qint64> pictureSize(int width, int height)
{
    // An empty or negative size gives a zero extent, and the early return also keeps the divisions
    // below away from zero.
    if (width <= 0 || height <= 0)
        return {0, 0};
    // Widened before multiplying: the products below run far past 32 bits, while two int sides
    // times these constants stay well within 64.
    const qint64 w = width;
    const qint64 h = height;
    // Exact integer arithmetic: the smallest of widest/w, tallest/h and 9525.
    if (w * emuPerPixel <= widest && h * emuPerPixel <= tallest)
        return {w * emuPerPixel, h * emuPerPixel};
    // Compares widest / w with tallest / h by cross-multiplying; the smaller ratio is the side
    // that limits. A 1344 × 800 picture is limited by its width and becomes 6400800 × 3810000; a
    // 600 × 1824 one is limited by its height and becomes 2857500 × 8686800.
    if (widest * h <= tallest * w)
        return {widest, h * widest / w};
    return {w * tallest / h, tallest};
}

// The size is written twice, as the room the inline drawing takes in the line and as the extent of
// the picture shape, and the two must agree. Only numbers are inserted into the markup, so nothing
// needs XML escaping.
QString picture(int n, qint64 cx, qint64 cy)
{
    const QString id = number(n);
    return u"<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" "
           u"distL=\"0\" distR=\"0\"><wp:extent cx=\""
           + number(cx) + u"\" cy=\"" + number(cy) + u"\"/><wp:docPr id=\"" + id + u"\" name=\"Picture " + id
           + u"\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
             u"<pic:pic><pic:nvPicPr><pic:cNvPr id=\""
           + id + u"\" name=\"image" + id + u".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId"
           + id
           + u"\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
             u"<a:ext cx=\""
           + number(cx) + u"\" cy=\"" + number(cy)
           + u"\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
             u"</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

QString write(int count, const std::function<ImagePixels(int index)> &page, const QString &destination,
              const CancelToken &cancel, const Progress &progress)
{
    // Checked first, so a refused destination is reported before any page is rendered.
    SaveError::checkWritable(destination);
    throwIfCancelled(cancel);
    // A negative count is treated as 0, which gives a package whose body holds just the section
    // settings.
    count = std::max(count, 0);

    // The package is written into the partial file as the pages come: each
    // page is saved as a PNG file (a file save streams) and copied into the
    // package from there, so no page is held encoded in memory. The parts
    // naming the pictures follow them.
    OutputFile::Partial partial(destination, QFileInfo(destination).suffix());
    QStringList pictures;
    // Created when the first page is saved, so an empty document makes no scratch folder. It lives
    // outside the loop because all pages share it.
    std::optional<PackageZip::Workspace> workspace;
    try {
        ZipWriter::FileArchive zip(partial.fd(), cancel);
        zip.add({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                 {QStringLiteral("_rels/.rels"), packageRelationships()}});
        for (int i = 0; i < count; ++i) {
            throwIfCancelled(cancel);
            const int n = i + 1;
            QString saved;
            {
                // The inner block ends the life of these pixels before the PNG is copied into the
                // archive.
                const ImagePixels pixels = page(i);
                if (pixels.isNull())
                    throw EditableImageError::unwritable(destination);
                try {
                    // Made inside this try so that a failure to create the folder is translated
                    // like a failure to write the PNG.
                    if (!workspace)
                        workspace.emplace(QStringLiteral("toviconvert-docx"));
                    saved = EditableImage::write(pixels, workspace->path + u"/image" + number(n) + u".png",
                                                 ImageType::png, 0.92, std::nullopt, cancel);
                } catch (const SaveError &) {
                    // The workspace, not the destination, refused: the page cannot be made.
                    throw EditableImageError::unwritable(destination);
                } catch (const EditableImageError &error) {
                    // An unreadable image is the page's own error and passes through unchanged;
                    // other kinds are reported against the destination, because the scratch path
                    // would mean nothing to the user.
                    if (error.kind() == EditableImageError::Kind::Unreadable)
                        throw;
                    throw EditableImageError::unwritable(destination);
                }
                const auto [cx, cy] = pictureSize(pixels.width(), pixels.height());
                pictures.append(picture(n, cx, cy));
            }
            // PNG data does not deflate further.
            zip.addFile(u"word/media/image" + number(n) + u".png", saved, ZipWriter::Method::Stored);
            // Removed at once, so the scratch folder doesn't grow with the number of pages.
            QFile::remove(saved);
            if (progress)
                progress(0.95 * n / count);
        }
        // Written after the loop because the body needs the paragraphs collected in it. The ids
        // match since the loop ran from 1 to the same count.
        zip.add({{QStringLiteral("word/_rels/document.xml.rels"), documentRelationships(count)},
                 {QStringLiteral("word/document.xml"), document(pictures)}});
        // Completes the archive, so it must come before publishing. A SaveError raised while
        // writing the archive is not caught here and reaches the caller as it is.
        zip.finish();
    } catch (const ZipWriter::Refused &) {
        throw EditableImageError::unwritable(destination);
    } catch (const std::bad_alloc &) {
        throw EditableImageError::unwritable(destination);
    }
    // The last point where cancelling is checked here before the partial file is given its final
    // name.
    throwIfCancelled(cancel);
    const QString written = partial.publish(cancel);
    if (progress)
        progress(1.0);
    return written;
}

QString write(const QList<ImagePixels> &pages, const QString &destination, const CancelToken &cancel,
              const Progress &progress)
{
    // The lambda refers to the caller's list, which is enough because the pages are all fetched
    // before this call returns.
    return write(
        int(pages.size()), [&](int index) { return pages.at(index); }, destination, cancel, progress);
}

} // namespace tovi::DocxWriter
