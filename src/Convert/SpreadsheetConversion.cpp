#include "Convert/SpreadsheetConversion.h"

#include "Convert/DelimitedText.h"
#include "Convert/TablePDF.h"
#include "Convert/TextDecoding.h"
#include "Convert/XlsxReader.h"
#include "Convert/XlsxWriter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace tovi::SpreadsheetConversion {

namespace {

using namespace Qt::StringLiterals;

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The file's text as UTF-8, decoded as text files are; nullopt when no
// encoding fits. Valid UTF-8 is used as it stands, without a second copy.
std::optional<QByteArray> utf8Text(QByteArray bytes)
{
    // The decoder's first choice after a UTF-8 mark or none (UTF-16 marks are no UTF-8).
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    if (isUtf8(QByteArrayView(bytes).sliced(bom ? 3 : 0))) {
        if (bom)
            bytes.remove(0, 3);
        return bytes;
    }
    std::optional<QString> text = TextDecoding::decode(bytes);
    if (!text)
        return std::nullopt;
    bytes = {};
    return text->toUtf8();
}

QByteArray readFile(const QString &source)
{
    QFile file(source);
    if (!QFileInfo(source).isFile() || !file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(source);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ConversionError::unreadable(source);
    return bytes;
}

} // namespace

SheetGrid read(const QString &source, const CancelToken &cancel)
{
    const QString extension = FileKinds::pathExtension(source).toLower();
    if (extension == u"csv"_s || extension == u"tsv"_s) {
        std::optional<QByteArray> text = utf8Text(readFile(source));
        if (!text)
            throw ConversionError::unreadable(source);
        return DelimitedText::parse(*text, extension == u"tsv"_s ? '\t' : ',', cancel);
    }
    if (extension == u"xlsx"_s)
        return XlsxReader::firstSheet(source, cancel);
    throw ConversionError::unsupported(tr("reading %1", extension.toUpper()));
}

QStringList convert(const QString &source, OutputFormat target, qint64 rowLimit, const CancelToken &cancel)
{
    const QString extension = FileKinds::pathExtension(source).toLower();
    const bool delimited = extension == u"csv"_s || extension == u"tsv"_s;
    if (target == OutputFormat::xlsx && delimited)
        ExcelLimit::check(DelimitedText::recordCount(source, extension == u"tsv"_s ? '\t' : ',', cancel), rowLimit);
    if (!delimited && extension != u"xlsx"_s)
        throw ConversionError::unsupported(
            ConversionError::unsupportedPair(extension.toUpper(), Formats::label(target)));
    if (target == OutputFormat::extract)
        throw ConversionError::unsupported(ConversionError::unsupportedPair(tr("spreadsheet"), Formats::label(target)));
    const QString fileExtension = Formats::fileExtension(target);

    const SheetGrid grid = read(source, cancel);
    const QString destination = OutputNaming::destination(source, {}, fileExtension);
    switch (target) {
    case OutputFormat::pdf:
        return {TablePDF::write(grid, destination, cancel)};
    case OutputFormat::xlsx:
        return {XlsxWriter::write({{QFileInfo(source).completeBaseName(), &grid}}, destination, rowLimit, cancel)};
    case OutputFormat::csv:
    case OutputFormat::tsv: {
        const QByteArray text = DelimitedText::write(grid, target == OutputFormat::tsv ? '\t' : ',');
        throwIfCancelled(cancel);
        return {OutputFile::writeNew(destination, fileExtension, text)};
    }
    default:
        throw ConversionError::unsupported(ConversionError::unsupportedPair(tr("spreadsheet"), Formats::label(target)));
    }
}

} // namespace tovi::SpreadsheetConversion
