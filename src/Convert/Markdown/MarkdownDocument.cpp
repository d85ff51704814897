/*
 * Builds and copies the inline nodes of a parsed Markdown document and flattens them to bare text.
 * Each factory goes through a small helper that sets the kind and leaves unused fields at their
 * defaults, which the defaulted comparison relies on. Children hang from a node as a separately
 * allocated vector, or a null pointer when there are none, so copying a node copies its whole
 * subtree.
 */
#include "Convert/Markdown/MarkdownDocument.h"

#include "Convert/Markdown/MarkdownMath.h"

namespace tovi {

namespace {

MarkdownInline node(MarkdownInline::Kind kind)
{
    MarkdownInline n;
    n.kind = kind;
    return n;
}

MarkdownInline textual(MarkdownInline::Kind kind, QString text)
{
    MarkdownInline n = node(kind);
    n.text = std::move(text);
    return n;
}

MarkdownInline parent(MarkdownInline::Kind kind, MarkdownInlines children)
{
    MarkdownInline n = node(kind);
    n.children = std::move(children);
    return n;
}

// Appends to one shared string while recursing, as deep as the inlines are nested. A link's url or
// an image's source sits in `text` but is never appended; only the children are.
void appendPlainText(QString &out, const MarkdownInlines &inlines)
{
    for (const MarkdownInline &i : inlines) {
        switch (i.kind) {
        case MarkdownInline::Kind::text:
        case MarkdownInline::Kind::code:
            out += i.text;
            break;
        case MarkdownInline::Kind::math:
            out += MarkdownMath::unicode(i.text);
            break;
        case MarkdownInline::Kind::emphasis:
        case MarkdownInline::Kind::strong:
        case MarkdownInline::Kind::strikethrough:
        case MarkdownInline::Kind::link:
        case MarkdownInline::Kind::image:
            appendPlainText(out, i.children);
            break;
        case MarkdownInline::Kind::footnote:
            break;
        case MarkdownInline::Kind::lineBreak:
            out += QLatin1Char('\n');
            break;
        case MarkdownInline::Kind::softBreak:
            out += QLatin1Char(' ');
            break;
        }
    }
}

} // namespace

// An empty vector becomes null, which lets `empty()` test the pointer alone.
MarkdownChildren::MarkdownChildren(MarkdownInlines inlines)
    : m_inlines(inlines.empty() ? nullptr : std::make_unique<MarkdownInlines>(std::move(inlines)))
{}

MarkdownChildren::MarkdownChildren(const MarkdownChildren &other)
    : m_inlines(other.m_inlines ? std::make_unique<MarkdownInlines>(*other.m_inlines) : nullptr)
{}

MarkdownChildren &MarkdownChildren::operator=(const MarkdownChildren &other)
{
    // The copy is complete before the old vector is released, so `other` may even lie inside the
    // subtree being replaced.
    if (this != &other)
        m_inlines = other.m_inlines ? std::make_unique<MarkdownInlines>(*other.m_inlines) : nullptr;
    return *this;
}

// Defined here because destroying the vector needs MarkdownInline complete, which it is not yet at
// the class declaration.
MarkdownChildren::~MarkdownChildren() = default;

// Compares contents, not pointers; null reads as an empty vector.
bool MarkdownChildren::operator==(const MarkdownChildren &other) const
{
    return inlines() == other.inlines();
}

// One static vector for every null case, so separate `begin()` and `end()` calls yield iterators
// of the same container.
const MarkdownInlines &MarkdownChildren::none()
{
    static const MarkdownInlines empty;
    return empty;
}

MarkdownInline MarkdownInline::makeText(QString text)
{
    return textual(Kind::text, std::move(text));
}
MarkdownInline MarkdownInline::makeEmphasis(MarkdownInlines children)
{
    return parent(Kind::emphasis, std::move(children));
}
MarkdownInline MarkdownInline::makeStrong(MarkdownInlines children)
{
    return parent(Kind::strong, std::move(children));
}
MarkdownInline MarkdownInline::makeStrikethrough(MarkdownInlines children)
{
    return parent(Kind::strikethrough, std::move(children));
}
MarkdownInline MarkdownInline::makeCode(QString text)
{
    return textual(Kind::code, std::move(text));
}
MarkdownInline MarkdownInline::makeMath(QString tex)
{
    return textual(Kind::math, std::move(tex));
}

// An empty title stays distinct from an absent one.
MarkdownInline MarkdownInline::makeLink(QString url, std::optional<QString> title, MarkdownInlines content)
{
    MarkdownInline n = parent(Kind::link, std::move(content));
    n.text = std::move(url);
    n.title = std::move(title);
    return n;
}

MarkdownInline MarkdownInline::makeImage(QString source, std::optional<QString> title, MarkdownInlines alt)
{
    MarkdownInline n = parent(Kind::image, std::move(alt));
    n.text = std::move(source);
    n.title = std::move(title);
    return n;
}

MarkdownInline MarkdownInline::makeFootnote(int number)
{
    MarkdownInline n = node(Kind::footnote);
    n.number = number;
    return n;
}

MarkdownInline MarkdownInline::makeLineBreak()
{
    return node(Kind::lineBreak);
}
MarkdownInline MarkdownInline::makeSoftBreak()
{
    return node(Kind::softBreak);
}

// For example, text "a", a soft break, strong around code "b" and a footnote give "a b".
QString MarkdownInline::plainText(const MarkdownInlines &inlines)
{
    QString out;
    appendPlainText(out, inlines);
    return out;
}

} // namespace tovi
