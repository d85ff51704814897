// The inline scanner: one raw inline text into MarkdownInline values.
//
// Positions count user-perceived characters. Every look-ahead that could run far is either
// answered from tables built once per scanner (bracket matches, backtick runs, closing
// dollars, next occurrences) or charged to a budget proportional to the text, so scanning
// stays linear on any input; a construct whose look-ahead runs out of budget stays text.

#include "Convert/Markdown/MarkdownParserState.h"
#include "Convert/Markdown/MarkdownText.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

namespace tovi::MarkdownInternal {

namespace {

using MarkdownText::appendCodePoint;

// Marks a character made of several code points; such a character never equals a mark.
constexpr char32_t multiple = 0x80000000u;
// What at() gives outside the text. A marked character is at most 0x8010FFFF, so the two cannot be
// confused.
constexpr char32_t none = 0xFFFFFFFFu;

struct Entity
{
    const char *name;
    char16_t text;
};

// Built on the first call and shared afterwards. Each value is one UTF-16 unit, so a character
// that needs a surrogate pair has no place here. entity() looks up names of two to eight ASCII
// letters; a longer name, or one with a digit, would not be reached.
const QHash<QString, QChar> &entities()
{
    static const QHash<QString, QChar> table = [] {
        static const Entity list[] = {
            {"amp", u'&'},        {"lt", u'<'},          {"gt", u'>'},         {"quot", u'"'},
            {"apos", u'\''},      {"nbsp", u'\u00A0'},   {"copy", u'\u00A9'},  {"reg", u'\u00AE'},
            {"times", u'\u00D7'}, {"divide", u'\u00F7'}, {"trade", u'\u2122'}, {"mdash", u'\u2014'},
            {"ndash", u'\u2013'}, {"hellip", u'\u2026'}, {"laquo", u'\u00AB'}, {"raquo", u'\u00BB'},
            {"ldquo", u'\u201C'}, {"rdquo", u'\u201D'},  {"lsquo", u'\u2018'}, {"rsquo", u'\u2019'},
            {"deg", u'\u00B0'},   {"middot", u'\u00B7'}, {"bull", u'\u2022'},  {"rarr", u'\u2192'},
            {"larr", u'\u2190'},  {"para", u'\u00B6'},   {"sect", u'\u00A7'},  {"euro", u'\u20AC'},
            {"pound", u'\u00A3'}, {"yen", u'\u00A5'},    {"cent", u'\u00A2'},
        };
        QHash<QString, QChar> t;
        for (const Entity &e : list)
            t.insert(QString::fromLatin1(e.name), QChar(e.text));
        return t;
    }();
    return table;
}

// The four ranges around the digits and letters, without space and the control characters.
// backslash() uses it to decide which characters can be escaped.
bool isAsciiPunctuation(char32_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char32_t c)
{
    return c >= '0' && c <= '9';
}

bool isAsciiAlnum(char32_t c)
{
    return isAsciiLetter(c) || isAsciiDigit(c);
}

int depthOf(const MarkdownInlines &inlines);

int depthOf(const MarkdownInline &node)
{
    // A node without children counts 0, so a link around plain text is 1 and a link around
    // emphasised text is 2. Compared with maximumDepth when emphasis is paired.
    return node.children.empty() ? 0 : 1 + depthOf(node.children);
}

int depthOf(const MarkdownInlines &inlines)
{
    int d = 0;
    for (const MarkdownInline &i : inlines)
        d = std::max(d, depthOf(i));
    return d;
}

// Works in two passes. parse() walks the text once: plain text gathers at the end of m_store, and
// each construct becomes a piece in a linked chain, with the emphasis runs also linked among
// themselves. processEmphasis() then pairs those runs and moves what lies between them into chains
// of their own, settle() joins neighbouring texts, and build() turns the chains into inlines. The
// source is released between the passes, so one scanner can parse just one text, and just once.
class InlineScanner
{
public:
    InlineScanner(ParserState &state, QString text, int depth, bool inLink)
        : m_state(state)
        , m_source(std::move(text))
        , m_depth(depth)
        , m_inLink(inLink)
    {
        // In the simple case characters and code units coincide, so m_units points straight into
        // m_source and nothing is copied. m_source must therefore stay untouched until
        // releaseSource().
        if (MarkdownText::hasOnlySimpleUnits(m_source)) {
            m_units = reinterpret_cast<const char16_t *>(m_source.constData());
            m_count = m_source.size();
        } else {
            const auto clusters = MarkdownText::clusters(m_source);
            m_chars.reserve(clusters.size());
            m_offsets.reserve(clusters.size() + 1);
            for (const auto &c : clusters) {
                // The mark keeps a "*" with a combining accent from equaling a plain "*", so it
                // stays text rather than starting emphasis.
                m_chars.push_back(c.single ? c.first : (c.first | multiple));
                m_offsets.push_back(c.position);
            }
            // One offset more than there are characters, so that offset(m_count) gives the end of
            // the source.
            m_offsets.push_back(m_source.size());
            m_count = qsizetype(m_chars.size());
        }
        // Pieces start at the characters that steps act on; reserving for them keeps the piece
        // list from being moved as it grows.
        qsizetype triggers = 0;
        for (qsizetype i = 0; i < m_count; ++i) {
            switch (at(i)) {
            case U'\\':
            case U'`':
            case U'$':
            case U'[':
            case U'<':
            case U'*':
            case U'_':
            case U'~':
            case U'\n':
                ++triggers;
                break;
            default:
                break;
            }
        }
        // Each trigger can end a text and add a piece of its own, and a last text may follow:
        // "a*b*c" has two triggers, room for six pieces and makes five. Pairing emphasis adds
        // more, so the list can still move later.
        m_pieces.reserve(size_t(2 * triggers + 2));
        m_nodes.reserve(size_t(triggers + 1));
        // The fixed part leaves short texts ample look-ahead: 1000 characters get 12096 steps here
        // and 20096 for brackets. Brackets have their own budget, so that running out of one does
        // not end the other.
        m_budget = 8 * m_count + 4096;
        m_bracketBudget = 16 * m_count + 4096;
    }

    MarkdownInlines parse();

private:
    // text, code, math: characters in m_store; node: an inline in m_nodes; delimiter: an entry
    // of m_delimiters; group: a detached chain expanded in place (delimiters kept as text);
    // emphasis, strong, strikethrough: made of a detached chain; dropped: merged into a text
    // before it, or empty.
    enum class PieceKind : quint8 {
        // Order matters: depth() treats the kinds up to softBreak as leaves, so a kind that
        // carries a depth must come after it.
        text,
        code,
        math,
        lineBreak,
        softBreak,
        node,
        delimiter,
        group,
        emphasis,
        strong,
        strikethrough,
        dropped,
    };

    // A long paragraph holds one or two per character that a step acts on: kept to 16 bytes.
    struct Piece
    {
        // Indices into m_pieces rather than pointers, as the vector moves when it grows; -1 ends a
        // chain.
        qint32 prev = -1, next = -1;
        // text, code, math: its start in m_store; node, delimiter: its entry; others: the
        // chain's head.
        qint32 value = -1;
        // The kind in the top four bits; below, the length (text, code, math) or the depth.
        quint32 bits = 0;

        // Far longer than any text of a source under the input cap.
        static constexpr quint32 mostLength = (1u << 28) - 1;
        PieceKind kind() const { return PieceKind(bits >> 28); }
        void setKind(PieceKind kind) { bits = (quint32(kind) << 28) | (bits & mostLength); }
        qsizetype length() const { return qsizetype(bits & mostLength); }
        void setLength(qsizetype length)
        {
            // Clamped so that a large value cannot spill into the four kind bits.
            bits = (bits & ~mostLength) | quint32(std::min<qsizetype>(length, mostLength));
        }
        // For text, code and math the low bits are a length, which must not be read as a depth; a
        // leaf adds no nesting anyway.
        int depth() const { return kind() <= PieceKind::softBreak ? 0 : int(bits & mostLength); }
        void setDepth(int depth) { setLength(depth); }
    };
    static_assert(sizeof(Piece) == 16 && int(PieceKind::dropped) < 16);

    // One run of "*", "_" or "~~". `count` falls as pairings use up characters, while the rule of
    // three in processEmphasis() needs the length first read, hence the separate remainder.
    struct Delimiter
    {
        qint32 prev = -1, next = -1; // the delimiter pieces before and after it
        qint32 count = 0;
        char16_t character = 0;
        quint8 originalModulo3 = 0; // of the run's length as read
        bool canOpen = false, canClose = false;
    };

    // An inline made by a step; its text, if kept in m_store, is set once the store is final.
    struct StagedNode
    {
        MarkdownInline node;
        // A start of -1 means that the node keeps the text it already has; build() sets the
        // others.
        qint32 textStart = -1, textLength = 0;
    };

