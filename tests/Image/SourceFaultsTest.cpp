// What the image tools do with a source that is not what it seemed: a damaged
// file that only its decoding shows, and a file saved over the source (a new
// file renamed onto its name) while its window is open.

#include "Convert/Converter.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/Work.h"
#include "Image/BackgroundRemover.h"
#include "Image/EditableImage.h"
#include "Image/ImageCompressor.h"
#include "Image/ImageCropper.h"
#include "Image/ImageResizer.h"
#include "Image/MetadataStripper.h"

#include "ImageToolFixtures.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace tovi;
using namespace tovi::test;

namespace {

using Access = EditableImage::Access;

// One tool's save of one picture, as its window runs it.
struct Tool
{
    const char *name;
    std::function<void(const EditableImage &)> run;
    bool needsModel = false;
};

const Tool tools[] = {
    {"resize",
     [](const EditableImage &image) {
         ResizeRule rule;
         rule.percent = 50;
         ImageResizer::run({image}, rule);
     }},
    {"compress", [](const EditableImage &image) { ImageCompressor::run({image}, CompressOptions{}); }},
    {"crop",
     [](const EditableImage &image) {
         // The middle, top to bottom.
         const double width = image.pixels.width();
         ImageCropper::run({{image, QRectF(width / 4, 0, width / 2, image.pixels.height())}});
     }},
    {"metadata clean", [](const EditableImage &image) { MetadataStripper::run({image}, false); }},
    {"remove background", [](const EditableImage &image) { BackgroundRemover::run({image}); }, true},
};

// A JPEG of w × h stored pixels, white on the left and black on the right
// (`inverted`: the other way round), tagged orientation 6 with a camera:
// upright, white is on top.
QString turnedPhoto(const TempDir &dir, const QString &name, int width, int height, bool inverted = false)
{
    const QString stored = halves(dir, u"stored-"_qs + name, width, height);
    QString path = stored;
    if (inverted) {
        path = dir.file(u"flipped-"_qs + name);
        vips({u"flip"_qs, stored, path, u"horizontal"_qs});
    }
    const QString out = dir.file(name);
    vips({u"copy"_qs, path, out + u"[Q=90]"_qs});
    exiftool({u"-Orientation#=6"_qs, u"-Make=Canon"_qs, u"-Model=EOS R5"_qs, u"-overwrite_original"_qs, out});
    return out;
}

// Whether the picture in the file, upright, is white at its top and black at its bottom.
bool whiteOnTop(const QString &path)
{
    const EditableImage image = EditableImage::load(path);
    const QImage pixels = image.pixels.toQImage();
    if (pixels.isNull())
        return false;
    const int x = pixels.width() / 2;
    return qGray(pixels.pixel(x, 2)) > 200 && qGray(pixels.pixel(x, pixels.height() - 3)) < 50;
}

QStringList outputs(const TempDir &dir, const QString &source)
{
    QStringList out;
    for (const QString &name : dir.entries()) {
        const QString path = dir.file(name);
        if (path != source && !name.startsWith(u"stored-") && !name.startsWith(u"flipped-") && !name.endsWith(u".v")
            && !name.startsWith(u"photo-"))
            out << path;
    }
    return out;
}

} // namespace

// A large camera JPEG turned by its EXIF and cut short: every reader of it
// fails with the source's error, and nothing is written.
TEST(SourceFaults, ADamagedTurnedPictureFailsWhicheverPathReadsIt)
{
    TempDir dir;
    const QString whole = turnedPhoto(dir, u"whole.jpg"_qs, 4000, 3000);
    const QByteArray bytes = readAll(whole);
    const QString cut = dir.write(u"cut.jpg"_qs, bytes.left(bytes.size() * 6 / 10));
    ASSERT_TRUE(QFile::remove(whole));
    const auto others = [&] {
        QStringList names = dir.entries();
        names.removeAll(u"cut.jpg"_qs);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString &n) { return n.startsWith(u"stored-") || n.endsWith(u".v"); }),
                    names.end());
        return names;
    };

    // The window's load (its preview) fails.
    try {
        EditableImage::loadPreviewed(cut, 1100);
        ADD_FAILURE() << "the window's load accepted a damaged picture";
    } catch (const EditableImageError &error) {
        EXPECT_EQ(error.kind(), EditableImageError::Kind::Unreadable);
        EXPECT_EQ(error.path(), cut);
    }

    // Past the load (its pixels are read when saved), each tool fails.
    for (const Tool &tool : tools) {
        SCOPED_TRACE(tool.name);
        if (tool.needsModel && BackgroundRemover::modelPath().isEmpty())
            continue;
        const EditableImage image = EditableImage::load(cut, Access::deferred);
        try {
            tool.run(image);
            ADD_FAILURE() << "saved from a damaged picture";
        } catch (const EditableImageError &error) {
            EXPECT_EQ(error.kind(), EditableImageError::Kind::Unreadable);
            EXPECT_EQ(error.path(), cut);
        } catch (const Error &) {
            // The tool's own failure.
        }
        EXPECT_EQ(others(), QStringList());
    }

    // And the conversion.
    for (OutputFormat target : {OutputFormat::png, OutputFormat::jpg, OutputFormat::heic}) {
        SCOPED_TRACE(Formats::rawValue(target).toStdString());
        ConversionRequest request;
        request.sources = {cut};
        request.target = target;
        EXPECT_THROW(Converter::run(request), Error);
        EXPECT_EQ(others(), QStringList());
    }
}

// Another program saves over the source while its window is open (it writes
// a new file and renames it onto the name): the tool saves the picture the
// window shows, never the other one.
TEST(SourceFaults, ASourceReplacedWhileItsWindowIsOpenIsNotSaved)
{
    for (const Tool &tool : tools) {
        SCOPED_TRACE(tool.name);
        // Removing the background reads only the pixels (and these have no subject).
        if (tool.needsModel)
            continue;
        TempDir dir;
        // Large enough for the turned JPEG's encode straight from the file.
        const QString path = turnedPhoto(dir, u"photo.jpg"_qs, 2400, 1800);
        const EditableImage image = EditableImage::loadPreviewed(path, 400);
        ASSERT_TRUE(whiteOnTop(path));

        // The same size, type and orientation, the other way round.
        const QString other = turnedPhoto(dir, u"saved.jpg"_qs, 2400, 1800, true);
        ASSERT_FALSE(whiteOnTop(other));
        ASSERT_TRUE(QFile::rename(dir.file(u"saved.jpg"_qs), dir.file(u".saving.jpg"_qs)));
        ASSERT_EQ(
            ::rename(QFile::encodeName(dir.file(u".saving.jpg"_qs)).constData(), QFile::encodeName(path).constData()),
            0);

        try {
            tool.run(image);
        } catch (const Error &error) {
            // Refusing is sound too, with nothing written.
            EXPECT_EQ(outputs(dir, path), QStringList()) << error.description().toStdString();
            continue;
        }
        const QStringList saved = outputs(dir, path);
        ASSERT_EQ(saved.size(), 1) << saved.join(u' ').toStdString();
        EXPECT_TRUE(whiteOnTop(saved.first())) << "saved the picture that replaced the source";
    }
}
