#pragma once

// The parsed form of a Markdown file: immutable values, compared structurally.
//
// Blocks are generic over their inline content. The parser first builds blocks over raw
// source text (MarkdownBlockOf<QString>) and then resolves every raw text into inlines;
// only MarkdownBlock (over MarkdownInlines) leaves the parser.
//
// Every node is a plain struct with a `kind` and the fields of all its alternatives; the
// comment on each field names the alternatives that use it. Unused fields keep their
// defaults, so the defaulted == compares alternatives and their fields exactly.

#include <QString>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovi {

struct MarkdownInline;
using MarkdownInlines = std::vector<MarkdownInline>;

// The children of an inline, kept out of line as the title is: most inlines are texts. Reads
// as a MarkdownInlines.
class MarkdownChildren
{
public:
    MarkdownChildren() = default;
    MarkdownChildren(MarkdownInlines inlines);
    MarkdownChildren(const MarkdownChildren &other);
    MarkdownChildren(MarkdownChildren &&) noexcept = default;
    MarkdownChildren &operator=(const MarkdownChildren &other);
    MarkdownChildren &operator=(MarkdownChildren &&) noexcept = default;
    ~MarkdownChildren();

    operator const MarkdownInlines &() const { return m_inlines ? *m_inlines : none(); }
    const MarkdownInlines &inlines() const { return *this; }
    bool empty() const { return !m_inlines; }
    size_t size() const;
    MarkdownInlines::const_iterator begin() const;
    MarkdownInlines::const_iterator end() const;
    const MarkdownInline &operator[](size_t i) const;

    bool operator==(const MarkdownChildren &other) const;

private:
    static const MarkdownInlines &none();
    std::unique_ptr<MarkdownInlines> m_inlines; // never empty
};

// A link's or image's title, kept out of line: nearly every inline has none. Absent and
// empty differ.
class MarkdownTitle
{
public:
    MarkdownTitle() = default;
    MarkdownTitle(std::optional<QString> title)
        : m_title(title ? std::make_unique<QString>(std::move(*title)) : nullptr)
    {}
    MarkdownTitle(const MarkdownTitle &other)
        : m_title(other.m_title ? std::make_unique<QString>(*other.m_title) : nullptr)
    {}
    MarkdownTitle(MarkdownTitle &&) noexcept = default;
    MarkdownTitle &operator=(const MarkdownTitle &other)
    {
        if (this != &other)
            m_title = other.m_title ? std::make_unique<QString>(*other.m_title) : nullptr;
        return *this;
    }
    MarkdownTitle &operator=(MarkdownTitle &&) noexcept = default;

    explicit operator bool() const { return bool(m_title); }
    const QString &operator*() const { return *m_title; }
    const QString *operator->() const { return m_title.get(); }
    std::optional<QString> value() const { return m_title ? std::optional<QString>(*m_title) : std::nullopt; }

    bool operator==(const MarkdownTitle &other) const
    {
        return m_title ? other.m_title && *m_title == *other.m_title : !other.m_title;
    }

private:
    std::unique_ptr<QString> m_title;
};

// The text of the inlines of one scan usually lies in one shared buffer (see QString's implicit
// sharing): a text costs no allocation of its own, and changing one copies it out as usual.
struct MarkdownInline
{
    enum class Kind : quint8 {
        text,
        emphasis,
        strong,
        strikethrough,
        code,
        math,
        link,
        image,
        footnote,
        lineBreak,
        softBreak,
    };

    Kind kind = Kind::text;
    // footnote: the footnote number, 1-based.
    int number = 0;
    // text, code: the text; math: the TeX source; link: the url; image: the source.
    QString text;
    // emphasis, strong, strikethrough: the children; link: the content; image: the alt.
    MarkdownChildren children;
    // link, image: the title.
    MarkdownTitle title;

    // Readable names for the shared fields.
    const QString &url() const { return text; }                 // link
    const QString &source() const { return text; }              // image
    const MarkdownInlines &content() const { return children; } // link
    const MarkdownInlines &alt() const { return children; }     // image

    static MarkdownInline makeText(QString text);
    static MarkdownInline makeEmphasis(MarkdownInlines children);
    static MarkdownInline makeStrong(MarkdownInlines children);
    static MarkdownInline makeStrikethrough(MarkdownInlines children);
    static MarkdownInline makeCode(QString text);
    static MarkdownInline makeMath(QString tex);
    static MarkdownInline makeLink(QString url, std::optional<QString> title, MarkdownInlines content);
    static MarkdownInline makeImage(QString source, std::optional<QString> title, MarkdownInlines alt);
    static MarkdownInline makeFootnote(int number);
    static MarkdownInline makeLineBreak();
    static MarkdownInline makeSoftBreak();