    // Characters.
    char32_t at(qsizetype i) const
    {
        // Steps may look a few characters ahead without testing the end, because `none` equals no
        // character they ask for.
        if (i < 0 || i >= m_count)
            return none;
        return m_units ? char32_t(m_units[i]) : m_chars[size_t(i)];
    }
    // Takes the mark off, leaving the first code point of the character. The value is meaningless
    // outside the text, so the position is checked before the call.
    char32_t codePoint(qsizetype i) const { return at(i) & ~multiple; }
    bool is(qsizetype i, char32_t c) const { return at(i) == c; }
    qsizetype offset(qsizetype i) const
    {
        // No offsets means the simple case, where a character's index is its code unit offset.
        // Positions past the end are clamped to it.
        if (m_offsets.empty())
            return std::min(i, m_count);
        return m_offsets[size_t(std::min(i, m_count))];
    }
    QStringView slice(qsizetype from, qsizetype to) const
    {
        // Needs from <= to. The view lies over m_source and is good only until releaseSource().
        const qsizetype a = offset(from), b = offset(to);
        return QStringView(m_source).sliced(a, b - a);
    }
    bool isSpaceAt(qsizetype i) const
    {
        // Outside the text counts as a space.
        return i < 0 || i >= m_count || MarkdownText::isWhiteSpace(codePoint(i));
    }
    bool isPunctuationAt(qsizetype i) const
    {
        if (i < 0 || i >= m_count)
            return false;
        const char32_t c = codePoint(i);
        return MarkdownText::isPunctuation(c) || MarkdownText::isSymbol(c);
    }
    bool spend(qsizetype steps, qsizetype &budget)
    {
        // The budget goes on falling below zero and does not recover, so once it has run out each
        // later look-ahead charged to it fails at its first step.
        budget -= steps;
        return budget >= 0;
    }

    // The store: the text since the last piece, and before it every text already made, each
    // followed by a NUL so that the strings shared from it end like any other.
    QStringView pendingText() const { return QStringView(m_store).sliced(m_textStart); }
    // Only adds to the buffer: the caller flushes before it and moves m_textStart behind it, or
    // the stored characters would count as pending text.
    qint32 store(QStringView text);
    QString stored(qsizetype start, qsizetype length) const;
    void copyToEnd(qsizetype start, qsizetype length);

    // Pieces.
    void flush();
    // Returns the piece's index, which stays good for the life of the scanner, because removed
    // pieces are unlinked and not erased.
    qsizetype appendPiece(Piece piece);
    void appendNode(MarkdownInline node, int depth = -1);
    // A node whose text is kept in the store.
    void appendNode(MarkdownInline node, QStringView text, int depth);
    void appendText(QStringView text);
    // Code, math (their text kept in the store) and breaks need no node until the end.
    void appendLeaf(PieceKind kind, QStringView text = {});
    // Takes the index of a piece, not of an entry in m_delimiters. Holds only while that piece's
    // `value` still names its entry, so not after delimiterToText().
    Delimiter &delimiter(qsizetype i) { return m_delimiters[size_t(m_pieces[size_t(i)].value)]; }
    void unlinkDelimiter(qsizetype i);
    void removePiece(qsizetype i);
    void processEmphasis();
    void delimiterToText(qsizetype i);
    template <typename Visit> void forEachAt(qsizetype head, Visit &&visit);
    void settle(qsizetype head);
    MarkdownInlines build(qsizetype head);
    MarkdownInlines result();
    void releaseSource();

    // Steps.
    void backslash();
    void codeSpan();
    void math();
    void lineEnd();
    void entity();
    void smartText();
    void delimiterRun();
    void skipAttributes();
    bool opensQuote() const;
    bool link(bool image);
    bool footnoteReference();
    bool inlineFootnote();
    void angleBracket();
    bool bareURL();
    void plainRun();

    // Look-ahead tables.
    qsizetype matchingBracket(qsizetype open);
    // The start of the next run of exactly `length` backticks at or after `from`, or -1; a longer
    // or shorter run does not close.
    qsizetype closingBacktickRun(qsizetype from, qsizetype length);
    qsizetype nextOf(char32_t c, qsizetype from);
    qsizetype nextDoubleDollar(qsizetype from);
    std::pair<qsizetype, bool> closingDollar(qsizetype from);
    struct Destination
    {
        QString url;
        std::optional<QString> title;
        qsizetype end;
    };
    std::optional<Destination> inlineDestination(qsizetype open);
    // The inlines of a stretch of this text; `link`: it is the text of a link.
    MarkdownInlines nested(qsizetype from, qsizetype to, bool link = false);
    // After an HTML tag or comment that is dropped: the white space it leaves collapses.
    void droppedMarkup();
    bool endsInSpace() const;
    void trimTrailingSpace();

    // Shared with the scans of nested texts: link references, footnote numbers and the cancel
    // signal come from here.
    ParserState &m_state;
    QString m_source;
    const int m_depth;
    const bool m_inLink; // the text of a link: no links of bare addresses in it
    bool m_droppedMarkup = false;
    const char16_t *m_units = nullptr; // the text itself when every character is one code unit
    std::vector<char32_t> m_chars;     // otherwise its characters (a mark for multi-point ones)
    std::vector<qsizetype> m_offsets;  // and where each starts
    qsizetype m_count = 0;
    qsizetype m_position = 0;
    QString m_store;
    qsizetype m_textStart = 0; // the text not yet in a piece starts here
    std::vector<Piece> m_pieces;
    std::vector<Delimiter> m_delimiters;
    std::vector<StagedNode> m_nodes;
    // The ends of the main chain. The contents of emphasis and groups hang from their piece's
    // `value` and are not reached by following `next` from here.
    qsizetype m_head = -1, m_tail = -1;
    qsizetype m_lastDelimiter = -1;
    qsizetype m_budget = 0;
    qsizetype m_bracketBudget = 0;
    unsigned m_steps = 0; // a stop is heard every so many steps of a long text

