#include "PDF/QpdfSupport.h"

#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cmath>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi {

QString PDFToolError::description() const
{
    const QString name = QFileInfo(m_path).fileName();
    switch (m_kind) {
    case Kind::Unreadable:
        return tr("“%1” couldn’t be opened as a PDF.", name);
    case Kind::Locked:
        return tr("“%1” is password-protected.", name);
    case Kind::Unwritable:
        return tr("“%1” couldn’t be saved.", name);
    case Kind::NotSmaller:
        if (m_count == 1)
            return tr("Already as small as it gets — nothing saved.");
        return tr("These %1 PDFs are already as small as they get — nothing saved.", m_count);
    case Kind::NothingToSave:
        return tr("There are no pages to save.");
    }
    return {};
}

namespace QpdfSupport {

std::shared_ptr<QPDF> emptyDocument()
{
    auto document = std::make_shared<QPDF>();
    document->setSuppressWarnings(true);
    document->emptyPDF();
    return document;
}

namespace {

// A document reading bytes it holds itself.
struct MemoryDocument
{
    QByteArray bytes;
    QPDF document;
};

} // namespace

std::shared_ptr<QPDF> fromBytes(const QByteArray &bytes, const QString &reportedAs)
{
    auto holder = std::make_shared<MemoryDocument>();
    holder->bytes = bytes;
    holder->document.setSuppressWarnings(true);
    try {
        holder->document.processMemoryFile(QFile::encodeName(reportedAs).constData(), holder->bytes.constData(),
                                           size_t(holder->bytes.size()));
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(reportedAs);
    }
    return std::shared_ptr<QPDF>(holder, &holder->document);
}

struct PageCopier::Forms
{
    explicit Forms(QPDF &from)
        : helper(from)
    {}
    QPDFAcroFormDocumentHelper helper;
    // The form of the document pages go to, read once while pages go to the
    // same one (each reading walks all its fields); known by qpdf's id, which no
    // later document reuses as it could reuse an address.
    unsigned long long toId = 0;
    std::unique_ptr<QPDFAcroFormDocumentHelper> toForms;
};

PageCopier::PageCopier(QPDF &from)
{
    // The helper reads every field of the source when it is made.
    auto forms = std::make_unique<Forms>(from);
    if (forms->helper.hasAcroForm())
        m_forms = std::move(forms);
}

PageCopier::~PageCopier() = default;

QPDFPageObjectHelper PageCopier::append(QPDF &to, QPDFPageObjectHelper page)
{
    QPDFPageDocumentHelper(to).addPage(page, false);
    QPDFPageObjectHelper added(to.getAllPages().back());
    if (m_forms) {
        if (!m_forms->toForms || m_forms->toId != to.getUniqueId()) {
            m_forms->toForms = std::make_unique<QPDFAcroFormDocumentHelper>(to);
            m_forms->toId = to.getUniqueId();
        }
        m_forms->toForms->fixCopiedAnnotations(added.getObjectHandle(), page.getObjectHandle(), m_forms->helper);
    }
    return added;
}

int pageRotation(QPDFPageObjectHelper page)
{
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    long long degrees = 0;
    if (rotate.isInteger())
        degrees = rotate.getIntValue();
    else if (rotate.isReal())
        degrees = std::llround(rotate.getNumericValue());
    degrees %= 360;
    if (degrees < 0)
        degrees += 360;
    return int(degrees / 90 * 90);
}

namespace {

// qpdf's output into a partial file (or memory), stopping on cancel.
class OutputPipeline : public Pipeline
{
public:
    OutputPipeline(OutputFile::Partial *partial, QByteArray *memory, const CancelToken &cancel)
        : Pipeline("tovi output", nullptr)
        , m_partial(partial)
        , m_memory(memory)
        , m_cancel(cancel)
    {
        if (!m_memory)
            m_buffer.reserve(bufferBytes);
    }

    void write(unsigned char const *data, size_t length) override
    {
        throwIfCancelled(m_cancel);
        const char *bytes = reinterpret_cast<const char *>(data);
        if (m_memory) {
            m_memory->append(bytes, qsizetype(length));
            return;
        }
        // The buffer never grows past its first size: a large stream goes
        // to the file as it comes.
        if (m_buffer.size() + qsizetype(length) > bufferBytes) {
            flush();
            if (qsizetype(length) >= bufferBytes) {
                m_partial->write(QByteArray::fromRawData(bytes, qsizetype(length)));
                return;
            }
        }
        m_buffer.append(bytes, qsizetype(length));
    }
    // The writer finishes its pipeline after every stream, not only at the
    // end: the buffer is written out by close().
    void finish() override {}
    // Writes out what is buffered, once the writer is done.
    void close()
    {
        if (!m_memory)
            flush();
    }

private:
    // Below malloc's thresholds for fresh pages from the system and for
    // tidying its free lists when a chunk is freed: a buffer for each of many
    // small files comes back from the heap, and goes back, at little cost.
    static constexpr qsizetype bufferBytes = 32 << 10;

    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        m_partial->write(m_buffer);
        m_buffer.resize(0); // keeps its memory
    }