    // The bare text of inlines: math as Unicode, links and images by their text, footnote
    // references as nothing, hard breaks as a line feed, soft breaks as a space.
    static QString plainText(const MarkdownInlines &inlines);

    bool operator==(const MarkdownInline &) const = default;
};

// Where MarkdownInline is complete.
inline size_t MarkdownChildren::size() const
{
    return m_inlines ? m_inlines->size() : 0;
}
inline MarkdownInlines::const_iterator MarkdownChildren::begin() const
{
    return inlines().begin();
}
inline MarkdownInlines::const_iterator MarkdownChildren::end() const
{
    return inlines().end();
}
inline const MarkdownInline &MarkdownChildren::operator[](size_t i) const
{
    return inlines()[i];
}

enum class MarkdownAlignment { none, left, center, right };

template <typename Content> struct MarkdownBlockOf;
template <typename Content> using MarkdownBlocksOf = std::vector<MarkdownBlockOf<Content>>;

template <typename Content> struct MarkdownListOf
{
    bool ordered = false;
    int start = 1;     // number of the first item of an ordered list
    bool tight = true; // items without paragraph spacing
    std::vector<MarkdownBlocksOf<Content>> items;

    bool operator==(const MarkdownListOf &) const = default;
};

template <typename Content> struct MarkdownTableOf
{
    std::optional<std::vector<Content>> header; // absent: no header row
    std::vector<std::vector<Content>> rows;
    std::vector<MarkdownAlignment> alignments; // one per column; header and rows match it
    std::optional<Content> caption;
    std::optional<std::vector<double>> widths; // relative column widths, when the source fixes them

    bool operator==(const MarkdownTableOf &) const = default;
};

template <typename Content> struct MarkdownDefinitionOf
{
    Content term{};
    std::vector<MarkdownBlocksOf<Content>> definitions; // one block list per definition

    bool operator==(const MarkdownDefinitionOf &) const = default;
};

