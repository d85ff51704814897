/*
 * Loads SVG text, puts the pictures its image elements refer to inside the text itself, and works
 * out the size the root element declares. read() opens the file, inflates it when it is gzip data
 * and hands the text to confined(), which copies the XML token by token and passes each image href
 * through confinedReference() and, for plain file names, besideFile(). declaredSize() is
 * independent of that path: it takes any SVG text and relies on points() for its lengths. Failures
 * come back as nullopt, and nothing is kept between calls.
 */
#include "Image/SvgSource.h"

#include "Foundation/FileReading.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <zlib.h>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi::SvgSource {

namespace {

// Caps a single picture at 67,108,864 bytes as stored on disk. Base64 adds about a third, and
// several pictures may be embedded, so the resulting text can be larger than this.
constexpr qint64 maximumPictureBytes = qint64(64) << 20;
constexpr qint64 maximumTextBytes = qint64(64) << 20;
constexpr auto xlinkNamespace = u"http://www.w3.org/1999/xlink";

// The bytes of a regular file named `name` right inside `folder`, read without
// following a link or waiting on a pipe.
std::optional<QByteArray> besideFile(const QString &folder, const QString &name)
{
    // The name has to be one path component: a slash would lead into another folder, and the two
    // dot names are folders themselves.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        return std::nullopt;
    const QByteArray path = QFile::encodeName(folder + u'/' + name);
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOFOLLOW makes it
    // fail when the last component is a symbolic link. The folder itself may still be reached
    // through links.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat st;
    // The checks use the open descriptor rather than the path, so they hold for the very file that
    // is read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maximumPictureBytes
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = readAtMost(file, maximumPictureBytes);
    // The file can grow after fstat, so the size is judged again on the bytes that were read.
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumPictureBytes)
        return std::nullopt;
    return bytes;
}

// What an <image> reference becomes: itself (a data: URL), a data: URL of a
// file beside the SVG, or nothing.
std::optional<QString> confinedReference(const QString &reference, const QString &folder)
{
    const QString trimmed = reference.trimmed();
    if (trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return trimmed;
    // A colon marks a scheme such as http:. Names with %, ? or # are refused as well, because the
    // name is used literally below, with no URL decoding and no query or fragment cut off.
    if (trimmed.contains(u':') || trimmed.contains(u'%') || trimmed.contains(u'?') || trimmed.contains(u'#'))
        return std::nullopt;
    const auto bytes = besideFile(folder, trimmed);
    if (!bytes)
        return std::nullopt;
    // The type is judged from the bytes, so a misleading file name extension has no influence on
    // the data: URL.
    const QMimeType type = QMimeDatabase().mimeTypeForData(*bytes);
    return QStringLiteral("data:%1;base64,").arg(type.name()) + QString::fromLatin1(bytes->toBase64());
}

// gzip data inflated, or nothing when damaged or past the cap.
std::optional<QByteArray> gunzip(const QByteArray &data)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    int code = Z_OK;
    while (code == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        code = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        if (out.size() > maximumTextBytes || (code == Z_BUF_ERROR && stream.avail_in == 0))
            break;
    }
    inflateEnd(&stream);
    // Only Z_STREAM_END means that the whole stream arrived and its checksum matched. Truncated
    // input runs into Z_BUF_ERROR and is refused here, although part of it was inflated.
    if (code != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// A length in points, or nullopt when relative (%, em, ex), zero, negative or
// not a number.
std::optional<double> points(QStringView length)
{
    // Points per unit, with 96 px to the inch: 72 / 96 = 0.75. For example, "96px" gives 72 and
    // "25.4mm" gives 72 as well.
    static constexpr struct
    {
        const char16_t *unit;
        double points;
    } units[] = {{u"px", 0.75}, {u"pt", 1}, {u"pc", 12}, {u"mm", 72 / 25.4}, {u"cm", 72 / 2.54}, {u"in", 72}};
    QStringView text = length.trimmed();
    double scale = 0.75;
    for (const auto &unit : units) {
        if (text.endsWith(QStringView(unit.unit), Qt::CaseInsensitive)) {
            // Chopping two characters relies on every unit in the table being two letters long; a
            // longer or shorter one would need its own length here.
            text.chop(2);
            scale = unit.points;
            break;
        }
    }
    bool ok = false;
    // Units missing from the table are still in the text at this point, so "50%" or "2em" fails
    // the conversion and counts as relative.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || !std::isfinite(value * scale))
        return std::nullopt;
    return value * scale;
}

// Compares the local name only, so a prefixed element such as svg:image matches too, whatever its
// namespace.
bool isImage(const QXmlStreamReader &reader)
{
    return reader.name() == u"image";
}

} // namespace

// Rewrites the document through a reader and writer pair. An image is dropped when one of its href
// attributes, plain or xlink, cannot be embedded; an image without href is copied as it is.
std::optional<QByteArray> confined(const QByteArray &svg, const QString &folder)
{
    QXmlStreamReader reader(svg);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument(reader.documentVersion().isEmpty() ? QStringLiteral("1.0")
                                                                         : reader.documentVersion().toString());
            break;
        case QXmlStreamReader::EndDocument:
            writer.writeEndDocument();
            break;
        case QXmlStreamReader::DTD:
            writer.writeDTD(reader.text().toString());
            break;
        case QXmlStreamReader::StartElement: {
            QXmlStreamAttributes attributes = reader.attributes();
            if (isImage(reader)) {
                bool keep = true;
                for (QXmlStreamAttribute &attribute : attributes) {
                    const bool href =
                        attribute.name() == u"href"
                        && (attribute.namespaceUri().isEmpty() || attribute.namespaceUri() == xlinkNamespace);
                    if (!href)
                        continue;
                    const auto reference = confinedReference(attribute.value().toString(), folder);
                    if (!reference) {
                        keep = false;
                        break;
                    }
                    // Keeping the qualified name preserves a prefix such as xlink:, which the
                    // copied namespace declarations still define.
                    attribute = QXmlStreamAttribute(attribute.qualifiedName().toString(), *reference);
                }
                if (!keep) {
                    // Moves the reader to the matching end tag, so neither the children nor that
                    // end tag reach the writer and its open elements stay balanced.
                    reader.skipCurrentElement();
                    break;
                }
            }
            writer.writeStartElement(reader.qualifiedName().toString());
            // The reader reports xmlns declarations apart from the attributes. They are written
            // back by hand because the names below carry their original prefixes, which would
            // otherwise be undeclared.
            for (const QXmlStreamNamespaceDeclaration &declaration : reader.namespaceDeclarations()) {
                const QString prefix = declaration.prefix().toString();
                writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                      declaration.namespaceUri().toString());
            }
            for (const QXmlStreamAttribute &attribute : attributes)
                writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            break;
        }
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA())
                writer.writeCDATA(reader.text().toString());
            else
                writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::Comment:
            break;
        case QXmlStreamReader::EntityReference:
            writer.writeEntityReference(reader.name().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            writer.writeProcessingInstruction(reader.processingInstructionTarget().toString(),
                                              reader.processingInstructionData().toString());
            break;
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
            break;
        }
    }
    // An error also ends the loop, so the output may be cut off in the middle and must not be
    // returned.
    if (reader.hasError())
        return std::nullopt;
    return out;
}

