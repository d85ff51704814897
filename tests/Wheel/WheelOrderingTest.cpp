/*
 * Checks how wheel items compare and hash, and in which order formats and tools are laid out on
 * the wheel. The sorting helper is tested alone first, then the rule that decides whether to sort
 * at all: seven entries fit on one page and keep the order they came in, while eight or more can
 * be sorted by preference. The last test runs the whole path from files on disk to the finished
 * list, using small fixture files in a temporary directory.
 */
#include "Wheel/WheelOrdering.h"
#include "Wheel/WheelItem.h"
#include "support/BinaryFixtures.h"
#include "support/Listing.h"
#include "support/TempDir.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

using F = OutputFormat;
using T = FileTool;

} // namespace

TEST(WheelItem, CommandsAndIdentity)
{
    EXPECT_EQ(WheelCommand::convert(F::png), WheelCommand::convert(F::png));
    EXPECT_NE(WheelCommand::convert(F::png), WheelCommand::convert(F::jpg));
    EXPECT_NE(WheelCommand::convert(F::png), WheelCommand::tool(T::compress));
    EXPECT_EQ(WheelCommand::tool(T::crop).fileTool(), T::crop);
    EXPECT_EQ(WheelCommand::tool(T::crop).format(), std::nullopt);

    const WheelItem a{WheelCommand::convert(F::png), "PNG", std::nullopt};
    const WheelItem b{WheelCommand::convert(F::png), "Png", std::nullopt};
    // Equality covers the title but id() ignores it, so an item that is merely relabelled keeps
    // its id.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    const WheelItem noSymbol{WheelCommand::tool(T::crop), "Crop", std::nullopt};
    const WheelItem emptySymbol{WheelCommand::tool(T::crop), "Crop", QString()};
    // The optional is engaged in the second item, so a null QString as symbol differs from no
    // symbol.
    EXPECT_NE(noSymbol, emptySymbol);

    const QSet<WheelCommand> commands = {WheelCommand::convert(F::png), WheelCommand::convert(F::png),
                                         WheelCommand::tool(T::compress)};
    EXPECT_EQ(commands.size(), 2);
    const QSet<WheelItem> items = {a, a, b, noSymbol, emptySymbol};
    // Five entries with a given twice leave four, so hash and equality must agree on title and
    // symbol too.
    EXPECT_EQ(items.size(), 4);

    const QList<WheelItem> mixed = {a, noSymbol, WheelItem{WheelCommand::convert(F::zip), "ZIP", std::nullopt}};
    EXPECT_EQ(ConversionCatalog::formats(mixed), (QList<OutputFormat>{F::png, F::zip}));
    EXPECT_EQ(WheelKinds::title(WheelKind::convert), "Convert wheel");
    EXPECT_EQ(WheelKinds::title(WheelKind::tools), "Tools wheel");
    EXPECT_EQ(WheelKinds::all()[0], WheelKind::convert);
}

TEST(WheelOrdering, StableByPreference)
{
    const QList<QString> values = {"b", "x", "a", "y"};
    // Listed values come first in preference order, the repeated "a" in the preference adds
    // nothing, and the unlisted x and y keep their relative order at the end.
    EXPECT_EQ(WheelOrdering::ordered(values, QList<QString>{"a", "b", "a"}), (QList<QString>{"a", "b", "x", "y"}));
    EXPECT_EQ(WheelOrdering::ordered(QList<QString>{"b", "a", "b"}, QList<QString>{"b", "a"}),
              (QList<QString>{"b", "b", "a"}));
    EXPECT_EQ(WheelOrdering::ordered(QList<QString>{}, QList<QString>{"a"}), QList<QString>{});
}

TEST(WheelOrdering, Formats)
{
    TempDir dir;
    const QString image = dir.write("a.png", "x");
    const QString image2 = dir.write("b.heic", "x");
    const QString pdf = dir.write("c.pdf", "x");
    const QString doc = dir.write("d.docx", "x");

    const QList<OutputFormat> seven = {F::zip, F::bmp, F::gif, F::jpg, F::tiff, F::heic, F::png};
    EXPECT_EQ(WheelOrdering::formats(seven, {image}), seven);

    // One more than a page holds, so preference takes over. The fixture files contain just "x", so
    // their names suffice to make them count as images here.
    const QList<OutputFormat> eight = {F::zip, F::bmp, F::gif, F::png, F::jpg, F::tiff, F::heic, F::pdf};
    EXPECT_EQ(joined(WheelOrdering::formats(eight, {image})), "png jpg heic pdf tiff bmp zip gif");
    EXPECT_EQ(joined(WheelOrdering::formats(eight, {image, image2})), "png jpg heic pdf tiff bmp zip gif");

    const QList<OutputFormat> ten = {F::zip, F::bmp, F::gif, F::png, F::jpg, F::tiff, F::heic, F::pdf, F::docx, F::md};
    // Length alone is not enough: a PDF beside the image, a document or an empty selection leaves
    // the ten formats as given.
    EXPECT_EQ(WheelOrdering::formats(ten, {image, pdf}), ten);
    EXPECT_EQ(WheelOrdering::formats(ten, {doc}), ten);
    EXPECT_EQ(WheelOrdering::formats(ten, {}), ten);
}

TEST(WheelOrdering, Tools)
{
    const QList<FileTool> seven = {T::mute, T::trim, T::ocr, T::crop, T::resize, T::metadata, T::compress};
    EXPECT_EQ(WheelOrdering::tools(seven), seven);
    // Tools are sorted on count alone; no files are passed in.
    const QList<FileTool> eight = {T::compress,         T::metadata, T::crop,       T::resize,
                                   T::removeBackground, T::ocr,      T::combinePDF, T::organizePages};
    EXPECT_EQ(joined(WheelOrdering::tools(eight)),
              "compress crop resize removeBackground metadata ocr combinePDF organizePages");
}

TEST(WheelOrdering, HeadlessListings)
{
    TempDir dir;
    const QString png = dir.write("a.png", QByteArray("\x89PNG\r\n\x1A\n", 8));
    const QString jpg = dir.write("b.jpg", "\xFF\xD8\xFF");
    const QString mov = dir.write("c.mov", movieFile({"vide"}));
    // Nine image formats plus zip: paged, so reordered by preference.
    EXPECT_EQ(joined(WheelOrdering::convertWheelFormats({dir.write("c.gif", "GIF89a")})),
              "png jpg heic webp pdf avif tiff bmp docx zip");
    // Formats the selection already has are left out, and the eight that remain still need a
    // second page.
    EXPECT_EQ(joined(WheelOrdering::convertWheelFormats({png, jpg})), "heic webp pdf avif tiff bmp docx zip");
    EXPECT_EQ(joined(WheelOrdering::convertWheelFormats({mov})), "mp4 gif zip");
    EXPECT_EQ(joined(WheelOrdering::convertWheelFormats({})), "");
    EXPECT_EQ(joined(WheelOrdering::toolsWheelTools({png, jpg})),
              "compress crop resize removeBackground metadata ocr combinePDF");
    EXPECT_EQ(joined(WheelOrdering::toolsWheelTools({mov})), "trim compressVideo mute");
    EXPECT_EQ(joined(WheelOrdering::toolsWheelTools({})), "");
}
