// Symbol-font list bullets in LibreOffice's RTF made into Unicode bullets in
// the text's font.
#include "Convert/RtfBullets.h"

#include <gtest/gtest.h>

using namespace tovi;

namespace {

// Fonts 1 and 2 are the symbol fonts: the first is marked by \fcharset2, the second has character
// set 0 and is known only by its name. Fonts 0 and 3 are text fonts. The nested \falt group in
// font 3 checks that an entry doesn't end at an inner brace.
const QByteArray fonts = R"({\fonttbl{\f0\froman\fcharset0 Times New Roman;}{\f1\froman\fprq2\fcharset2 Symbol;})"
                         R"({\f2\fnil\fcharset0 Wingdings;}{\f3\fswiss\fcharset0 Liberation Sans{\*\falt Arial};}})";

// Input and expected output are both wrapped here, so a change made to the header or the font
// table by mistake fails the comparison too. \deff0 names the font that replaces the symbol fonts.
QByteArray document(const QByteArray &body)
{
    QByteArray out("{\\rtf1\\ansi\\deff0");
    out.append(fonts).append('\n').append(body).append('}');
    return out;
}

} // namespace

TEST(RtfBullets, SymbolFontMarkersBecomeTextBullets)
{
    // in and out are document bodies; what is printed when they don't match.
    struct Case
    {
        const char *what;
        QByteArray in;
        QByteArray out;
    };
    const Case cases[] = {
        {"Symbol's bullet in a list level, in the default font",
         R"({\listlevel\levelnfc23{\leveltext \'01\u61623 ?;}{\levelnumbers;}\f1\fi-360\li720})",
         R"({\listlevel\levelnfc23{\leveltext \'01\u8226 ?;}{\levelnumbers;}\f0\fi-360\li720})"},
        {"the bullet in the symbol range, in a paragraph's marker",
         R"({\listtext\pard\plain \f1 \u61589\'3f\tab}Apples\par)",
         R"({\listtext\pard\plain \f0 \u8226\'3f\tab}Apples\par)"},
        {"Wingdings' small square, associated font the default",
         R"({\listtext\pard\plain \rtlch\af2 \ltrch \u61607\'3f\tab})",
         R"({\listtext\pard\plain \rtlch\af0 \ltrch \u9642\'3f\tab})"},
        {"a negative \\u (signed 16 bits) and the arrowhead", R"({\listtext \u-3880 ?\tab})",
         R"({\listtext \u10146 ?\tab})"},
        {"an unknown symbol code is a bullet", R"({\listtext \u61474 ?\tab})", R"({\listtext \u8226 ?\tab})"},
        {"a check mark", R"({\listtext \u61692 ?\tab})", R"({\listtext \u10003 ?\tab})"},
        // Untouched: symbols in body text, text fonts in list groups, other
        // characters in list groups, escaped braces.
        {"body text keeps its symbols", R"(\f1 \u61623 ?\par)", R"(\f1 \u61623 ?\par)"},
        {"a text font stays", R"({\listtext\pard\plain \f3 \u61623 ?\tab})",
         R"({\listtext\pard\plain \f3 \u8226 ?\tab})"},
        {"a real bullet and numbers stay", R"({\listtext \u8226 ?\tab}{\listtext 1.\tab})",
         R"({\listtext \u8226 ?\tab}{\listtext 1.\tab})"},
        {"the group ends at its own brace", R"({\listtext \{ {\u61623 ?} \}}\u61623 ?)",
         R"({\listtext \{ {\u8226 ?} \}}\u61623 ?)"},
        {"an unbalanced group is left as it is", R"({\listtext \u61623 ?)", R"({\listtext \u8226 ?)"},
        {"a font word followed by a digit keeps its delimiter", R"({\listtext\f1 1\tab})", R"({\listtext\f0 1\tab})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RtfBullets::textBullets(document(c.in)), document(c.out)) << c.what;
    // Nothing to change: the same bytes.
    const QByteArray plain = document(R"(\pard Hello \'e9\\ world\par)");
    EXPECT_EQ(RtfBullets::textBullets(plain), plain);
    EXPECT_EQ(RtfBullets::textBullets(QByteArray()), QByteArray());
    // A backslash with nothing after it: the scan has to stop at the end of the data.
    EXPECT_EQ(RtfBullets::textBullets("\\"), QByteArray("\\"));
    // A font number longer than ten digits is one word: rewritten whole, so that a
    // second pass finds nothing more to change.
    const QByteArray longNumber = R"({\listtext{\fonttbl{\f1 Arial;}{\f77777777777777777771\fcharset2 Symbol;}})"
                                  R"({\f77777777777777777771 \u61623 ?\tab}})";
    const QByteArray once = RtfBullets::textBullets(longNumber);
    // This input bypasses document(), so it has no \deff word, and font 0 is still the
    // replacement. The number is rewritten in the font table as well as in the text, because that
    // table sits inside the list group.
    EXPECT_EQ(once, QByteArray(R"({\listtext{\fonttbl{\f1 Arial;}{\f0\fcharset2 Symbol;}}{\f0 \u8226 ?\tab}})"));
    EXPECT_EQ(RtfBullets::textBullets(once), once);
}

TEST(RtfBullets, CommonSymbolAndWingdingsBullets)
{
    EXPECT_EQ(RtfBullets::textBullet(0xF0B7), U'•');
    EXPECT_EQ(RtfBullets::textBullet(0xF095), U'•');
    EXPECT_EQ(RtfBullets::textBullet(0xF0A7), U'▪');
    EXPECT_EQ(RtfBullets::textBullet(0xF06C), U'●');
    EXPECT_EQ(RtfBullets::textBullet(0xF06E), U'■');
    EXPECT_EQ(RtfBullets::textBullet(0xF076), U'❖');
    EXPECT_EQ(RtfBullets::textBullet(0xF0D8), U'➢');
    EXPECT_EQ(RtfBullets::textBullet(0xF0FC), U'✓');
    EXPECT_EQ(RtfBullets::textBullet(0xF02D), U'–');
}