    OutputFile::Partial *m_partial;
    QByteArray *m_memory;
    CancelToken m_cancel;
    QByteArray m_buffer;
};

void writeTo(QPDF &document, OutputPipeline &pipeline, bool compact = false)
{
    QPDFWriter writer(document);
    writer.setOutputPipeline(&pipeline);
    if (compact)
        writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    pipeline.close();
}

} // namespace

QByteArray toBytes(QPDF &document, const QString &reportedAs, const CancelToken &cancel, bool compact)
{
    QByteArray bytes;
    OutputPipeline pipeline(nullptr, &bytes, cancel);
    try {
        writeTo(document, pipeline, compact);
    } catch (const Error &) {
        throw;
    } catch (const std::exception &) {
        throw PDFToolError::unwritable(reportedAs);
    }
    return bytes;
}

void writeFile(QPDF &document, OutputFile::Partial &partial, const CancelToken &cancel)
{
    OutputPipeline pipeline(&partial, nullptr, cancel);
    try {
        writeTo(document, pipeline);
    } catch (const Error &) {
        throw;
    } catch (const std::exception &error) {
        throw SaveError::from(error, partial.destination());
    }
}

namespace {

// Files up to this size are read whole and parsed from memory: qpdf reads a
// file by many small seeks and reads, each a system call.
constexpr off_t wholeFileBytes = 64 << 20;

// The whole regular file at `native`; none when it is larger than
// wholeFileBytes or changed while read. Throws PDFToolError::unreadable for
// anything but a regular file (never a pipe or a device).
SourceFile::Bytes readWhole(const QString &path, const QByteArray &native)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw PDFToolError::unreadable(path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw PDFToolError::unreadable(path);
    }
    auto bytes = std::make_shared<std::vector<char>>();
    bool whole = st.st_size > 0 && st.st_size <= wholeFileBytes;
    if (whole) {
        bytes->resize(std::size_t(st.st_size));
        for (std::size_t done = 0; done < bytes->size();) {
            const ssize_t got = ::pread(fd, bytes->data() + done, bytes->size() - done, off_t(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                whole = false;
                break;
            }
            done += std::size_t(got);
        }
    }
    ::close(fd);
    return whole ? bytes : nullptr;
}

// A document parsing bytes it shares with other documents of the same file.
struct ReadDocument
{
    SourceFile::Bytes bytes;
    QPDF document;
};

// The document of `bytes` (read from the file when none), through the gate of open().
std::shared_ptr<QPDF> parse(const QString &path, const QByteArray &native, SourceFile::Bytes bytes)
{
    auto holder = std::make_shared<ReadDocument>();
    holder->bytes = std::move(bytes);
    QPDF &document = holder->document;
    document.setSuppressWarnings(true);
    try {
        if (holder->bytes)
            document.processMemoryFile(native.constData(), holder->bytes->data(), holder->bytes->size(), "");
        else
            document.processFile(native.constData(), "");
        // A page tree that cannot be walked is as unreadable as no file.
        document.getAllPages();
    } catch (const QPDFExc &error) {
        if (error.getErrorCode() == qpdf_e_password)
            throw PDFToolError::locked(path);
        throw PDFToolError::unreadable(path);
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(path);
    }
    return std::shared_ptr<QPDF>(holder, &document);
}

} // namespace

SourceFile::SourceFile(const QString &path)
    : m_path(path)
    , m_native(QFile::encodeName(path))
    , m_bytes(readWhole(path, m_native))
{}

std::shared_ptr<QPDF> SourceFile::open() const
{
    return parse(m_path, m_native, m_bytes);
}

} // namespace QpdfSupport

namespace PDFTools {

std::shared_ptr<QPDF> open(const QString &path)
{
    return QpdfSupport::SourceFile(path).open();
}

int pageCount(const QString &path)
{
    return int(open(path)->getAllPages().size());
}

QString write(QPDF &document, const QString &destination, const CancelToken &cancel)
{
    SaveError::checkWritable(destination);
    OutputFile::Partial partial(destination, QStringLiteral("pdf"));
    QpdfSupport::writeFile(document, partial, cancel);
    return partial.publish(cancel);
}

} // namespace PDFTools
} // namespace tovi
