/*
 * Pins how MarkdownMath::unicode writes TeX as plain Unicode text, with a table of exact results
 * for small formulas and two huge nested ones that only have to end with some text.
 */
#include "Convert/Markdown/MarkdownMath.h"

#include <gtest/gtest.h>

using namespace tovi;

namespace {

struct Case
{
    const char16_t *tex;
    const char16_t *unicode;
};

TEST(MarkdownMath, ConvertsTeXToUnicode)
{
    // A script becomes raised or lowered characters when it can, as x^{10} does; else it keeps its
    // mark, with parentheses around anything like a+b. A fraction puts parentheses around a sum
    // for the same reason: (a+b)/2. A command without its arguments, or one that isn't known,
    // leaves its name, and an unclosed group stays as written.
    const Case cases[] = {
        {u"x^2", u"x\u00B2"},
        {u"x^{10}", u"x\u00B9\u2070"},
        {u"x^ 2", u"x\u00B2"},
        {u"e^{-x}", u"e\u207B\u02E3"},
        {u"A^T", u"A\u1D40"},
        {u"x_{ij}", u"x\u1D62\u2C7C"},
        {u"x_{max}", u"x_max"},
        {u"x^{a+b}", u"x^(a+b)"},
        {u"e^{i\\pi}", u"e^i\u03C0"},
        {u"\\sum_{i=1}^{n} i", u"\u2211\u1D62\u208C\u2081\u207F i"},
        {u"\\lim_{x \\to 0}", u"lim_(x \u2192 0)"},
        {u"\\frac{a+b}{2}", u"(a+b)/2"},
        {u"\\frac12", u"1/2"},
        {u"\\tfrac{x}{y}", u"x/y"},
        {u"\\frac{1}", u"frac1"},
        {u"\\sqrt{x+1}", u"\u221A(x+1)"},
        {u"\\sqrt2", u"\u221A2"},
        {u"\\sqrt", u"sqrt"},
        {u"\\alpha \\cdot \\beta", u"\u03B1 \u00B7 \u03B2"},
        {u"\\alphax", u"alphax"},
        {u"\\left( x \\right)", u"( x )"},
        {u"\\displaystyle x", u" x"},
        {u"\\text{if } x > 0", u"if x > 0"},
        {u"\\text{a^2}", u"a^2"},
        {u"\\mathbf{v}", u"v"},
        {u"\\operatorname{sgn}(x)", u"sgn(x)"},
        {u"a\\,b", u"a\u2009b"},
        {u"a\\!b", u"ab"},
        {u"\\{x\\}", u"{x}"},
        {u"{a}{b}", u"ab"},
        {u"f^\\prime", u"f\u2032"},
        {u"x^\\alpha", u"x^\u03B1"},
        {u"x^", u"x"},
        {u"a\\", u"a"},
        {u"x^{}", u"x"},
        {u"x^{2", u"x^{2"},
        {u"a\\quad b", u"a b"},
        {u"a\\qquad b", u"a  b"},
        {u"", u""},
        {u"x^\\", u"x"},
        {u"\\frac{\\alpha}{\\beta^2}", u"\u03B1/\u03B2\u00B2"},
    };
    for (const Case &c : cases) {
        const QString tex = QString::fromUtf16(c.tex);
        EXPECT_EQ(MarkdownMath::unicode(tex), QString::fromUtf16(c.unicode)) << tex.toStdString();
    }
}

TEST(MarkdownMath, DeepGroupsStayBounded)
{
    // The groups nest 20000 deep in the numerator and all close, whereas the 100000 scripts below
    // never do. Plain recursion on either could use up the stack.
    QString tex;
    for (int i = 0; i < 20000; ++i)
        tex += QStringLiteral("\\frac{");
    tex += QStringLiteral("x");
    for (int i = 0; i < 20000; ++i)
        tex += QStringLiteral("}{2}");
    const QString out = MarkdownMath::unicode(tex);
    EXPECT_FALSE(out.isEmpty());

    QString scripts;
    for (int i = 0; i < 100000; ++i)
        scripts += QStringLiteral("x^{");
    EXPECT_FALSE(MarkdownMath::unicode(scripts).isEmpty());
}

} // namespace
