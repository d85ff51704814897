#pragma once

#include "Convert/Markdown/MarkdownDocument.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/RichTextFormat.h"
#include "Foundation/Work.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextListFormat>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QTextDocument;
class QTextList;
class QTextTable;
class QTextTableFormat;

namespace tovi {

// A Markdown document as a QTextDocument laid out for a text column of a given
// width: fonts, colours, spacing, boxed code and quotes, lists with hanging
// markers, tables and pictures. The PDF printer and the RTF writer take it from
// there. One value renders one document; rendering fails only when stopped.
class MarkdownRichText
{
public:
    struct Style
    {
        static const QColor text, muted, rule, codeBackground, headerBackground, link;
        static constexpr std::array<const char16_t *, 3> bullets{u"\u2022", u"\u25E6", u"\u25AA"};
        static constexpr std::array<qreal, 6> headingSizes{22, 17, 14, 12, 11, 11};
    };

    // baseFolder resolves relative picture references; width is the text column in points.
    explicit MarkdownRichText(std::optional<QString> baseFolder, qreal width = 504);
    ~MarkdownRichText();

    // Builds the document (parented to nothing; the caller owns it). A stop is heard at
    // every paragraph and table row (Cancelled).
    std::unique_ptr<QTextDocument> render(const MarkdownDocument &document, const CancelToken &cancel = {});

    // The rich text of a document as it is parsed, in stretches (see below).
    class Stretches;

private:
    struct ListHandle
    {
        QTextListFormat format;
        QTextList *list = nullptr;
    };

    struct Context
    {
        qreal width = 504;
        qreal indent = 0;
        int listDepth = 0;
        std::shared_ptr<ListHandle> list; // innermost enclosing list
        qreal size = 11;
        QColor color;
        qreal spacingAfter = 8;
        Qt::Alignment alignment = Qt::AlignLeft;
        bool tight = false;
        QList<RichTextFormat::Bar> bars; // of the quotes around, outermost first
    };

    struct InlineStyle
    {
        bool bold = false;
        bool italic = false;
        bool code = false;
        bool strike = false;
        QString link;
    };

    // A picture ready to insert, or its placeholder text.
    struct Picture
    {
        bool attachment = false;
        QString name; // resource name
        qreal width = 0;
        qreal height = 0;
        QString placeholder;
        QTextCharFormat format;
    };

    struct BoxSpec;

    Context topContext() const;
    // Starts a new document at the cursor; close() hands it over.
    void open();
    std::unique_ptr<QTextDocument> close();
    void title(const QString &text);
    void add(const MarkdownBlock &block);
    // Notes from..to (one batch of the notes list; the first batch starts with the rule).
    void footnotes(const std::vector<MarkdownBlocks> &notes, std::size_t from, std::size_t to);
    static constexpr std::size_t notesABatch = 200;

    void block(const MarkdownBlock &block, const Context &c);
    // widestNumber: the largest number of the whole list this one continues (markers as wide).
    void list(const MarkdownList &list, const Context &c, qint64 widestNumber = 0);
    void table(const MarkdownTable &table, const Context &c);
    void code(const MarkdownBlock &block, const Context &c);
    void quote(const MarkdownBlock &block, const Context &c);
    void definitions(const MarkdownBlock &block, const Context &c);
    void figure(const MarkdownInline &image, const Context &c);
    void rule(const Context &c, bool isShort);

    void append(const MarkdownInlines &inlines, const Context &c, const InlineStyle &style);
    void appendText(const QString &text, const QTextCharFormat &format);
    void appendPicture(const Picture &picture);
    QTextCharFormat attributes(const Context &c, const InlineStyle &style);
    QTextCharFormat plainFormat(const QString &fontName, qreal size, const QColor &color);
    void appendMath(const QString &tex, qreal size, const QColor &color);
    Picture image(const QString &source, const MarkdownInlines &alt, const Context &c);