    // What matchingBracket learned, kept for the open brackets only: a bit per character marks
    // them, and a count per 64 characters ranks them (a long paragraph held a qint32 per character).
    std::vector<quint64> m_openBrackets;
    std::vector<qint32> m_openBracketsBefore;
    std::vector<qint32> m_bracketMatch; // by rank: -2 unknown, -1 none
    // Points at the stored match of the "[" at `position`, or is null when another character
    // stands there.
    qint32 *bracketMatch(qsizetype position);
    std::unordered_map<qsizetype, std::vector<qsizetype>> m_runs; // backtick runs by length
    // Needed besides the table itself, since a text could leave the table empty after it was
    // built.
    bool m_runsBuilt = false;
    struct NextCache
    {
        // `from` is -1 before the first search; afterwards `found` at -1 says that there is none
        // from `from` to the end of the text.
        qsizetype from = -1, found = -1;
    };
    std::unordered_map<char32_t, NextCache> m_next;
    NextCache m_doubleDollar;
    struct CloserScan
    {
        qsizetype from = -1, closer = -1, lastBlank = -1;
    };
    CloserScan m_closer;
};

// ---- Pieces --------------------------------------------------------------------------------

qint32 InlineScanner::store(QStringView text)
{
    const auto start = qint32(m_store.size());
    m_store += text;
    m_store += QChar(u'\0');
    return start;
}

// A string over the store's own buffer: no copy, no allocation.
QString InlineScanner::stored(qsizetype start, qsizetype length) const
{
    // An empty text is a null string and holds no reference to the store.
    if (length == 0)
        return QString();
    // The string counts as another reference to the buffer, so the buffer lives as long as any
    // inline that uses it. Strings are to be taken after the last append, because appending to a
    // store already shared would copy all of it.
    QString::DataPointer shared = m_store.data_ptr();
    shared.ptr += start;
    shared.size = length;
    return QString(std::move(shared));
}

void InlineScanner::copyToEnd(qsizetype start, qsizetype length)
{
    // Room first: the characters are read from the buffer that grows.
    if (m_store.capacity() - m_store.size() <= length)
        m_store.reserve(std::max(m_store.size() + length + 1, 2 * m_store.capacity()));
    // Reads constData() only here, after the reserve, which may have moved the buffer. The room
    // made includes one character for the closing NUL.
    m_store.append(m_store.constData() + start, length);
}

qsizetype InlineScanner::appendPiece(Piece piece)
{
    const qsizetype index = qsizetype(m_pieces.size());
    piece.prev = qint32(m_tail);
    piece.next = -1;
    m_pieces.push_back(piece);
    if (m_tail >= 0)
        m_pieces[size_t(m_tail)].next = qint32(index);
    else
        m_head = index;
    m_tail = index;
    return index;
}

void InlineScanner::flush()
{
    // Does nothing without pending text, so steps call it freely. Each step that adds a piece
    // calls it first; otherwise the text read before the construct would end up behind it.
    const qsizetype length = m_store.size() - m_textStart;
    if (length == 0)
        return;
    if (length > Piece::mostLength)
        throw std::length_error("text too long"); // never under the input cap
    if (m_store.size() >= (1 << 16) && m_store.capacity() < m_count) {
        // Clearly a long text: the store gets the room of its whole source at once (which it
        // rarely outgrows) rather than being copied as it grows. Short and nested scans, whose
        // sources are mostly other scans' text, never take that room.
        m_store.reserve(m_count + m_count / 8 + 16);
    }
    Piece p;
    p.value = qint32(m_textStart);
    p.setLength(length);
    m_store += QChar(u'\0');
    m_textStart = m_store.size();
    appendPiece(p);
}

void InlineScanner::appendNode(MarkdownInline node, int depth)
{
    flush();
    Piece p;
    p.setKind(PieceKind::node);
    // A caller that knows the depth passes it and saves the walk over the whole tree.
    p.setDepth(depth >= 0 ? depth : depthOf(node));
    p.value = qint32(m_nodes.size());
    m_nodes.push_back({std::move(node)});
    appendPiece(p);
}

void InlineScanner::appendNode(MarkdownInline node, QStringView text, int depth)
{
    flush();
    const qint32 start = store(text);
    // Moved before the call below, whose own flush would otherwise take the stored text for
    // pending text and show it as a piece.
    m_textStart = m_store.size();
    appendNode(std::move(node), depth);
    m_nodes.back().textStart = start;
    m_nodes.back().textLength = qint32(text.size());
}

void InlineScanner::appendLeaf(PieceKind kind, QStringView text)
{
    flush();
    Piece p;
    p.setKind(kind);
    // Breaks have neither text nor length; their kind says everything.
    if (kind == PieceKind::code || kind == PieceKind::math) {
        p.value = store(text);
        p.setLength(text.size());
        m_textStart = m_store.size();
    }
    appendPiece(p);
}

// A text of its own piece, as a node made elsewhere would be.
void InlineScanner::appendText(QStringView text)
{
    // Flushed before and after, so this text does not mix with pending text. settle() joins
    // neighbouring texts again at the end.
    flush();
    m_store += text;
    flush();
}

// Takes the run out of the delimiter list only; its piece stays where it is in the chain of
// pieces. The neighbours are joined before the entry's own links are cleared, so a caller going on
// along the list must read `next` first.
void InlineScanner::unlinkDelimiter(qsizetype i)
{
    Delimiter &d = delimiter(i);
    if (d.prev >= 0)
        delimiter(d.prev).next = d.next;
    if (d.next >= 0)
        delimiter(d.next).prev = d.prev;
    if (m_lastDelimiter == i)
        m_lastDelimiter = d.prev;
    d.prev = d.next = -1;
}

// For pieces of the main chain only: a missing neighbour is taken to mean the head or tail of that
// chain. The removed piece keeps its entry in m_pieces, so other indices do not shift.
void InlineScanner::removePiece(qsizetype i)
{
    Piece &p = m_pieces[size_t(i)];
    if (p.prev >= 0)
        m_pieces[size_t(p.prev)].next = p.next;
    else
        m_head = p.next;
    if (p.next >= 0)
        m_pieces[size_t(p.next)].prev = p.prev;
    else
        m_tail = p.prev;
}

void InlineScanner::delimiterToText(qsizetype i)
{
    unlinkDelimiter(i);
    // Read before `value` is overwritten below, as the entry is found through it. `count` is what
    // the pairings left: "***" with two characters used becomes the text "*".
    const Delimiter &d = delimiter(i);
    Piece &p = m_pieces[size_t(i)];
    p.setKind(PieceKind::text);
    p.value = qint32(m_store.size());
    p.setLength(d.count);
    for (int k = 0; k < d.count; ++k)
        m_store += QChar(d.character);
    m_store += QChar(u'\0');
    m_textStart = m_store.size();
}

// Goes through the closers from left to right and pairs each with the nearest fitting opener
// before it. In "*a **b** c*" the inner "**" runs meet first and become one strong piece; the last
// "*" then finds the first and encloses "a ", that piece and " c". A closer with characters left
// is tried again before the walk moves on.
void InlineScanner::processEmphasis()
{
    // The lowest delimiter worth searching for an opener, per closer character, per whether
    // the closer can open, and per its original length modulo three.
    QHash<quint64, qsizetype> bottom;
    // Only the end of the list is kept, so its start is found by walking back.
    qsizetype first = m_lastDelimiter;
    while (first >= 0 && delimiter(first).prev >= 0)
        first = delimiter(first).prev;
    qsizetype i = first;
    while (i >= 0) {
        if ((++m_steps & 1023) == 0)
            throwIfCancelled(m_state.cancel);
        Delimiter &closer = delimiter(i);
        if (!closer.canClose) {
            i = closer.next;
            continue;
        }
        // The character sits above bit 8, canOpen is bit 2 and the remainder fills the low two
        // bits: a "*" run of length 1 that can also open gives 0x2A05.
        const quint64 key = (quint64(closer.character) << 8) | (closer.canOpen ? 4 : 0) | closer.originalModulo3;
        // From this delimiter back, an earlier closer with the same key found nothing, so the
        // search need not go there again.
        const qsizetype floor = bottom.value(key, -1);
        qsizetype j = closer.prev;
        qsizetype opener = -1;
        while (j >= 0 && j != floor) {
            const Delimiter &o = delimiter(j);
            if (o.character == closer.character && o.canOpen) {
                // The rule of three. In "*foo**bar*" the middle run could open and close; with the
                // first "*" the remainders add up to 1 + 2 = 3, so they do not pair, and neither
                // do the middle and last runs. The outer two meet instead, around "foo**bar". Two
                // lengths that are both multiples of three may pair.
                const bool excluded = (o.canClose || closer.canOpen)
                                      && (o.originalModulo3 + closer.originalModulo3) % 3 == 0
                                      && !(o.originalModulo3 == 0 && closer.originalModulo3 == 0);
                if (!excluded) {
                    opener = j;
                    break;
                }
            }
            j = o.prev;
        }
        if (opener < 0) {
            bottom.insert(key, closer.prev);
            // Read now because delimiterToText() clears it. A run that cannot open is of no
            // further use and becomes text; one that can open stays for later closers.
            const qsizetype next = closer.next;
            if (!closer.canOpen)
                delimiterToText(i);
            i = next;
            continue;
        }
        Delimiter &o = delimiter(opener);
        const char32_t character = closer.character;
        // "***a***" pairs two characters first, giving strong inside, and the one left on each
        // side then makes emphasis around it. A "~" run has exactly two characters, so it is used
        // whole.
        const int used = character == U'~' ? 2 : (o.count >= 2 && closer.count >= 2 ? 2 : 1);
        int depth = 0;
        // Only the pieces directly between the two are visited, as each one carries the depth of
        // everything below it.
        for (qsizetype k = m_pieces[size_t(opener)].next; k >= 0 && k != i; k = m_pieces[size_t(k)].next)
            depth = std::max(depth, m_pieces[size_t(k)].depth());
        // The pieces between opener and closer leave the list as the new piece's chain.
        const qsizetype content = m_pieces[size_t(opener)].next, last = m_pieces[size_t(i)].prev;
        Piece made;
        if (depth + 1 > maximumDepth) {
            // Too deep: the delimiters stay as text around their content, which moves into a
            // group as it stands (so no later pairing walks it again).
            for (qsizetype k = content; k >= 0 && k != i; k = m_pieces[size_t(k)].next) {
                if (m_pieces[size_t(k)].kind() == PieceKind::delimiter)
                    delimiterToText(k);
            }
            QString run;
            for (int k = 0; k < used; ++k)
                appendCodePoint(run, character);
            Piece open, close;
            open.setLength(run.size());
            close.setLength(run.size());
            open.value = store(run);
            close.value = store(run);
            m_textStart = m_store.size();
            const auto openIndex = qint32(m_pieces.size());
            m_pieces.push_back(open);
            const auto closeIndex = qint32(m_pieces.size());
            m_pieces.push_back(close);
            // Taken only after both pieces were added, as adding to the vector can move it and
            // leave earlier references dangling.
            Piece &op = m_pieces[size_t(openIndex)];
            Piece &cl = m_pieces[size_t(closeIndex)];
            if (content != i) {
                op.next = qint32(content);
                m_pieces[size_t(content)].prev = openIndex;
                m_pieces[size_t(last)].next = closeIndex;
                cl.prev = qint32(last);
            } else {
                op.next = closeIndex;
                cl.prev = openIndex;
            }
            made.setKind(PieceKind::group);
            made.value = openIndex;
            made.setDepth(depth);
        } else {
            // These runs found no partner inside and must not pair across the new piece's border,
            // so they leave the delimiter list. They remain pieces of the inner chain, and
            // result() later turns them into text.
            for (qsizetype k = content; k >= 0 && k != i; k = m_pieces[size_t(k)].next) {
                if (m_pieces[size_t(k)].kind() == PieceKind::delimiter)
                    unlinkDelimiter(k);
            }
            if (content != i) {
                // Both ends are cut, so a walk through the inner chain stops there instead of
                // running on into the closer. With no content `value` stays -1, an empty chain.
                m_pieces[size_t(content)].prev = -1;
                m_pieces[size_t(last)].next = -1;
                made.value = qint32(content);
            }
            made.setKind(character == U'~' ? PieceKind::strikethrough
                         : used == 2       ? PieceKind::strong
                                           : PieceKind::emphasis);
            made.setDepth(depth + 1);
        }
        // Link the new piece between opener and closer.
        const auto index = qint32(m_pieces.size());
        // Linked by hand, because appendPiece() adds only at the tail of the main chain.
        made.prev = qint32(opener);
        made.next = qint32(i);
        m_pieces.push_back(made);
        m_pieces[size_t(opener)].next = index;
        m_pieces[size_t(i)].prev = index;

        Delimiter &od = delimiter(opener);
        Delimiter &cd = delimiter(i);
        od.count -= used;
        cd.count -= used;
        // A run with characters left stays in both lists and can pair again. When the closer has
        // some left, `i` does not change and the loop looks for another opener for it.
        if (od.count == 0) {
            unlinkDelimiter(opener);
            removePiece(opener);
        }
        if (cd.count == 0) {
            const qsizetype next = cd.next;
            unlinkDelimiter(i);
            removePiece(i);
            i = next;
        }
    }
}

// Calls `visit` with the pieces of the chain from `head` in order, the chains of groups
// expanded in place, without recursion.
template <typename Visit> void InlineScanner::forEachAt(qsizetype head, Visit &&visit)
{
    // For each group being walked, the piece that follows it. A group at the end of its chain
    // pushes -1, which the loop simply pops through.
    std::vector<qsizetype> resume;
    qsizetype i = head;
    while (true) {
        if (i < 0) {
            if (resume.empty())
                return;
            i = resume.back();
            resume.pop_back();
            continue;
        }
        const Piece &p = m_pieces[size_t(i)];
        if (p.kind() == PieceKind::group) {
            resume.push_back(p.next);
            i = p.value;
            continue;
        }
        // Read before the visit, so the walk does not depend on what `visit` does to the piece.
        const qsizetype next = p.next;
        visit(i);
        i = next;
    }
}

// Gives the texts of a chain their final characters: adjacent texts are joined (the first of
// them takes a copy of all at the store's end), empty ones dropped. The store grows only here
// and before; strings over it are made after.
void InlineScanner::settle(qsizetype head)
{
    qsizetype run = -1; // the first text of the texts in a row
    bool copied = false;
    const auto endRun = [&] {
        if (copied)
            m_store += QChar(u'\0');
        run = -1;
        copied = false;
    };
    forEachAt(head, [&](qsizetype i) {
        Piece &p = m_pieces[size_t(i)];
        switch (p.kind()) {
        case PieceKind::text:
            break;
        case PieceKind::emphasis:
        case PieceKind::strong:
        case PieceKind::strikethrough:
            // Must end the run before descending: the call below appends to the store as well, and
            // its characters would otherwise land in the middle of the joined text. The descent
            // goes no deeper than maximumDepth, because processEmphasis() makes no deeper
            // emphasis.
            endRun();
            settle(p.value);
            return;
        default:
            endRun();
            return;
        }
        // An empty text does not end the run, so the texts on either side of it are still joined.
        if (p.length() == 0) {
            p.setKind(PieceKind::dropped);
            return;
        }
        if (run < 0) {
            run = i;
            return;
        }
        Piece &first = m_pieces[size_t(run)];
        // Copying waits for a second text; a text standing alone keeps its place in the store.
        // From then on the joined text is the last thing in the store, so each further text can be
        // added directly behind it.
        if (!copied) {
            const auto start = qint32(m_store.size());
            copyToEnd(first.value, first.length());
            first.value = start;
            copied = true;
        }
        copyToEnd(p.value, p.length());
        first.setLength(first.length() + p.length());
        p.setKind(PieceKind::dropped);
    });
    endRun();
}

MarkdownInlines InlineScanner::build(qsizetype head)
{
    size_t count = 0;
    // Counted first, so the list is allocated once at its final size.
    forEachAt(head, [&](qsizetype i) { count += m_pieces[size_t(i)].kind() != PieceKind::dropped; });
    MarkdownInlines out;
    out.reserve(count);
    forEachAt(head, [&](qsizetype i) {
        const Piece &p = m_pieces[size_t(i)];
        switch (p.kind()) {
        case PieceKind::text:
            out.push_back(MarkdownInline::makeText(stored(p.value, p.length())));
            break;
        case PieceKind::code:
            out.push_back(MarkdownInline::makeCode(stored(p.value, p.length())));
            break;
        case PieceKind::math:
            out.push_back(MarkdownInline::makeMath(stored(p.value, p.length())));
            break;
        case PieceKind::lineBreak:
            out.push_back(MarkdownInline::makeLineBreak());
            break;
        case PieceKind::softBreak:
            out.push_back(MarkdownInline::makeSoftBreak());
            break;
        case PieceKind::node: {
            // The node is moved out, so a chain can be built only once.
            StagedNode &staged = m_nodes[size_t(p.value)];
            if (staged.textStart >= 0)
                staged.node.text = stored(staged.textStart, staged.textLength);
            out.push_back(std::move(staged.node));
            break;
        }
        case PieceKind::emphasis:
            out.push_back(MarkdownInline::makeEmphasis(build(p.value)));
            break;
        case PieceKind::strong:
            out.push_back(MarkdownInline::makeStrong(build(p.value)));
            break;
        case PieceKind::strikethrough:
            out.push_back(MarkdownInline::makeStrikethrough(build(p.value)));
            break;
        // None of these reaches an inline: result() has made text of the delimiters, forEachAt()
        // expands groups, and the characters of a dropped text are in the one before it.
        case PieceKind::delimiter:
        case PieceKind::group:
        case PieceKind::dropped:
            break;
        }
    });
    return out;
}

// What only scanning needs goes before the inlines are made: a long paragraph's source is
// let go here when the scanner holds the only reference to it.
void InlineScanner::releaseSource()
{
    // After this, at() and slice() no longer describe the text although m_count keeps its value;
    // only the store, the pieces and the nodes may be used.
    m_source = QString();
    m_units = nullptr;
    m_chars = {};
    m_offsets = {};
    m_openBrackets = {};
    m_openBracketsBefore = {};
    m_bracketMatch = {};
    m_runs = {};
    m_next = {};
}

MarkdownInlines InlineScanner::result()
{
    // Delimiters left over, inside emphasis or out, are text.
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        if (m_pieces[i].kind() == PieceKind::delimiter)
            delimiterToText(qsizetype(i));
    }
    m_delimiters = {};
    // The order counts: settle() still appends, squeeze() may move the buffer, and only then does
    // build() make strings that share it.
    settle(m_head);
    m_store.squeeze();
    return build(m_head);
}

// ---- Dispatch ------------------------------------------------------------------------------

MarkdownInlines InlineScanner::parse()
{
    // Each step has to move m_position forward by at least one character, or this loop would not
    // end.
    while (m_position < m_count) {
        if ((++m_steps & 1023) == 0)
            throwIfCancelled(m_state.cancel);
        const char32_t c = at(m_position);
        switch (c) {
        case U'\\':
            backslash();
            break;
        case U'`':
            codeSpan();
            break;
        case U'$':
            math();
            break;
        case U'!':
            // A step that returns false has left m_position alone, so the mark is written as text
            // and what follows it is read normally.
            if (is(m_position + 1, U'[') && link(true))
                break;
            m_store += QLatin1Char('!');
            ++m_position;
            break;
        case U'[':
            // The footnote is tried first, since "[^1]" is also a pair of brackets that link()
            // could look up as a label.
            if (footnoteReference() || link(false))
                break;
            m_store += QLatin1Char('[');
            ++m_position;
            break;
        case U'^':
            if (is(m_position + 1, U'[') && inlineFootnote())
                break;
            m_store += QLatin1Char('^');
            ++m_position;
            break;
        case U'<':
            angleBracket();
            break;
        case U'*':
        case U'_':
        case U'~':
            delimiterRun();
            break;
        case U'\n':
            lineEnd();
            break;
        case U'&':
            entity();
            break;
        case U'h':
        case U'w':
            // Only an address makes these letters special; otherwise smartText() writes the single
            // letter as it stands.
            if (!bareURL())
                smartText();
            break;
        case U'-':
        case U'.':
        case U'"':
        case U'\'':
            smartText();
            break;
        default:
            plainRun();
            break;
        }
    }
    if (m_droppedMarkup)
        trimTrailingSpace();
    // The last text must become a piece before the source is released, as flush() is also what
    // completes the chain that processEmphasis() works on.
    flush();
    releaseSource();
    processEmphasis();
    return result();
}

bool InlineScanner::endsInSpace() const
{
    if (!pendingText().isEmpty())
        return m_store.back() == u' ' || m_store.back() == u'\t';
    // The start of the text counts as a space, so white space after a leading tag or comment goes
    // as well.
    if (m_tail < 0)
        return true;
    const Piece &p = m_pieces[size_t(m_tail)];
    if (p.kind() == PieceKind::text)
        return m_store[p.value + p.length() - 1] == u' ';
    if (p.kind() == PieceKind::softBreak || p.kind() == PieceKind::lineBreak)
        return true;
    if (p.kind() != PieceKind::node)
        return false;
    // The text of a bracketed span comes from a nested scan, so its breaks arrive as nodes and not
    // as break pieces.
    const MarkdownInline &node = m_nodes[size_t(p.value)].node;
    return node.kind == MarkdownInline::Kind::softBreak || node.kind == MarkdownInline::Kind::lineBreak;
}

void InlineScanner::droppedMarkup()
{
    // Tags and comments laid out on lines of their own (an HTML table, say) would otherwise
    // leave runs of spaces and line breaks where they stood.
    m_droppedMarkup = true;
    // White space is skipped only when some stands before the markup: "a <b> c" becomes "a c" with
    // one space, while "a<b> c" keeps the only space it has.
    if (!endsInSpace())
        return;
    while (m_position < m_count && (is(m_position, U' ') || is(m_position, U'\t') || is(m_position, U'\n')))
        ++m_position;
}

void InlineScanner::trimTrailingSpace()
{
    while (true) {
        while (!pendingText().isEmpty() && (m_store.back() == u' ' || m_store.back() == u'\t'))
            m_store.chop(1);
        // Pending text that is left ends in something other than a space or tab, so nothing more
        // is to be trimmed; without it the last piece decides. A soft break at the end goes, and
        // the loop looks at what then comes last; a hard break stays.
        if (!pendingText().isEmpty() || m_tail < 0)
            return;
        const Piece &p = m_pieces[size_t(m_tail)];
        const bool softBreak =
            p.kind() == PieceKind::softBreak
            || (p.kind() == PieceKind::node && m_nodes[size_t(p.value)].node.kind == MarkdownInline::Kind::softBreak);
        if (!softBreak)
            return;
        removePiece(m_tail);
    }
}

// A run of characters that no step treats specially, appended at once.
void InlineScanner::plainRun()
{
    const qsizetype start = m_position;
    // The first character is taken untested, which guarantees progress whatever it is. The
    // characters below must cover those parse() acts on: one missing here would be swallowed in
    // the middle of a run and its construct never seen.
    ++m_position;
    while (m_position < m_count) {
        const char32_t c = at(m_position);
        if (c < 0x80) {
            bool stop = false;
            switch (c) {
            case U'\\':
            case U'`':
            case U'$':
            case U'!':
            case U'[':
            case U'^':
            case U'<':
            case U'*':
            case U'_':
            case U'~':
            case U'\n':
            case U'&':
            case U'"':
            case U'\'':
                stop = true;
                break;
            // These matter only as the start of "http", "www", "--" or "...".
            case U'h':
                // Cheap tests that keep ordinary words whole: "hat" runs through, while the "h" of
                // "http" stops the run so that bareURL() gets its chance.
                stop = is(m_position + 1, U't');
                break;
            case U'w':
                stop = is(m_position + 1, U'w');
                break;
            case U'-':
                stop = is(m_position + 1, U'-');
                break;
            case U'.':
                stop = is(m_position + 1, U'.');
                break;
            default:
                break;
            }
            if (stop) {
                m_store += slice(start, m_position);
                return;
            }
        }
        ++m_position;
    }
    m_store += slice(start, m_position);
}

void InlineScanner::backslash()
{
    const char32_t next = at(m_position + 1);
    // A backslash at the end of a line is a hard break. Before ASCII punctuation it disappears and
    // the character is written straight as text, so "\*" starts no emphasis. Before anything else,
    // or at the end of the text, the backslash itself stays.
    if (next == U'\n') {
        appendLeaf(PieceKind::lineBreak);
        m_position += 2;
    } else if (next != none && isAsciiPunctuation(next)) {
        m_store += QChar(char16_t(next));
        m_position += 2;
    } else {
        m_store += QLatin1Char('\\');
        m_position += 1;
    }
}

qsizetype InlineScanner::closingBacktickRun(qsizetype from, qsizetype length)
{
    // Most spans close within a few words: look there first, then in the table of all runs.
    const qsizetype limit = std::min(m_count, from + 256);
    qsizetype k = from;
    while (k < limit) {
        if (!is(k, U'`')) {
            ++k;
            continue;
        }
        const qsizetype run = k;
        while (k < limit && is(k, U'`'))
            ++k;
        // A run touching the end of the window may be longer than what was seen, so its length
        // cannot be trusted and the table has to answer.
        if (k == limit && k < m_count)
            break; // the run may go on past the window
        if (k - run == length)
            return run;
    }
    // The window reached the end of the text, so there is no closer and no need for the table.
    if (k >= m_count)
        return -1;
    if (!m_runsBuilt) {
        m_runsBuilt = true;
        qsizetype k = 0;
        while (k < m_count) {
            if (is(k, U'`')) {
                const qsizetype start = k;
                while (is(k, U'`'))
                    ++k;
                // Starts are added in rising order, which the binary search below requires. For
                // "`a``b`" length 1 has 0 and 5 and length 2 has 2, so a single backtick opened at
                // 0 closes at 5.
                m_runs[k - start].push_back(start);
            } else {
                ++k;
            }
        }
    }
    auto it = m_runs.find(length);
    if (it == m_runs.end())
        return -1;
    auto found = std::lower_bound(it->second.begin(), it->second.end(), from);
    return found == it->second.end() ? -1 : *found;
}

void InlineScanner::codeSpan()
{
    const qsizetype start = m_position;
    qsizetype n = 0;
    while (is(start + n, U'`'))
        ++n;
    const qsizetype close = closingBacktickRun(start + n, n);
    if (close < 0) {
        // The whole run becomes text at once; going on after its first backtick would read the
        // rest as a shorter opener.
        m_store += slice(start, start + n);
        m_position = start + n;
        return;
    }
    QString content = slice(start + n, close).toString();
    content.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const qsizetype length = close - start - n;
    // One space is taken off each side, which lets code begin or end with a backtick: "` `` `"
    // gives "``". Code made of spaces alone keeps them all.
    if (length > 1 && content.startsWith(u' ') && content.endsWith(u' ')) {
        bool allSpaces = true;
        for (QChar c : content) {
            if (c != u' ') {
                allSpaces = false;
                break;
            }
        }
        if (!allSpaces)
            content = content.mid(1, content.size() - 2);
    }
    appendLeaf(PieceKind::code, content);
    m_position = close + n;
    skipAttributes();
}

void InlineScanner::math()
{
    const qsizetype p = m_position;
    const qsizetype n = m_count;
    if (is(p + 1, U'$')) {
        // Display form first, as a second dollar would otherwise be read as the content of inline
        // math. Without a closer, or with only white space between, both dollars are text and
        // scanning goes on behind them.
        const qsizetype close = nextDoubleDollar(p + 2);
        if (close >= 0) {
            const QStringView content = slice(p + 2, close).trimmed();
            if (!content.isEmpty()) {
                appendLeaf(PieceKind::math, content);
                m_position = close + 2;
                return;
            }
        }
        m_store += QLatin1String("$$");
        m_position = p + 2;
        return;
    }
    // A dollar before a space or at the end of the text cannot open math.
    if (p + 1 >= n || isSpaceAt(p + 1)) {
        m_store += QLatin1Char('$');
        m_position = p + 1;
        return;
    }
    const auto [close, blankBefore] = closingDollar(p + 1);
    // A blank line between the dollars also prevents math, so a formula does not reach across
    // paragraphs. In "$5 and $6" the second dollar follows a space, cannot close, and both stay
    // text.
    if (close < 0 || blankBefore) {
        m_store += QLatin1Char('$');
        m_position = p + 1;
        return;
    }
    appendLeaf(PieceKind::math, slice(p + 1, close));
    m_position = close + 1;
}

// The next "$$" at or after `from`. Queries move forward, so one scan serves many.
qsizetype InlineScanner::nextDoubleDollar(qsizetype from)
{
    NextCache &cache = m_doubleDollar;
    // A result holds for each start between the old one and what was found: after a search from 10
    // that found 50, a query from 30 is answered with 50 and one from 51 searches again. A stored
    // -1 holds for all later starts.
    if (cache.from >= 0 && cache.from <= from && (cache.found < 0 || cache.found >= from))
        return cache.found;
    qsizetype k = from;
    while (k + 1 < m_count && !(is(k, U'$') && is(k + 1, U'$')))
        ++k;
    cache = {from, k + 1 < m_count ? k : -1};
    return cache.found;
}

// The dollar that closes inline math opened just before `from`, and whether a blank line
// comes first. `from` follows a dollar that was read as such, so backslash pairs are read in
// step with the text; later queries reuse the scan until they pass its closer.
std::pair<qsizetype, bool> InlineScanner::closingDollar(qsizetype from)
{
    CloserScan &scan = m_closer;
    // The same reuse as in nextDoubleDollar(), here with the last blank line before the closer
    // remembered too.
    if (!(scan.from >= 0 && scan.from <= from && (scan.closer < 0 || scan.closer >= from))) {
        scan = {from, -1, -1};
        for (qsizetype k = from; k < m_count; ++k) {
            const char32_t c = at(k);
            if (c == U'\\') {
                ++k;
            } else if (c == U'\n') {
                if (is(k + 1, U'\n'))
                    scan.lastBlank = k;
            } else if (c == U'$' && k > 0 && !isSpaceAt(k - 1)
                       && !(k + 1 < m_count && MarkdownText::isNumber(codePoint(k + 1)))) {
                scan.closer = k;
                break;
            }
        }
    }
    // Only a blank line at or after `from` counts, so an opener behind the blank line can still
    // use the same scan.
    return {scan.closer, scan.lastBlank >= from};
}

void InlineScanner::lineEnd()
{
    // Looked at before the spaces are removed, since two of them are what makes the break hard.
    const bool hard = pendingText().endsWith(QLatin1String("  "));
    qsizetype keep = m_store.size();
    // Stops at m_textStart, so characters that already belong to a piece are not cut off.
    while (keep > m_textStart && m_store[keep - 1] == u' ')
        --keep;
    m_store.truncate(keep);
    appendLeaf(hard ? PieceKind::lineBreak : PieceKind::softBreak);
    ++m_position;
    // Leading spaces of the next line are layout and are dropped.
    while (is(m_position, U' '))
        ++m_position;
}

void InlineScanner::entity()
{
    const qsizetype p = m_position;
    qsizetype k = p + 1;
    std::optional<char32_t> value;
    std::optional<QString> named;
    if (is(k, U'#')) {
        ++k;
        if (is(k, U'x') || is(k, U'X')) {
            ++k;
            const qsizetype start = k;
            char32_t v = 0;
            // Reads one digit more than the six allowed, so that a number that is too long is
            // noticed and refused instead of being cut. Seven hex digits still fit in 32 bits. The
            // decimal loop below does the same with eight digits for at most seven.
            while (k - start < 7 && k < m_count && at(k) < 0x80 && isxdigit(int(at(k)))) {
                const char32_t h = at(k);
                v = v * 16 + (isAsciiDigit(h) ? h - U'0' : (h | 0x20) - U'a' + 10);
                ++k;
            }
            if (k > start && k - start <= 6 && is(k, U';'))
                value = v;
        }
        if (!value) {
            k = p + 2;
            const qsizetype start = k;
            char32_t v = 0;
            while (k - start < 8 && isAsciiDigit(at(k))) {
                v = v * 10 + (at(k) - U'0');
                ++k;
            }
            if (k > start && k - start <= 7 && is(k, U';'))
                value = v;
        }
        // Surrogates and values past 0x10FFFF are no characters, so "&#55296;" (0xD800) stays as
        // typed.
        if (value && (*value >= 0x110000 || (*value >= 0xD800 && *value <= 0xDFFF)))
            value.reset();
    } else {
        const qsizetype start = k;
        // Nine letters are read for names of at most eight, so a longer word fails the test below
        // rather than matching by its beginning.
        while (k - start < 9 && isAsciiLetter(at(k)))
            ++k;
        if (k - start >= 2 && k - start <= 8 && is(k, U';')) {
            auto it = entities().constFind(slice(start, k).toString());
            if (it != entities().constEnd())
                named = QString(*it);
        }
    }
    if (value) {
        // Goes into the store and is not scanned again, so "&#42;" gives a literal "*" that starts
        // no emphasis.
        appendCodePoint(m_store, *value);
        m_position = k + 1;
    } else if (named) {
        m_store += *named;
        m_position = k + 1;
    } else {
        m_store += QLatin1Char('&');
        m_position = p + 1;
    }
}

// Whether the quote at m_position is an opening one: something other than a space must follow, and
// before it must be the start, a space, an opening bracket, a dash, a slash or another opening
// quote.
bool InlineScanner::opensQuote() const
{
    const qsizetype p = m_position;
    if (p + 1 >= m_count || isSpaceAt(p + 1))
        return false;
    if (p == 0 || isSpaceAt(p - 1))
        return true;
    switch (at(p - 1)) {
    case U'(':
    case U'[':
    case U'{':
    case U'\u2014':
    case U'\u2013':
    case U'-':
    case U'/':
    case U'\u201C':
    case U'\u2018':
        return true;
    default:
        return false;
    }
}

void InlineScanner::smartText()
{
    const qsizetype p = m_position;
    const char32_t c = at(p);
    if (c == U'-' && is(p + 1, U'-')) {
        // The longer form is tested first, or three hyphens would become an en dash and a hyphen.
        if (is(p + 2, U'-')) {
            m_store += QChar(0x2014);
            m_position += 3;
        } else {
            m_store += QChar(0x2013);
            m_position += 2;
        }
        return;
    }
    if (c == U'.' && is(p + 1, U'.') && is(p + 2, U'.')) {
        m_store += QChar(0x2026);
        m_position += 3;
        return;
    }
    if (c == U'"') {
        m_store += opensQuote() ? QChar(0x201C) : QChar(0x201D);
        ++m_position;
        return;
    }
    if (c == U'\'') {
        // After a letter or a digit the mark is an apostrophe, as in "don't", and takes the
        // closing form whatever follows.
        const bool afterWord =
            p > 0 && (MarkdownText::isLetter(codePoint(p - 1)) || MarkdownText::isNumber(codePoint(p - 1)));
        m_store += !afterWord && opensQuote() ? QChar(0x2018) : QChar(0x2019);
        ++m_position;
        return;
    }
    // Single hyphens and dots, and the letters for which bareURL() found no address, pass through
    // unchanged.
    m_store += slice(p, p + 1);
    ++m_position;
}

void InlineScanner::delimiterRun()
{
    const qsizetype p = m_position;
    const char32_t c = at(p);
    qsizetype n = 0;
    while (is(p + n, c))
        ++n;
    // Only exactly two tildes mark strikethrough; "~" and "~~~" are text.
    if (c == U'~' && n != 2) {
        m_store += slice(p, p + n);
        m_position += n;
        return;
    }
    const bool beforeSpace = isSpaceAt(p - 1), afterSpace = isSpaceAt(p + n);
    const bool beforePunct = isPunctuationAt(p - 1), afterPunct = isPunctuationAt(p + n);
    // A run can open when it leans on what follows and close when it leans on what precedes.
    // Punctuation next to the run counts only with a space or punctuation on its other side. In "a
    // * b" both sides are spaces, so the run does neither and stays text.
    const bool left = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
    const bool right = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
    Delimiter d;
    d.character = char16_t(c);
    d.count = int(std::min<qsizetype>(n, 1 << 30));
    d.originalModulo3 = quint8(d.count % 3);
    // Underscores inside words are left alone: each "_" in "snake_case_name" leans on both sides
    // without punctuation, so it can neither open nor close, whereas "*" in that place could do
    // both.
    if (c == U'_') {
        d.canOpen = left && (!right || beforePunct);
        d.canClose = right && (!left || afterPunct);
    } else {
        d.canOpen = left;
        d.canClose = right;
    }
    if (!d.canOpen && !d.canClose) {
        // Neither opens nor closes: text as it stands.
        m_store += slice(p, p + n);
        m_position += n;
        return;
    }
    // The text before the run has to become a piece first, to stay in front of it. The link from
    // the previous run is set afterwards, once appendPiece() has given this one its index.
    flush();
    d.prev = qint32(m_lastDelimiter);
    Piece piece;
    piece.setKind(PieceKind::delimiter);
    piece.value = qint32(m_delimiters.size());
    m_delimiters.push_back(d);
    const qsizetype index = appendPiece(piece);
    if (m_lastDelimiter >= 0)
        delimiter(m_lastDelimiter).next = qint32(index);
    m_lastDelimiter = index;
    m_position += n;
}

qsizetype InlineScanner::nextOf(char32_t c, qsizetype from)
{
    // Each character has its own cache, used like that of nextDoubleDollar(), so asking for one
    // does not discard what is known of another.
    NextCache &cache = m_next[c];
    if (cache.from >= 0 && cache.from <= from && (cache.found < 0 || cache.found >= from))
        return cache.found;
    qsizetype k = from;
    while (k < m_count && at(k) != c)
        ++k;
    cache.from = from;
    cache.found = k < m_count ? k : -1;
    return cache.found;
}

void InlineScanner::skipAttributes()
{
    // Drops a "{...}" that directly follows a construct, so "`x`{.cpp}" leaves only the code. The
    // braces must close on the same line; otherwise they stay as text.
    if (!is(m_position, U'{'))
        return;
    const qsizetype close = nextOf(U'}', m_position + 1);
    if (close < 0)
        return;
    const qsizetype lineFeed = nextOf(U'\n', m_position + 1);
    if (lineFeed >= 0 && lineFeed < close)
        return;
    m_position = close + 1;
}

// ---- Links, images, footnotes --------------------------------------------------------------

qint32 *InlineScanner::bracketMatch(qsizetype position)
{
    // Built on the first question, so a text without brackets pays nothing for it.
    if (m_openBrackets.empty()) {
        const size_t words = size_t(m_count + 63) / 64;
        m_openBrackets.assign(words, 0);
        m_openBracketsBefore.reserve(words);
        qint32 brackets = 0;
        for (size_t word = 0; word < words; ++word) {
            m_openBracketsBefore.push_back(brackets);
            const qsizetype end = std::min<qsizetype>(m_count, qsizetype(word + 1) * 64);
            for (qsizetype i = qsizetype(word) * 64; i < end; ++i) {
                if (at(i) == U'[') {
                    m_openBrackets[word] |= quint64(1) << (i & 63);
                    ++brackets;
                }
            }
        }
        m_bracketMatch.assign(size_t(brackets), -2);
    }
    if (position < 0 || position >= m_count)
        return nullptr;
    const size_t word = size_t(position) / 64;
    const quint64 bit = quint64(1) << (position & 63);
    if (!(m_openBrackets[word] & bit))
        return nullptr;
    // The rank is the brackets in the words before plus those lower in the same word: position 70
    // is bit 6 of word 1, so bits 0 to 5 are counted and added to the count before word 1.
    return &m_bracketMatch[size_t(m_openBracketsBefore[word] + std::popcount(m_openBrackets[word] & (bit - 1)))];
}

qsizetype InlineScanner::matchingBracket(qsizetype open)
{
    if (const qint32 *known = bracketMatch(open); known && *known != -2)
        return *known;
    // The open brackets met so far, the asked one at the bottom. Each pair closed on the way is
    // stored as well: for "[a [b] c]" one call records 3 with 5 and 0 with 8, and the later
    // question about the inner bracket is a table lookup.
    std::vector<qsizetype> stack{open};
    qsizetype k = open + 1;
    while (k < m_count) {
        // Leaves the table as it is: running out of budget proves nothing about the brackets still
        // open.
        if (!spend(1, m_bracketBudget))
            return -1;
        const char32_t c = at(k);
        if (c == U'\\') {
            // An escaped character is stepped over, so "\]" closes nothing.
            k += 2;
        } else if (c == U'`') {
            qsizetype n = 0;
            while (is(k + n, U'`'))
                ++n;
            // Brackets inside a code span do not count. A backtick run without a partner is plain
            // text and only the run is skipped.
            const qsizetype close = closingBacktickRun(k + n, n);
            k = close >= 0 ? close + n : k + n;
        } else if (c == U'[') {
            const qint32 known = *bracketMatch(k);
            if (known == -1)
                break; // an unmatched bracket inside: every open bracket around it is unmatched too
            if (known >= 0) {
                k = known + 1;
            } else {
                stack.push_back(k);
                ++k;
            }
        } else if (c == U']') {
            const qsizetype opened = stack.back();
            stack.pop_back();
            if (qint32 *match = bracketMatch(opened))
                *match = qint32(k);
            if (stack.empty())
                return k;
            ++k;
        } else {
            ++k;
        }
    }
    // Whatever is left on the stack has no partner; recording that spares later calls the same
    // walk.
    for (qsizetype s : stack)
        if (qint32 *match = bracketMatch(s))
            *match = -1;
    return -1;
}

MarkdownInlines InlineScanner::nested(qsizetype from, qsizetype to, bool link)
{
    // A scanner of its own reads a copy of the stretch, one level deeper. Being in a link is
    // passed down, so a bare address in emphasis or an image within a link's text makes no link
    // either.
    return scanInlines(m_state, slice(from, to).toString(), m_depth + 1, m_inLink || link);
}

// Reads "(url)" or "(url "title")" with `open` at the parenthesis; `end` is the character after
// the closing one. Any failure gives nullopt, and link() then tries the other forms.
std::optional<InlineScanner::Destination> InlineScanner::inlineDestination(qsizetype open)
{
    qsizetype k = open + 1;
    const auto skipSpace = [&] {
        while (k < m_count && isSpaceAt(k)) {
            ++k;
            // The result is not looked at here; the test of m_budget at the end catches an
            // overdrawn budget.
            spend(1, m_budget);
        }
    };
    skipSpace();
    if (k >= m_count)
        return std::nullopt;
    Destination d;
    // The form in angle brackets may contain spaces and unbalanced parentheses.
    if (is(k, U'<')) {
        const qsizetype close = nextOf(U'>', k + 1);
        if (close < 0)
            return std::nullopt;
        d.url = slice(k + 1, close).toString();
        k = close + 1;
    } else {
        int depth = 0;
        qsizetype run = k; // start of the characters not yet copied
        while (k < m_count) {
            if (!spend(1, m_budget))
                return std::nullopt;
            const char32_t c = at(k);
            if (isSpaceAt(k))
                break;
            // Balanced parentheses belong to the URL: "(a(b)c)" gives "a(b)c", and only the one at
            // depth 0 ends it.
            if (c == U')') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == U'(') {
                ++depth;
            } else if (c == U'\\' && k + 1 < m_count) {
                // Copies up to the backslash and restarts the run behind it, so the backslash
                // drops out and the next character is taken literally: "a\)b" gives "a)b".
                d.url += slice(run, k);
                k += 1;
                run = k;
            }
            ++k;
        }
        d.url += slice(run, k);
    }
    skipSpace();
    if (k < m_count && (is(k, U'"') || is(k, U'\'') || is(k, U'('))) {
        // A title may stand in double quotes, single quotes or parentheses, and the closer depends
        // on which.
        const char32_t closer = is(k, U'(') ? U')' : at(k);
        if (k + 1 >= m_count)
            return std::nullopt;
        const qsizetype close = nextOf(closer, k + 1);
        if (close < 0)
            return std::nullopt;
        d.title = slice(k + 1, close).toString();
        k = close + 1;
        skipSpace();
    }
    if (!is(k, U')') || m_budget < 0)
        return std::nullopt;
    d.end = k + 1;
    return d;
}

