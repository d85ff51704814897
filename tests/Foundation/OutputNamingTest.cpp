#include "Foundation/OutputNaming.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

QString repeated(const char *unit, int times)
{
    return QString::fromUtf8(unit).repeated(times);
}

} // namespace

TEST(OutputNaming, VisibleName)
{
    EXPECT_EQ(OutputNaming::visibleName(u".hidden"_qs), u"hidden"_qs);
    EXPECT_EQ(OutputNaming::visibleName(u"...a.b"_qs), u"a.b"_qs);
    EXPECT_EQ(OutputNaming::visibleName(u"Photo."_qs), u"Photo."_qs);
    EXPECT_EQ(OutputNaming::visibleName(u"..."_qs), u"Untitled"_qs);
    EXPECT_EQ(OutputNaming::visibleName(QString()), u"Untitled"_qs);
    EXPECT_EQ(OutputNaming::visibleName(u" .x"_qs), u" .x"_qs);
}

TEST(OutputNaming, Truncated)
{
    struct Case
    {
        QString text;
        int limit;
        QString expected;
    };
    const Case cases[] = {
        {u"fits  "_qs, 10, u"fits  "_qs},               // fits: untouched, not trimmed
        {u"abc def"_qs, 4, u"abc"_qs},                  // cut, then trailing space trimmed
        {u"abcdef"_qs, 0, u"a"_qs},                     // limit below one: one byte
        {u"éa"_qs, 0, u"Untitled"_qs},                  // first character is two bytes
        {u"éé"_qs, 3, u"é"_qs},                         // never half a character
        {u"\t x  "_qs, 3, u"x"_qs},                     // tab and spaces trimmed
        {u"\u00a0\u00a0\u00a0x"_qs, 4, u"Untitled"_qs}, // no-break spaces count as blank
        {u"a\nb c"_qs, 3, u"a\nb"_qs},                  // line feeds are not trimmed
        {u"a\U00041041b"_qs, 3, u"a"_qs},               // unassigned plane: the pair stays whole
    };
    for (const Case &c : cases)
        EXPECT_EQ(OutputNaming::truncated(c.text, c.limit), c.expected) << c.text.toStdString() << " " << c.limit;

    // A family emoji is one character of 25 bytes: kept whole or not at all.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                                             "\xE2\x80\x8D\xF0\x9F\x91\xA6");
    EXPECT_EQ(OutputNaming::truncated(u"ab"_qs + family + u"c"_qs, 26), u"ab"_qs);
    EXPECT_EQ(OutputNaming::truncated(u"ab"_qs + family + u"c"_qs, 27), u"ab"_qs + family);
}

TEST(OutputNaming, SplitSuffix)
{
    using P = std::pair<QString, QString>;
    EXPECT_EQ(OutputNaming::splitSuffix({}, u"Beach"_qs), P(u"Beach"_qs, QString()));
    EXPECT_EQ(OutputNaming::splitSuffix(u"Compressed"_qs, u"Beach"_qs), P(u"Beach"_qs, u" Compressed"_qs));
    EXPECT_EQ(OutputNaming::splitSuffix(u"Compressed"_qs, u"Beach compressed"_qs), P(u"Beach"_qs, u" compressed"_qs));
    EXPECT_EQ(OutputNaming::splitSuffix(u"Compressed"_qs, u"Compressed"_qs), P(u"Compressed"_qs, u" Compressed"_qs));
    // Nothing but blanks before the marker: the marker is added.
    EXPECT_EQ(OutputNaming::splitSuffix(u"Compressed"_qs, u"\t Compressed"_qs),
              P(u"\t Compressed"_qs, u" Compressed"_qs));
}

class OutputNamingFolder : public ::testing::Test
{
protected:
    test::TempDir dir;
    QString touch(const QString &name) { return dir.write(name, "x"); }
    QString dest(const QString &source, const QString &suffix, const QString &extension)
    {
        return QFileInfo(OutputNaming::destination(dir.file(source), suffix, extension)).fileName();
    }
};