    QTextBlockFormat paragraphStyle(const Context &c, qreal before, std::optional<qreal> after) const;
    // Starts a paragraph with this format at the cursor (reusing an untouched block).
    void beginParagraph(const QTextBlockFormat &format);
    // Ends it: its line end takes the font and colour of its last character.
    void endParagraph();
    void attachToList(const Context &c);
    void setSpacingAfterLastParagraph(qreal points);
    // A 1×1 table decorating its content; body writes inside it.
    template <typename Body> void box(const BoxSpec &spec, Body &&body);
    QTextTable *insertTable(int rows, int columns, const QTextTableFormat &format);
    // Moves behind the table into the block that follows it, collapsed until used.
    void leaveTable(QTextTable *table);
    // Makes the cursor's untouched block take no room.
    void collapse();

    std::optional<QString> m_baseFolder;
    qreal m_width;
    std::unique_ptr<QTextDocument> m_output; // the document being built
    QTextDocument *m_document = nullptr;
    QTextCursor m_edit; // holds the edit block open
    QTextCursor m_cursor;
    bool m_fresh = false;                // the cursor's block is untouched
    bool m_collapsed = false;            // … and collapsed
    QTextBlock m_lastParagraph;          // the last paragraph written
    QTextCharFormat m_lastFormat;        // format of the last character written in the paragraph
    QHash<QString, QString> m_resources; // picture path → resource name
    QHash<quint64, QTextCharFormat> m_formats;
    int m_quotes = 0; // quotes begun
    CancelToken m_cancel;
    unsigned m_steps = 0; // runs written
    int m_held = 0;       // lists, tables and boxes open around the cursor
    // A top-level paragraph longer than this goes on in a new document, handed over by
    // m_handOver (0: never).
    qsizetype m_pieceCharacters = 0;
    std::function<void()> m_handOver;
    // A top-level code block, list or table goes on in a new document, between two of its
    // lines, items or rows, once the document holds this many characters (0: never).
    qsizetype m_blockCharacters = 0;
    // The cursor is in a top-level block (holding `held` lists, tables and boxes) whose
    // document is full: it may go on in the next.
    bool blockMayGoOn(int held) const;
    void insertText(const QString &text, const QTextCharFormat &format);
};

// The rich text of a Markdown document as it is parsed, in stretches: documents of at least
// `characters` characters (the last one may be shorter), each ending on a block that is
// not a heading, so that a heading shares its stretch with what follows it. Each
// stretch is handed to `done` once complete and dropped after it, so the rich text is
// never held whole. Printed one after the other, the stretches are the rendered document.
class MarkdownRichText::Stretches final : public MarkdownParser::Listener
{
public:
    using Done = std::function<void(QTextDocument &)>;
    Stretches(std::optional<QString> baseFolder, qreal width, qsizetype characters, Done done,
              const CancelToken &cancel = {});
    // Each stretch is handed over to `take`, which may keep it.
    using Take = std::function<void(std::unique_ptr<QTextDocument>)>;
    Stretches(std::optional<QString> baseFolder, qreal width, qsizetype characters, Take take,
              const CancelToken &cancel = {});

    void title(const std::optional<QString> &title) override;
    void block(const MarkdownBlock &block) override;
    // Adds the footnotes and hands over the last stretch.
    void finish(const std::vector<MarkdownBlocks> &footnotes);
    // A top-level paragraph longer than `characters` is made in pieces, each ending a stretch
    // after a space and marked RichTextFormat::continuedBelow, the next piece opening the next
    // stretch with no spacing or indent between them.
    void splitParagraphsAt(qsizetype characters);
    // A top-level code block, list or table longer than `characters` is made in pieces too,
    // cut between lines, items or rows: a code box open below goes on, open above, in the
    // next stretch; a list goes on numbered as it was; a table goes on with the same columns.
    void splitBlocksAt(qsizetype characters);

private:
    void cut(); // hands over the stretch and starts the next
    MarkdownRichText m_rich;
    qsizetype m_characters;
    Take m_take;
};

} // namespace tovi