// Tries the forms from most to least explicit: "[text](url)", then "[text][label]" or "[text][]",
// then "[text]" as its own label, and last "[text]{...}" as a plain span. Nothing is appended
// until a form has matched, so a false result leaves the pieces as they were.
bool InlineScanner::link(bool image)
{
    const qsizetype start = m_position;
    const qsizetype b = image ? start + 1 : start;
    const qsizetype d = matchingBracket(b);
    if (d < 0)
        return false;
    QString url;
    std::optional<QString> title;
    qsizetype resume = -1;
    if (is(d + 1, U'(')) {
        if (auto destination = inlineDestination(d + 1)) {
            url = destination->url;
            title = destination->title;
            resume = destination->end;
        }
    }
    if (resume < 0 && is(d + 1, U'[')) {
        const qsizetype close = nextOf(U']', d + 2);
        if (close >= 0) {
            // Empty second brackets mean that the text itself is the label.
            const QStringView label = close == d + 2 ? slice(b + 1, d) : slice(d + 2, close);
            const auto reference = m_state.reference(label);
            // A label that was written out but is unknown ends the attempt; the text is not tried
            // as a label instead.
            if (!reference)
                return false;
            url = reference->url;
            title = reference->title;
            resume = close + 1;
        }
    }
    if (resume < 0) {
        // Also reached when a parenthesis follows but holds no valid destination.
        if (auto reference = m_state.reference(slice(b + 1, d))) {
            url = reference->url;
            title = reference->title;
            resume = d + 1;
        }
    }
    // Tested before the nested scan, which would be one level deeper; this bounds the recursion.
    if (m_depth + 1 >= maximumDepth)
        return false;
    if (resume < 0) {
        if (!image && is(d + 1, U'{')) {
            // The span has no node of its own: its inlines are put into this text one by one, and
            // its texts can join their neighbours in settle().
            MarkdownInlines span = nested(b + 1, d);
            for (MarkdownInline &i : span) {
                if (i.kind == MarkdownInline::Kind::text)
                    appendText(i.text);
                else
                    appendNode(std::move(i));
            }
            m_position = d + 1;
            skipAttributes();
            return true;
        }
        return false;
    }
    MarkdownInlines content = nested(b + 1, d, !image);
    // Made with an empty URL; appendNode() keeps the URL in the store and build() fills it in,
    // which saves a separate string for each link.
    MarkdownInline made = image ? MarkdownInline::makeImage({}, title, std::move(content))
                                : MarkdownInline::makeLink({}, title, std::move(content));
    const int depth = depthOf(made);
    appendNode(std::move(made), url, depth);
    m_position = resume;
    skipAttributes();
    return true;
}