std::optional<QSizeF> declaredSize(const QByteArray &svg)
{
    QXmlStreamReader reader(svg);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    if (reader.tokenType() != QXmlStreamReader::StartElement || reader.name() != u"svg")
        return std::nullopt;
    // Only the first start element is examined, so the rest of the document may be damaged without
    // affecting the result.
    const QXmlStreamAttributes attributes = reader.attributes();
    std::optional<double> width = points(attributes.value(QStringLiteral("width")));
    std::optional<double> height = points(attributes.value(QStringLiteral("height")));
    std::optional<QSizeF> box;
    const QStringList numbers = attributes.value(QStringLiteral("viewBox"))
                                    .toString()
                                    .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    // The first two numbers give the origin and do not matter for the size. A viewBox of "0 0 200
    // 100" becomes 150 by 75 points, since points() takes bare numbers as px.
    if (numbers.size() == 4) {
        const std::optional<double> w = points(numbers[2]);
        const std::optional<double> h = points(numbers[3]);
        if (w && h)
            box = QSizeF(*w, *h);
    }
    // With that viewBox and only width="300", the width is 225 points and the height 225 * 75 /
    // 150 = 112.5.
    if (width && !height && box)
        height = *width * box->height() / box->width();
    else if (height && !width && box)
        width = *height * box->width() / box->height();
    // The side derived from the proportions can overflow or shrink to zero, so both are tested
    // again before use; the viewBox size is the fallback.
    if (width && height && std::isfinite(*width) && std::isfinite(*height) && *width > 0 && *height > 0)
        return QSizeF(*width, *height);
    return box;
}

std::optional<QByteArray> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QByteArray> text = readAtMost(file, maximumTextBytes);
    if (file.error() != QFileDevice::NoError || text->size() > maximumTextBytes)
        return std::nullopt;
    // These two bytes open every gzip stream, so compression is recognised by content and not by
    // an .svgz ending.
    if (text->startsWith("\x1f\x8b"))
        text = gunzip(*text);
    if (!text)
        return std::nullopt;
    return confined(*text, QFileInfo(path).absolutePath());
}

} // namespace tovi::SvgSource
