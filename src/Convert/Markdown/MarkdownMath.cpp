/*
 * Turns a TeX formula into plain Unicode text without building a syntax tree. The input is cut
 * once into clusters, and the converter works in cluster indexes, not code units. Its constructor
 * pairs the braces in advance; the conversion then walks a range from left to right, writing
 * output as it goes and calling itself for the arguments of fractions, roots, fonts and scripts.
 * Lookup tables, built on first use, give symbols and script characters. Input that can't be read
 * as intended is written in a simpler form, so there is no error result.
 */
#include "Convert/Markdown/MarkdownMath.h"

#include "Convert/Markdown/MarkdownText.h"

#include <QHash>

#include <optional>

namespace tovi::MarkdownMath {

namespace {

using MarkdownText::appendCodePoint;
using MarkdownText::Cluster;

// Deeper groups are written as they stand, so that any input converts in bounded stack.
constexpr int maximumGroupDepth = 32;

struct Tables
{
    QHash<QString, QString> symbols;
    // The two scripts cover different characters: a has a subscript entry but no superscript one,
    // so each script is looked up in its own table.
    QHash<char32_t, char32_t> superscripts;
    QHash<char32_t, char32_t> subscripts;
};

const Tables &tables()
{
    // Filled by the lambda on the first call; C++ makes this initialization thread-safe, and
    // afterwards the tables are only read.
    static const Tables t = [] {
        Tables t;
        static const char16_t *const symbolPairs[][2] = {
            {u"alpha", u"\u03B1"},
            {u"beta", u"\u03B2"},
            {u"gamma", u"\u03B3"},
            {u"delta", u"\u03B4"},
            {u"epsilon", u"\u03B5"},
            {u"varepsilon", u"\u03B5"},
            {u"zeta", u"\u03B6"},
            {u"eta", u"\u03B7"},
            {u"theta", u"\u03B8"},
            {u"vartheta", u"\u03D1"},
            {u"iota", u"\u03B9"},
            {u"kappa", u"\u03BA"},
            {u"lambda", u"\u03BB"},
            {u"mu", u"\u03BC"},
            {u"nu", u"\u03BD"},
            {u"xi", u"\u03BE"},
            {u"pi", u"\u03C0"},
            {u"varpi", u"\u03D6"},
            {u"rho", u"\u03C1"},
            {u"varrho", u"\u03F1"},
            {u"sigma", u"\u03C3"},
            {u"varsigma", u"\u03C2"},
            {u"tau", u"\u03C4"},
            {u"upsilon", u"\u03C5"},
            {u"phi", u"\u03C6"},
            {u"varphi", u"\u03C6"},
            {u"chi", u"\u03C7"},
            {u"psi", u"\u03C8"},
            {u"omega", u"\u03C9"},
            {u"Gamma", u"\u0393"},
            {u"Delta", u"\u0394"},
            {u"Theta", u"\u0398"},
            {u"Lambda", u"\u039B"},
            {u"Xi", u"\u039E"},
            {u"Pi", u"\u03A0"},
            {u"Sigma", u"\u03A3"},
            {u"Upsilon", u"\u03A5"},
            {u"Phi", u"\u03A6"},
            {u"Psi", u"\u03A8"},
            {u"Omega", u"\u03A9"},
            {u"int", u"\u222B"},
            {u"iint", u"\u222C"},
            {u"oint", u"\u222E"},
            {u"sum", u"\u2211"},
            {u"prod", u"\u220F"},
            {u"infty", u"\u221E"},
            {u"partial", u"\u2202"},
            {u"nabla", u"\u2207"},
            {u"pm", u"\u00B1"},
            {u"mp", u"\u2213"},
            {u"times", u"\u00D7"},
            {u"div", u"\u00F7"},
            {u"cdot", u"\u00B7"},
            {u"cdots", u"\u22EF"},
            {u"ldots", u"\u2026"},
            {u"dots", u"\u2026"},
            {u"leq", u"\u2264"},
            {u"le", u"\u2264"},
            {u"geq", u"\u2265"},
            {u"ge", u"\u2265"},
            {u"neq", u"\u2260"},
            {u"ne", u"\u2260"},
            {u"approx", u"\u2248"},
            {u"equiv", u"\u2261"},
            {u"sim", u"\u223C"},
            {u"simeq", u"\u2243"},
            {u"propto", u"\u221D"},
            {u"ll", u"\u226A"},
            {u"gg", u"\u226B"},
            {u"to", u"\u2192"},
            {u"rightarrow", u"\u2192"},
            {u"leftarrow", u"\u2190"},
            {u"Rightarrow", u"\u21D2"},
            {u"Leftarrow", u"\u21D0"},
            {u"leftrightarrow", u"\u2194"},
            {u"Leftrightarrow", u"\u21D4"},
            {u"mapsto", u"\u21A6"},
            {u"implies", u"\u21D2"},
            {u"iff", u"\u21D4"},
            {u"in", u"\u2208"},
            {u"notin", u"\u2209"},
            {u"subset", u"\u2282"},
            {u"subseteq", u"\u2286"},
            {u"supset", u"\u2283"},
            {u"supseteq", u"\u2287"},
            {u"cup", u"\u222A"},
            {u"cap", u"\u2229"},
            {u"emptyset", u"\u2205"},
            {u"forall", u"\u2200"},
            {u"exists", u"\u2203"},
            {u"neg", u"\u00AC"},
            {u"land", u"\u2227"},
            {u"lor", u"\u2228"},
            {u"angle", u"\u2220"},
            {u"perp", u"\u22A5"},
            {u"parallel", u"\u2225"},
            {u"circ", u"\u2218"},
            {u"degree", u"\u00B0"},
            {u"prime", u"\u2032"},
            {u"langle", u"\u27E8"},
            {u"rangle", u"\u27E9"},
            {u"lfloor", u"\u230A"},
            {u"rfloor", u"\u230B"},
            {u"lceil", u"\u2308"},
            {u"rceil", u"\u2309"},
            {u"quad", u" "},
            {u"qquad", u"  "},
            {u"hbar", u"\u210F"},
            {u"ell", u"\u2113"},
            {u"Re", u"\u211C"},
            {u"Im", u"\u2111"},
            {u"aleph", u"\u2135"},
            {u"sin", u"sin"},
            {u"cos", u"cos"},
            {u"tan", u"tan"},
            {u"log", u"log"},
            {u"ln", u"ln"},
            {u"exp", u"exp"},
            {u"lim", u"lim"},
            {u"max", u"max"},
            {u"min", u"min"},
            {u"det", u"det"},
        };
        for (const auto &pair : symbolPairs)
            t.symbols.insert(QString::fromUtf16(pair[0]), QString::fromUtf16(pair[1]));
        static const char32_t superPairs[][2] = {
            {U'0', U'\u2070'}, {U'1', U'\u00B9'}, {U'2', U'\u00B2'}, {U'3', U'\u00B3'}, {U'4', U'\u2074'},
            {U'5', U'\u2075'}, {U'6', U'\u2076'}, {U'7', U'\u2077'}, {U'8', U'\u2078'}, {U'9', U'\u2079'},
            {U'+', U'\u207A'}, {U'-', U'\u207B'}, {U'=', U'\u207C'}, {U'(', U'\u207D'}, {U')', U'\u207E'},
            {U'n', U'\u207F'}, {U'i', U'\u2071'}, {U'x', U'\u02E3'}, {U'T', U'\u1D40'}, {U'\u2032', U'\u2032'},
        };
        for (const auto &pair : superPairs)
            t.superscripts.insert(pair[0], pair[1]);
        static const char32_t subPairs[][2] = {
            {U'0', U'\u2080'}, {U'1', U'\u2081'}, {U'2', U'\u2082'}, {U'3', U'\u2083'}, {U'4', U'\u2084'},
            {U'5', U'\u2085'}, {U'6', U'\u2086'}, {U'7', U'\u2087'}, {U'8', U'\u2088'}, {U'9', U'\u2089'},
            {U'+', U'\u208A'}, {U'-', U'\u208B'}, {U'=', U'\u208C'}, {U'(', U'\u208D'}, {U')', U'\u208E'},
            {U'a', U'\u2090'}, {U'e', U'\u2091'}, {U'i', U'\u1D62'}, {U'j', U'\u2C7C'}, {U'k', U'\u2096'},
            {U'n', U'\u2099'}, {U'o', U'\u2092'}, {U'x', U'\u2093'}, {U't', U'\u209C'},
        };
        for (const auto &pair : subPairs)
            t.subscripts.insert(pair[0], pair[1]);
        return t;
    }();
    return t;
}

// Syntax is recognized only in a cluster flagged single, so a brace or caret joined with further
// code points, such as a combining accent, is treated as ordinary text.
bool isMark(const Cluster &c, char32_t mark)
{
    return c.single && c.first == mark;
}

// Two spaces become one, in one pass: a run of k spaces becomes (k + 1) / 2 spaces.
QString collapsedSpaces(QString text)
{
    if (!text.contains(QLatin1String("  ")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        // The partner of a written space is skipped: of 5 spaces the first, third and fifth are
        // written, giving 3.
        if (text[i] == u' ' && i + 1 < text.size() && text[i + 1] == u' ')
            ++i;
    }
    return out;
}

// Takes cluster indexes and cuts the source from the first cluster's position up to the position
// of the cluster at end, which is itself left out. When end is the cluster count there is no such
// cluster, and the source length stands in for it.
QString textOf(const std::vector<Cluster> &clusters, QStringView source, qsizetype begin, qsizetype end)
{
    if (begin >= end)
        return {};
    const qsizetype from = clusters[size_t(begin)].position;
    const qsizetype to = end < qsizetype(clusters.size()) ? clusters[size_t(end)].position : source.size();
    return source.sliced(from, to - from).toString();
}

// Keeps a fraction, root or script readable on one line: x+1 becomes (x+1), whereas 12, ab, a lone
// sign and an empty string stay bare.
QString parenthesized(const QString &text)
{
    const auto cs = MarkdownText::clusters(text);
    if (cs.size() < 2)
        return text;
    for (const Cluster &c : cs) {
        if (!MarkdownText::isLetter(c.first) && !MarkdownText::isNumber(c.first))
            return QLatin1Char('(') + text + QLatin1Char(')');
    }
    return text;
}

// All or nothing: one character without an entry rejects the whole text, so 10 maps fully but 1a
// is refused as a superscript and the caller falls back to a caret. Empty text maps to an empty
// string, which counts as success.
std::optional<QString> mapped(const QString &text, const QHash<char32_t, char32_t> &table)
{
    QString out;
    for (const Cluster &c : MarkdownText::clusters(text)) {
        if (!c.single)
            return std::nullopt;
        auto it = table.constFind(c.first);
        if (it == table.constEnd())
            return std::nullopt;
        appendCodePoint(out, *it);
    }
    return out;
}

// One conversion: the clusters of the whole input and, for every "{", the index of its
// matching "}" (or -1), so that groups are found in constant time.
class Converter
{
public:
    explicit Converter(const QString &tex)
        : m_source(tex)
        , m_clusters(MarkdownText::clusters(tex))
        , m_match(m_clusters.size(), -1)
    {
        // Indexes of braces still open, innermost last. For {a{b} the closing brace at 4 pairs
        // with index 2, and index 0 keeps -1; a closing brace with nothing open is passed over.
        std::vector<qsizetype> open;
        for (qsizetype i = 0; i < qsizetype(m_clusters.size()); ++i) {
            if (isMark(m_clusters[size_t(i)], U'{')) {
                open.push_back(i);
            } else if (isMark(m_clusters[size_t(i)], U'}') && !open.empty()) {
                m_match[size_t(open.back())] = i;
                open.pop_back();
            }
        }
    }

    QString convert() { return convert(0, qsizetype(m_clusters.size()), 0); }

private:
    // Bounds are cluster indexes, end exclusive. For a braced argument next lies one past the
    // closing brace, otherwise it equals end.
    struct Group
    {
        qsizetype begin, end; // the group's text
        qsizetype next;       // index after the group
    };

    const Cluster &at(qsizetype i) const { return m_clusters[size_t(i)]; }

    // Reads one argument the way TeX does: a braced group, a whole command, or else a single
    // cluster, so \frac12 takes 1 and 2. Spaces before it are skipped. Nothing is returned when
    // limit comes first or the brace has no partner before limit, and the callers then write a
    // plainer form.
    std::optional<Group> group(qsizetype start, qsizetype limit) const
    {
        qsizetype p = start;
        while (p < limit && isMark(at(p), U' '))
            ++p;
        if (p >= limit)
            return std::nullopt;
        if (isMark(at(p), U'{')) {
            const qsizetype close = m_match[size_t(p)];
            // A partner at or past limit lies outside the range being converted, and using it
            // would make the caller run past its own end.
            if (close < 0 || close >= limit)
                return std::nullopt;
            return Group{p + 1, close, close + 1};
        }
        if (isMark(at(p), U'\\')) {
            qsizetype e = p + 1;
            while (e < limit && MarkdownText::isLetter(at(e).first))
                ++e;
            if (e == p + 1 && e < limit)
                ++e;
            return Group{p, e, e};
        }
        return Group{p, p + 1, p + 1};
    }

    QString text(qsizetype begin, qsizetype end) const { return textOf(m_clusters, m_source, begin, end); }

    // Converts the clusters from begin up to end. Depth counts nested argument conversions, not
    // braces met in passing: the whole formula is 0, and from 33 on the text is copied with its
    // braces removed instead of recursing further.
    QString convert(qsizetype begin, qsizetype end, int depth)
    {
        if (depth > maximumGroupDepth) {
            QString raw = text(begin, end);
            raw.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
            return raw;
        }
        const Tables &t = tables();
        QString out;
        qsizetype i = begin;
        while (i < end) {
            const Cluster &c = at(i);
            if (isMark(c, U'\\')) {
                qsizetype n = i + 1;
                while (n < end && MarkdownText::isLetter(at(n).first))
                    ++n;
                if (n == i + 1) {
                    if (i + 1 >= end)
                        break;
                    const Cluster &e = at(i + 1);
                    // TeX spacing commands: the comma gives a thin space, semicolon, colon and
                    // blank a normal one, and the exclamation mark nothing. Whatever else follows
                    // the backslash stands for itself, so \{ writes a brace.
                    if (isMark(e, U','))
                        out += QChar(0x2009);
                    else if (isMark(e, U';') || isMark(e, U':') || isMark(e, U' '))
                        out += QLatin1Char(' ');
                    else if (!isMark(e, U'!'))
                        out += text(i + 1, i + 2);
                    i += 2;
                    continue;
                }
                const QString name = text(i + 1, n);
                if (name == u"frac" || name == u"dfrac" || name == u"tfrac") {
                    // Both arguments must be readable before anything is written. If one is
                    // missing, control falls through to the end of the branch and the bare word is
                    // written.
                    if (auto num = group(n, end)) {
                        if (auto den = group(num->next, end)) {
                            // \frac{a+b}{2} becomes (a+b)/2; without the brackets it would read as
                            // a+b/2.
                            out += parenthesized(convert(num->begin, num->end, depth + 1));
                            out += QLatin1Char('/');
                            out += parenthesized(convert(den->begin, den->end, depth + 1));
                            i = den->next;
                            continue;
                        }
                    }
                }
                if (name == u"sqrt") {
                    if (auto arg = group(n, end)) {
                        out += QChar(0x221A);
                        out += parenthesized(convert(arg->begin, arg->end, depth + 1));
                        i = arg->next;
                        continue;
                    }
                }
                if (name == u"text" || name == u"textrm" || name == u"mbox" || name == u"mathrm" || name == u"mathit"
                    || name == u"mathbf" || name == u"operatorname") {
                    if (auto arg = group(n, end)) {
                        // Text commands copy their argument straight from the source, so an
                        // underscore or backslash in it stays literal; the math font commands
                        // convert theirs and just lose the font.
                        if (name.startsWith(u"text") || name == u"mbox")
                            out += text(arg->begin, arg->end);
                        else
                            out += convert(arg->begin, arg->end, depth + 1);
                        i = arg->next;
                        continue;
                    }
                }
                auto symbol = t.symbols.constFind(name);
                if (symbol != t.symbols.constEnd()) {
                    out += *symbol;
                } else if (name == u"left" || name == u"right" || name == u"big" || name == u"Big"
                           || name == u"displaystyle" || name == u"limits") {
                    // Sizing and style commands have no meaning in text.
                } else {
                    out += name;
                }
                i = n;
            } else if (isMark(c, U'^') || isMark(c, U'_')) {
                const auto &table = c.first == U'^' ? t.superscripts : t.subscripts;
                const QChar mark(char16_t(c.first));
                if (auto arg = group(i + 1, end)) {
                    // The argument is converted before the lookup, so the tables see finished
                    // characters: x^{10} gives two superscript digits, x^{a+b} gives x^(a+b), and
                    // x^\prime works because the prime sign maps to itself.
                    const QString converted = convert(arg->begin, arg->end, depth + 1);
                    if (auto m = mapped(converted, table)) {
                        out += *m;
                    } else {
                        out += mark;
                        out += parenthesized(converted);
                    }
                    i = arg->next;
                } else if (i + 1 < end) {
                    // Reached when no argument could be read: an opening brace has no partner in
                    // this range, or only blanks remain. The mark and the next cluster stay as
                    // written, so x^{ab keeps its caret and brace.
                    const Cluster &next = at(i + 1);
                    auto it = next.single ? table.constFind(next.first) : table.constEnd();
                    if (it != table.constEnd()) {
                        appendCodePoint(out, *it);
                    } else {
                        out += mark;
                        out += text(i + 1, i + 2);
                    }
                    i += 2;
                } else {
                    // A caret or underscore at the very end has no argument and is dropped.
                    break;
                }
            } else if (isMark(c, U'{') || isMark(c, U'}')) {
                // Braces that are not part of an argument only group, so they vanish while their
                // content is converted by this same loop at the same depth.
                ++i;
            } else {
                out += m_source.sliced(c.position, c.length);
                ++i;
            }
        }
        return collapsedSpaces(std::move(out));
    }

    // A view, not a copy: the string given to the constructor must live as long as the converter.
    QStringView m_source;
    // Declared before m_match, whose initializer reads its size; members are initialized in order
    // of declaration.
    std::vector<Cluster> m_clusters;
    std::vector<qsizetype> m_match;
};

} // namespace

QString unicode(const QString &tex)
{
    if (tex.isEmpty())
        return {};
    return Converter(tex).convert();
}

} // namespace tovi::MarkdownMath