template <typename Content> struct MarkdownBlockOf
{
    enum class Kind { heading, paragraph, code, math, quote, list, table, definitions, lines, rule };

    Kind kind = Kind::paragraph;
    int level = 0;                                          // heading: 1 to 6
    Content content{};                                      // heading: its text; paragraph: its content
    QString id;                                             // heading: anchor identifier (non-empty once resolved)
    QString text;                                           // code: lines joined by LF; math: trimmed TeX source
    std::optional<QString> language;                        // code: language of a fenced block
    MarkdownBlocksOf<Content> children;                     // quote: inner blocks
    MarkdownListOf<Content> list;                           // list
    MarkdownTableOf<Content> table;                         // table
    std::vector<MarkdownDefinitionOf<Content>> definitions; // definitions
    std::vector<Content> lines;                             // lines: one entry per output line

    static MarkdownBlockOf makeHeading(int level, Content text, QString id)
    {
        MarkdownBlockOf b(Kind::heading);
        b.level = level;
        b.content = std::move(text);
        b.id = std::move(id);
        return b;
    }
    static MarkdownBlockOf makeParagraph(Content content)
    {
        MarkdownBlockOf b(Kind::paragraph);
        b.content = std::move(content);
        return b;
    }
    static MarkdownBlockOf makeCode(QString code, std::optional<QString> language)
    {
        MarkdownBlockOf b(Kind::code);
        b.text = std::move(code);
        b.language = std::move(language);
        return b;
    }
    static MarkdownBlockOf makeMath(QString tex)
    {
        MarkdownBlockOf b(Kind::math);
        b.text = std::move(tex);
        return b;
    }
    static MarkdownBlockOf makeQuote(MarkdownBlocksOf<Content> blocks)
    {
        MarkdownBlockOf b(Kind::quote);
        b.children = std::move(blocks);
        return b;
    }
    static MarkdownBlockOf makeList(MarkdownListOf<Content> list)
    {
        MarkdownBlockOf b(Kind::list);
        b.list = std::move(list);
        return b;
    }
    static MarkdownBlockOf makeTable(MarkdownTableOf<Content> table)
    {
        MarkdownBlockOf b(Kind::table);
        b.table = std::move(table);
        return b;
    }
    static MarkdownBlockOf makeDefinitions(std::vector<MarkdownDefinitionOf<Content>> definitions)
    {
        MarkdownBlockOf b(Kind::definitions);
        b.definitions = std::move(definitions);
        return b;
    }
    static MarkdownBlockOf makeLines(std::vector<Content> lines)
    {
        MarkdownBlockOf b(Kind::lines);
        b.lines = std::move(lines);
        return b;
    }
    static MarkdownBlockOf makeRule() { return MarkdownBlockOf(Kind::rule); }

    MarkdownBlockOf() = default;
    explicit MarkdownBlockOf(Kind k)
        : kind(k)
    {}

    // The same block over another content type. The transform is called in document order:
    // heading text; paragraph; quote blocks; list items and their blocks; table header cells,
    // rows, then caption; each term then its definitions; each line. Never for code, math, rule.
    template <typename Transform>
    auto map(Transform &&transform) const
        -> MarkdownBlockOf<std::decay_t<std::invoke_result_t<Transform &, const Content &>>>
    {
        using Out = std::decay_t<std::invoke_result_t<Transform &, const Content &>>;
        MarkdownBlockOf<Out> out(static_cast<typename MarkdownBlockOf<Out>::Kind>(kind));
        switch (kind) {
        case Kind::heading:
            out.level = level;
            out.id = id;
            out.content = transform(content);
            break;
        case Kind::paragraph:
            out.content = transform(content);
            break;
        case Kind::code:
            out.text = text;
            out.language = language;
            break;
        case Kind::math:
            out.text = text;
            break;
        case Kind::quote:
            out.children.reserve(children.size());
            for (const auto &child : children)
                out.children.push_back(child.map(transform));
            break;
        case Kind::list:
            out.list.ordered = list.ordered;
            out.list.start = list.start;
            out.list.tight = list.tight;
            out.list.items.reserve(list.items.size());
            for (const auto &item : list.items) {
                MarkdownBlocksOf<Out> blocks;
                blocks.reserve(item.size());
                for (const auto &block : item)
                    blocks.push_back(block.map(transform));
                out.list.items.push_back(std::move(blocks));
            }
            break;
        case Kind::table:
            if (table.header) {
                std::vector<Out> cells;
                cells.reserve(table.header->size());
                for (const auto &cell : *table.header)
                    cells.push_back(transform(cell));
                out.table.header = std::move(cells);
            }
            out.table.rows.reserve(table.rows.size());
            for (const auto &row : table.rows) {
                std::vector<Out> cells;
                cells.reserve(row.size());
                for (const auto &cell : row)
                    cells.push_back(transform(cell));
                out.table.rows.push_back(std::move(cells));
            }
            out.table.alignments = table.alignments;
            if (table.caption)
                out.table.caption = transform(*table.caption);
            out.table.widths = table.widths;
            break;
        case Kind::definitions:
            out.definitions.reserve(definitions.size());
            for (const auto &definition : definitions) {
                MarkdownDefinitionOf<Out> d;
                d.term = transform(definition.term);
                for (const auto &blocks : definition.definitions) {
                    MarkdownBlocksOf<Out> mapped;
                    mapped.reserve(blocks.size());
                    for (const auto &block : blocks)
                        mapped.push_back(block.map(transform));
                    d.definitions.push_back(std::move(mapped));
                }
                out.definitions.push_back(std::move(d));
            }
            break;
        case Kind::lines:
            out.lines.reserve(lines.size());
            for (const auto &line : lines)
                out.lines.push_back(transform(line));
            break;
        case Kind::rule:
            break;
        }
        return out;
    }

    bool operator==(const MarkdownBlockOf &) const = default;
};

using MarkdownBlock = MarkdownBlockOf<MarkdownInlines>;
using MarkdownBlocks = MarkdownBlocksOf<MarkdownInlines>;
using MarkdownList = MarkdownListOf<MarkdownInlines>;
using MarkdownTable = MarkdownTableOf<MarkdownInlines>;
using MarkdownDefinition = MarkdownDefinitionOf<MarkdownInlines>;

struct MarkdownDocument
{
    std::optional<QString> title; // plain text; absent when none or empty
    MarkdownBlocks blocks;
    std::vector<MarkdownBlocks> footnotes; // entry n-1 is footnote number n

    bool operator==(const MarkdownDocument &) const = default;
};

} // namespace tovi