TEST_F(OutputNamingFolder, Destinations)
{
    EXPECT_EQ(dest(u"Photo.jpg"_qs, {}, u"png"_qs), u"Photo.png"_qs);
    touch(u"Photo 2.png"_qs);
    EXPECT_EQ(dest(u"Photo.jpg"_qs, {}, u"png"_qs), u"Photo.png"_qs);
    touch(u"Photo.png"_qs);
    EXPECT_EQ(dest(u"Photo.jpg"_qs, {}, u"png"_qs), u"Photo 3.png"_qs);

    EXPECT_EQ(dest(u".hidden.jpg"_qs, {}, u"png"_qs), u"hidden.png"_qs);
    EXPECT_EQ(dest(u"..jpg"_qs, {}, u"png"_qs), u"Untitled.png"_qs);
    EXPECT_EQ(dest(u"Beach.jpg"_qs, u"Compressed"_qs, u"jpg"_qs), u"Beach Compressed.jpg"_qs);
    touch(u"Beach Compressed.jpg"_qs);
    EXPECT_EQ(dest(u"Beach Compressed.jpg"_qs, u"Compressed"_qs, u"jpg"_qs), u"Beach Compressed 2.jpg"_qs);
    EXPECT_EQ(dest(u"Beach compressed.jpg"_qs, u"Compressed"_qs, u"png"_qs), u"Beach compressed.png"_qs);
    EXPECT_EQ(dest(u"Compressed.jpg"_qs, u"Compressed"_qs, u"jpg"_qs), u"Compressed Compressed.jpg"_qs);
    EXPECT_EQ(dest(u"Docs.tar"_qs, {}, u"tar.gz"_qs), u"Docs.tar.gz"_qs);
    // Folder results: no extension, numbering the same.
    QDir(dir.path()).mkdir(u"Archive"_qs);
    EXPECT_EQ(dest(u"Archive.zip"_qs, {}, {}), u"Archive 2"_qs);
    EXPECT_EQ(dest(u"Archive/"_qs, {}, u"zip"_qs), u"Archive.zip"_qs);
    // A dangling symbolic link takes the name too.
    QFile::link(dir.file(u"nowhere"_qs), dir.file(u"Link.png"_qs));
    EXPECT_EQ(dest(u"Link.jpg"_qs, {}, u"png"_qs), u"Link 2.png"_qs);
    // The result is absolute and beside the source.
    EXPECT_EQ(QFileInfo(OutputNaming::destination(dir.file(u"Photo.jpg"_qs), {}, u"webp"_qs)).absolutePath(),
              QFileInfo(dir.path()).absoluteFilePath());
}

TEST_F(OutputNamingFolder, LongNames)
{
    const QString longName = repeated("a", 300);
    const QString cut = dest(longName + u".txt"_qs, {}, u"png"_qs);
    EXPECT_EQ(cut, repeated("a", 222) + u".png"_qs);
    EXPECT_EQ(cut.toUtf8().size(), 226);

    // Spaces at the cut are trimmed.
    const QString spaced = repeated("b", 220) + u"     tail"_qs;
    EXPECT_EQ(dest(spaced + u".txt"_qs, {}, u"png"_qs), repeated("b", 220) + u".png"_qs);

    // 200 letters and five 4-byte emoji with a suffix: three emoji fit.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString withEmoji = repeated("c", 200) + emoji.repeated(5);
    EXPECT_EQ(dest(withEmoji + u".heic"_qs, u"Resized"_qs, u"jpg"_qs),
              repeated("c", 200) + emoji.repeated(3) + u" Resized.jpg"_qs);

    // A taken long name gets its number beyond the limit.
    touch(cut);
    const QString numbered = dest(longName + u".txt"_qs, {}, u"png"_qs);
    EXPECT_EQ(numbered, repeated("a", 222) + u" 2.png"_qs);
}