bool InlineScanner::footnoteReference()
{
    const qsizetype p = m_position;
    if (!is(p + 1, U'^'))
        return false;
    const qsizetype close = nextOf(U']', p + 2);
    if (close < 0 || close == p + 2)
        return false;
    // A label far longer than the longest known one cannot match, so it is refused before its
    // characters are walked.
    if (offset(close) - offset(p + 2) > 2 * m_state.longestFootnoteLabel + 8)
        return false;
    for (qsizetype k = p + 2; k < close; ++k) {
        if (isSpaceAt(k))
            return false;
    }
    const auto number = m_state.footnoteNumber(slice(p + 2, close), m_depth);
    if (!number)
        return false;
    // A reference has no children, hence the depth 0.
    appendNode(MarkdownInline::makeFootnote(*number), 0);
    m_position = close + 1;
    return true;
}

bool InlineScanner::inlineFootnote()
{
    const qsizetype p = m_position;
    if (m_depth + 1 >= maximumDepth)
        return false;
    const qsizetype close = matchingBracket(p + 1);
    if (close < 0)
        return false;
    // The text goes to the state unscanned, as a note of one paragraph; only the note's number is
    // put here.
    RawBlocks blocks{RawBlock::makeParagraph(slice(p + 2, close).toString())};
    const int number = m_state.addFootnote(blocks, nullptr, m_depth);
    appendNode(MarkdownInline::makeFootnote(number), 0);
    m_position = close + 1;
    return true;
}

