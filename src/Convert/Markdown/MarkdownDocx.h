#pragma once

#include "Convert/Markdown/MarkdownDocument.h"
#include "Foundation/OutputFile.h"
#include "Foundation/Work.h"
#include "Foundation/ZipWriter.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tovi {

// A Markdown document as a Word (WordprocessingML) package of our own making:
// styled paragraphs, numbered and bulleted lists, tables, inline pictures,
// hyperlinks, heading bookmarks and footnotes. One value renders one document.
class MarkdownDocx
{
public:
    explicit MarkdownDocx(std::optional<QString> baseFolder);

    // Renders the document into a package written at `destination`, numbered when
    // taken (as beginFile … finishFile do). Returns the published path. Throws
    // SaveError, EditableImageError, Cancelled.
    QString write(const MarkdownDocument &document, const QString &destination, const CancelToken &cancel = {});

    // The package parts, by path inside the package, without writing anything.
    // With a sink, word/document.xml goes to it in UTF-8 pieces, in order, while it
    // is being written, and its part is left empty.
    struct Part
    {
        QString path;
        QByteArray bytes;
    };
    using PieceSink = std::function<void(const QByteArray &)>;
    std::vector<Part> parts(const MarkdownDocument &document, const QString &fallbackTitle,
                            const PieceSink &documentSink = {});

    // The same block by block as a parse hands them over: beginParts, partsBlock for each
    // top-level block, then finishParts with the whole document (for its footnotes).
    void beginParts(const std::optional<QString> &title, const PieceSink &documentSink = {});
    void partsBlock(const MarkdownBlock &block);
    std::vector<Part> finishParts(const MarkdownDocument &document, const QString &fallbackTitle);

    // The same into a partial file beside `destination` as blocks come: beginFile starts the
    // package with its document part, partsBlock deflates each block into it, finishFile ends
    // that part, adds the others and publishes the file (numbered when taken), returning its
    // path. Only the parts other than the document part are held whole. Throws SaveError
    // (the folder takes no file), EditableImageError (a failed write), Cancelled. The partial
    // is removed when the package is dropped (abandonFile, or this object) unpublished.
    // `options` are the archive's (its deflate workers).
    void beginFile(const std::optional<QString> &title, const QString &destination, const CancelToken &cancel = {},
                   const ZipWriter::Options &options = {});
    QString finishFile(const MarkdownDocument &document);
    void abandonFile();

    // The fixed parts.
    static const QString &styles();
    static QString numbering(const QStringList &instances);
    static QByteArray footnotes(const QByteArray &parts);

    // A local picture as it goes into the package: PNG, JPEG and GIF bytes as
    // they are, anything else Qt decodes as PNG; its size in EMU at the
    // resolution the file states (96 dpi when it states none).
    struct Embeddable
    {
        QByteArray bytes;
        QString extension;
        qint64 width = 0;
        qint64 height = 0;
    };
    static std::optional<Embeddable> embeddable(const QString &path);

private:
    void emitBody();

    struct Context
    {
        qint64 indent = 0;
        std::optional<QString> style;
        int listLevel = -1;
    };
    struct RunFormat
    {
        bool bold = false;
        bool italic = false;
        bool strike = false;
        QString style;
        QString font;
    };
    struct Numbering
    {
        qint64 id;
        int level;
    };

    void blocks(QString &out, const MarkdownBlocks &blocks, const Context &c);
    void block(QString &out, const MarkdownBlock &block, const Context &c);
    void paragraph(QString &out, const QString &content, const Context &c, const std::optional<QString> &style,
                   const std::optional<Numbering> &numbering, const QString &justification);
    void list(QString &out, const MarkdownList &list, const Context &c);
    void table(QString &out, const MarkdownTable &table, const Context &c);
    void runs(QString &out, const MarkdownInlines &inlines, const RunFormat &format);
    void inline_(QString &out, const MarkdownInline &inline_, const RunFormat &format);
    static void run(QString &out, const QString &text, const RunFormat &format);
    void image(QString &out, const QString &reference, const MarkdownInlines &alt);
    QString relationship(const QString &type, const QString &target, bool external);
    QString documentPartRelationships(bool hasFootnotes) const;

    std::optional<QString> m_baseURL;
    QStringList m_documentRelationships;
    QStringList m_footnoteRelationships;
    qint64 m_nextRelationship = 10;
    QHash<QString, QString> m_relationshipIds; // by part, type and target
    QStringList m_numberingInstances;
    qint64 m_nextNumberingID = 2;
    QByteArray m_footnoteParts; // UTF-8: a document's notes can be a good part of it
    QString m_body;             // the document part not yet turned into UTF-8
    QByteArray m_documentXml;   // the document part in UTF-8, without a sink
    PieceSink m_documentSink;
    std::vector<std::pair<QString, QByteArray>> m_media;
    qint64 m_nextDrawingID = 1;
    qint64 m_nextBookmarkID = 0;
    bool m_inFootnote = false;
    std::optional<QString> m_pendingPrefix;
    bool m_spillBody = false; // a body paragraph's runs go out as they are written
    // beginFile's package: the archive goes before the file it writes into.
    QString m_destination;
    CancelToken m_cancel;
    std::optional<OutputFile::Partial> m_partial;
    std::optional<ZipWriter::FileArchive> m_archive;
};

} // namespace tovi