// Tries an address, a mail address, a comment and a tag, in that order. A form that does not fit
// moves nothing, and if none does the "<" is text.
void InlineScanner::angleBracket()
{
    const qsizetype p = m_position;
    const auto finishLink = [&](qsizetype end, QString url, QString label) {
        appendNode(MarkdownInline::makeLink(std::move(url), std::nullopt, {MarkdownInline::makeText(std::move(label))}),
                   1);
        m_position = end;
    };
    // 1. "<scheme:rest>"
    if (isAsciiLetter(at(p + 1))) {
        qsizetype k = p + 2;
        while (k < m_count && (isAsciiAlnum(at(k)) || is(k, U'+') || is(k, U'.') || is(k, U'-')))
            ++k;
        const qsizetype schemeRest = k - (p + 2);
        // Counts the characters after the first, so a scheme has 2 to 32: "<a:b>" is no link.
        if (schemeRest >= 1 && schemeRest <= 31 && is(k, U':')) {
            qsizetype e = k + 1;
            while (e < m_count && !isSpaceAt(e) && !is(e, U'<') && !is(e, U'>')) {
                // Leaving the loop here means that `e` is not at ">", so the test below fails and
                // the next form is tried.
                if (!spend(1, m_budget))
                    break;
                ++e;
            }
            if (is(e, U'>')) {
                const QString address = slice(p + 1, e).toString();
                finishLink(e + 1, address, address);
                return;
            }
        }
    }
    // 2. "<local@domain>"
    {
        const auto isLocal = [&](qsizetype k) {
            const char32_t c = at(k);
            return c < 0x80 && (isAsciiAlnum(c) || QByteArrayView(".!#$%&'*+/=?^_`{|}~-").contains(char(c)));
        };
        qsizetype k = p + 1;
        while (k < m_count && isLocal(k)) {
            if (!spend(1, m_budget))
                break;
            ++k;
        }
        if (k > p + 1 && is(k, U'@')) {
            qsizetype e = k + 1;
            bool valid = true;
            while (true) {
                const qsizetype labelStart = e;
                while (e < m_count && (isAsciiAlnum(at(e)) || is(e, U'-')))
                    ++e;
                // Each part between dots must begin and end with a letter or digit: "b-.c" fails
                // at its first part.
                if (e == labelStart || !isAsciiAlnum(at(labelStart)) || !isAsciiAlnum(at(e - 1))) {
                    valid = false;
                    break;
                }
                if (is(e, U'.')) {
                    ++e;
                    continue;
                }
                break;
            }
            if (valid && is(e, U'>')) {
                const QString address = slice(p + 1, e).toString();
                finishLink(e + 1, QStringLiteral("mailto:") + address, address);
                return;
            }
        }
    }
    // 3. "<!-- … -->"
    if (is(p + 1, U'!') && is(p + 2, U'-') && is(p + 3, U'-')) {
        qsizetype k = p + 4;
        while (true) {
            // Goes from hyphen to hyphen through the cached search, so a comment that is not
            // closed is not searched again from each later "<!--".
            const qsizetype dash = nextOf(U'-', k);
            if (dash < 0)
                break;
            if (is(dash + 1, U'-') && is(dash + 2, U'>')) {
                flush();
                m_position = dash + 3;
                droppedMarkup();
                return;
            }
            k = dash + 1;
        }
    }
    // 4. An HTML tag: dropped, except br, which breaks the line.
    {
        qsizetype k = p + 1;
        if (is(k, U'/'))
            ++k;
        if (isAsciiLetter(at(k))) {
            const qsizetype nameStart = k;
            while (isAsciiAlnum(at(k)) || is(k, U'-'))
                ++k;
            const QString name = slice(nameStart, k).toString().toLower();
            qsizetype end = -1;
            if (is(k, U'>')) {
                end = k + 1;
            } else if (is(k, U'/') && is(k + 1, U'>')) {
                end = k + 2;
            } else if (isSpaceAt(k) && k < m_count) {
                qsizetype e = k + 1;
                while (e < m_count && !is(e, U'<') && !is(e, U'>')) {
                    if (!spend(1, m_budget))
                        break;
                    ++e;
                }
                if (is(e, U'>'))
                    end = e + 1;
            }
            if (end >= 0) {
                m_position = end;
                // The name was lowered and both slashes were passed over, so "<BR/>" breaks the
                // line as well.
                if (name == u"br")
                    appendLeaf(PieceKind::lineBreak);
                else
                    droppedMarkup();
                return;
            }
        }
    }
    m_store += QLatin1Char('<');
    m_position = p + 1;
}

bool InlineScanner::bareURL()
{
    if (m_inLink)
        return false; // a link inside a link
    const qsizetype p = m_position;
    // An address starts only at the beginning, after white space, or after "(", "*" or "_", so
    // that letters inside a word are not taken for one.
    if (p > 0 && !isSpaceAt(p - 1) && !is(p - 1, U'(') && !is(p - 1, U'*') && !is(p - 1, U'_'))
        return false;
    const auto startsWith = [&](const char *prefix) {
        qsizetype k = p;
        for (const char *c = prefix; *c; ++c, ++k) {
            if (!is(k, char32_t(*c)))
                return false;
        }
        return true;
    };
    qsizetype prefix = 0;
    if (startsWith("https://"))
        prefix = 8;
    else if (startsWith("http://"))
        prefix = 7;
    else if (startsWith("www."))
        prefix = 4;
    else
        return false;
    qsizetype end = p + prefix;
    while (end < m_count && !isSpaceAt(end) && !is(end, U'<')) {
        if (!spend(1, m_budget))
            return false;
        ++end;
    }
    // A prefix alone is not an address.
    if (end == p + prefix)
        return false;
    qsizetype open = 0, close = 0;
    for (qsizetype k = p; k < end; ++k) {
        if (is(k, U'('))
            ++open;
        else if (is(k, U')'))
            ++close;
    }
    spend(end - p, m_budget);
    while (end > p) {
        const char32_t c = at(end - 1);
        if (c == U'.' || c == U',' || c == U':' || c == U';' || c == U'!' || c == U'?' || c == U'\'' || c == U'"'
            || c == U'*' || c == U'_') {
            --end;
        } else if (c == U')' && close > open) {
            --close;
            --end;
        } else {
            break;
        }
    }
    const qsizetype length = end - p;
    if (length <= 4)
        return false;
    bool dot = false;
    for (qsizetype k = p; k < end && !dot; ++k)
        dot = is(k, U'.');
    if (!dot || m_budget < 0)
        return false;
    const QString address = slice(p, end).toString();
    // The link needs a scheme, while the text shown stays as typed.
    const QString url = address.startsWith(QLatin1String("www.")) ? QStringLiteral("http://") + address : address;
    appendNode(MarkdownInline::makeLink(url, std::nullopt, {MarkdownInline::makeText(address)}), 1);
    m_position = end;
    return true;
}

} // namespace

// The entry for block texts and for nested() alike. The text is taken by value and moved in, so a
// caller that gives up its string lets releaseSource() free it before the inlines are made.
MarkdownInlines scanInlines(ParserState &state, QString text, int depth, bool inLink)
{
    if (text.isEmpty())
        return {};
    return InlineScanner(state, std::move(text), depth, inLink).parse();
}

} // namespace tovi::MarkdownInternal
