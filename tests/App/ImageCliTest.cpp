// The built toviconvert on pictures made by vips and exiftool: every image
// target from a turned camera photo, transparency flattened where the target
// has none, and a picture that claims too many pixels.

#include "support/ImageFixtures.h"
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

struct Outcome
{
    // Stays -1 for a run that crashed or was killed, which no real exit code of 0 or above can
    // equal.
    int status = -1;
    QString out;
    QString err;
};

// `wrapper` runs the program: its arguments, then the program's path and arguments.
Outcome run(const TempDir &dir, const QStringList &arguments, const QStringList &wrapper = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // Settings live in a subfolder of the test's own directory, apart from the user's. The
    // listings below ask for files only, so this folder does not disturb them.
    env.insert("XDG_CONFIG_HOME", dir.file(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    // With a wrapper its first entry is the program started. The path of toviconvert and its
    // arguments follow the wrapper's own arguments, which is the order that `sh -c` needs to see
    // them as $0 and $@.
    if (wrapper.isEmpty())
        process.start(QStringLiteral(TOVICONVERT_BINARY), arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral(TOVICONVERT_BINARY)} + arguments);
    process.closeWriteChannel();
    // After two minutes the run is killed and waited for, and so counts as a crash with status -1.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Takes what follows the ten characters of “Page size:” and squeezes the padding, giving for
// instance “14.4 x 21.6 pts”. The result is empty when pdfinfo prints no such line.
QString pdfPageSize(const QString &path)
{
    for (const QString &line : toolLines(QStringLiteral("/usr/bin/pdfinfo"), {path})) {
        if (line.startsWith(QStringLiteral("Page size:")))
            return line.mid(10).simplified();
    }
    return {};
}

// QDir::Hidden adds hidden files to the ordinary ones instead of selecting them, so the names are
// filtered again for a leading dot.
QStringList hiddenFiles(const TempDir &dir)
{
    return QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression(QStringLiteral("^\\.")));
}

} // namespace

TEST(ImageCli, EveryTargetFromATurnedCameraPhoto)
{
    TempDir dir;
    // Stored 90 × 60 with orientation 6: upright it is 60 wide and 90 high.
    const QString photo = halves(dir, QStringLiteral("photo.jpg"), 90, 60);
    // The # makes exiftool write the bare number 6 instead of looking up a description. The
    // resolution is set because the page size of the PDF is computed from it further down.
    exiftool({QStringLiteral("-Orientation#=6"), QStringLiteral("-Make=Canon"), QStringLiteral("-GPSLatitude=48.85"),
              QStringLiteral("-GPSLatitudeRef=N"), QStringLiteral("-XResolution=300"),
              QStringLiteral("-YResolution=300"), QStringLiteral("-ResolutionUnit=inches"), photo});

    struct Case
    {
        QString format;
        QString written;  // file name printed
        QString loader;   // what vips reads the result with; empty: checked below
        // False means only that the tags are not looked at, not that they must be absent.
        bool carriesExif; // camera tags kept (metadata is kept by default)
    };
    // All results land beside the source, each under its own name. The JPEG becomes “photo 2.jpg”
    // because photo.jpg is the source itself, which must not be overwritten.
    const Case cases[] = {
        {QStringLiteral("png"), QStringLiteral("photo.png"), QStringLiteral("pngload"), true},
        {QStringLiteral("jpg"), QStringLiteral("photo 2.jpg"), QStringLiteral("jpegload"), true},
        {QStringLiteral("webp"), QStringLiteral("photo.webp"), QStringLiteral("webpload"), false},
        {QStringLiteral("heic"), QStringLiteral("photo.heic"), QStringLiteral("heifload"), true},
        {QStringLiteral("tiff"), QStringLiteral("photo.tiff"), QStringLiteral("tiffload"), true},
        {QStringLiteral("avif"), QStringLiteral("photo.avif"), QStringLiteral("heifload"), true},
        {QStringLiteral("bmp"), QStringLiteral("photo.bmp"), {}, false},
        {QStringLiteral("gif"), QStringLiteral("photo.gif"), QStringLiteral("gifload"), false},
        {QStringLiteral("pdf"), QStringLiteral("photo.pdf"), {}, false},
        {QStringLiteral("docx"), QStringLiteral("photo.docx"), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        const Outcome outcome = run(dir, {QStringLiteral("convert"), QStringLiteral("--to"), c.format, photo});
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        const QString written = dir.file(c.written);
        // Standard output holds the full path of the result and a line break, nothing else.
        EXPECT_EQ(outcome.out, written + u'\n');
        EXPECT_TRUE(outcome.err.isEmpty()) << outcome.err.toStdString();
        if (!c.loader.isEmpty()) {
            // The loader is chosen by vips from the content, so a file with the right extension
            // but another format inside is caught here. HEIC and AVIF share one loader and are
            // told apart after the loop.
            EXPECT_EQ(vipsField(written, QStringLiteral("vips-loader")), c.loader);
            EXPECT_EQ(vipsField(written, QStringLiteral("width")), QStringLiteral("60"));
            EXPECT_EQ(vipsField(written, QStringLiteral("height")), QStringLiteral("90"));
            // Upright pixels: the white half is now on top.
            EXPECT_EQ(pixelAt(written, 30, 10).section(u' ', 0, 0).toInt() > 200, true);
            // Row 10 lies in the upper half of the 90 rows and row 80 in the lower one. Only the
            // first band is compared, and with a margin, since lossy formats do not give back
            // exact values.
            EXPECT_EQ(pixelAt(written, 30, 80).section(u' ', 0, 0).toInt() < 50, true);
        }
        const QString orientation = exifValue(written, QStringLiteral("Orientation"));
        // The pixels are already turned, so a tag that still said 6 would make viewers turn the
        // picture a second time.
        EXPECT_TRUE(orientation.isEmpty() || orientation == u"1") << orientation.toStdString();
        if (c.carriesExif) {
            EXPECT_EQ(exifValue(written, QStringLiteral("Make")), QStringLiteral("Canon"));
            // The value is cut to five characters, as digits may follow 48.85 after the coordinate
            // is stored and read again.
            EXPECT_EQ(exifValue(written, QStringLiteral("GPSLatitude")).left(5), QStringLiteral("48.85"));
        }
    }
    // The HEIF loader reads both HEIC and AVIF, so the compression is what proves that this one is
    // AVIF.
    EXPECT_EQ(vipsField(dir.file(QStringLiteral("photo.avif")), QStringLiteral("heif-compression")),
              QStringLiteral("av1"));
    EXPECT_TRUE(toolLines(QStringLiteral("/usr/bin/webpinfo"), {dir.file(QStringLiteral("photo.webp"))})
                    .join(u'\n')
                    .contains(QStringLiteral("Format: Lossy")));
    EXPECT_EQ(QImage(dir.file(QStringLiteral("photo.bmp"))).size(), QSize(60, 90));
    // 60 × 90 pixels at 300 dpi: 14.4 × 21.6 points.
    EXPECT_EQ(pdfPageSize(dir.file(QStringLiteral("photo.pdf"))), QStringLiteral("14.4 x 21.6 pts"));
    // A DOCX is a ZIP archive, so listing its entries shows that the picture and the document text
    // are in it. The picture is embedded as PNG although the source is a JPEG.
    const QString listing =
        toolLines(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-l"), dir.file(QStringLiteral("photo.docx"))})
            .join(u'\n');
    EXPECT_TRUE(listing.contains(QStringLiteral("word/media/image1.png")));
    EXPECT_TRUE(listing.contains(QStringLiteral("word/document.xml")));
    EXPECT_TRUE(hiddenFiles(dir).isEmpty()) << hiddenFiles(dir).join(u' ').toStdString();
}

TEST(ImageCli, TransparencyIsFlattenedOnWhiteOnlyWhereTheTargetHasNoAlpha)
{
    TempDir dir;
    // Opaque black, then a clear left half.
    const QString base = dir.file(QStringLiteral("black.v"));
    // The drawing commands change the .v file in place, so their order matters. All four bands
    // start at 0, the first rectangle makes the full 40 × 20 area opaque black, and the second
    // clears the 20 columns on the left again.
    vips({QStringLiteral("black"), base, QStringLiteral("40"), QStringLiteral("20"), QStringLiteral("--bands"),
          QStringLiteral("4")});
    vips({QStringLiteral("draw_rect"), base, QStringLiteral("0 0 0 255"), QStringLiteral("0"), QStringLiteral("0"),
          QStringLiteral("40"), QStringLiteral("20"), QStringLiteral("--fill")});
    vips({QStringLiteral("draw_rect"), base, QStringLiteral("0 0 0 0"), QStringLiteral("0"), QStringLiteral("0"),
          QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("--fill")});
    const QString png = dir.file(QStringLiteral("clear.png"));
    // Marking the bands as sRGB makes the fourth one count as alpha in the PNG.
    vips({QStringLiteral("copy"), base, png, QStringLiteral("--interpretation"), QStringLiteral("srgb")});

    struct Case
    {
        QString format;
        QString clearPixel; // the clear half as vips reads the result
    };
    // The clear half is black beneath its transparency. Flattening on white gives 255 255 255,
    // while merely dropping the alpha band would give 0 0 0. TIFF and WebP keep all four bands, so
    // their pixel stays 0 0 0 0.
    const Case cases[] = {
        {QStringLiteral("jpg"), QStringLiteral("255 255 255")},
        {QStringLiteral("bmp"), QStringLiteral("255 255 255")},
        {QStringLiteral("tiff"), QStringLiteral("0 0 0 0")},
        {QStringLiteral("webp"), QStringLiteral("0 0 0 0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        const Outcome outcome = run(dir, {QStringLiteral("convert"), QStringLiteral("--to"), c.format, png});
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        // The path is taken from the program's own output, without its line break.
        const QString written = outcome.out.trimmed();
        if (c.format == u"bmp") {
            // vips would read a BMP only through its untrusted loader: Qt reads it.
            const QImage image(written);
            EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));
            // Column 35 is in the opaque half and must stay black, which shows that only the clear
            // part was whitened.
            EXPECT_EQ(image.pixel(35, 5), qRgb(0, 0, 0));
        } else {
            EXPECT_EQ(pixelAt(written, 5, 5), c.clearPixel);
        }
    }
    EXPECT_TRUE(hiddenFiles(dir).isEmpty());
}

TEST(ImageCli, APictureClaimingTooManyPixelsFailsAtOnce)
{
    TempDir dir;
    // The header claims 100,000 × 100,000, which is 10,000 megapixels against the limit of 268.
    const QString huge = dir.write(QStringLiteral("huge.png"), pngClaiming(100000, 100000));
    // One picture target and two document targets, as each of them has to open the picture first.
    for (const QString &format : {QStringLiteral("jpg"), QStringLiteral("pdf"), QStringLiteral("docx")}) {
        SCOPED_TRACE(format.toStdString());
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = run(dir, {QStringLiteral("convert"), QStringLiteral("--to"), format, huge});
        // A killed run would pass this check as well; the sentence expected below tells a refusal
        // from that.
        EXPECT_NE(outcome.status, 0);
        EXPECT_TRUE(outcome.out.isEmpty());
        EXPECT_TRUE(outcome.err.contains(
            QStringLiteral("“huge.png” is too large to open: 100,000 × 100,000 pixels, more than 268 megapixels.")))
            << outcome.err.toStdString();
        // Refused from the header: a decode would take minutes and 30 GB.
        EXPECT_LT(timer.elapsed(), 20000);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("huge.png")});
}

TEST(ImageCli, LibraryWarningsStayOffStderr)
{
    // Where /sys is not mounted (containers), libnuma under x265 warns on
    // every HEIC: an empty /sys in a namespace of the test's own.
    const QStringList withoutSys{QStringLiteral("/usr/bin/unshare"),
                                 QStringLiteral("--user"),
                                 QStringLiteral("--map-root-user"),
                                 QStringLiteral("--mount"),
                                 QStringLiteral("/bin/sh"),
                                 QStringLiteral("-c"),
                                 QStringLiteral("mount -t tmpfs none /sys && exec \"$0\" \"$@\"")};
    // A missing unshare fails the test, whereas a system that forbids namespaces only skips it.
    ASSERT_TRUE(installed({withoutSys.first()}));
    QProcess probe;
    // The same wrapper first runs /bin/true, so that a refusal by the system is not mistaken for a
    // failed conversion.
    probe.start(withoutSys.first(), withoutSys.mid(1) + QStringList{QStringLiteral("/bin/true")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "this machine refuses user and mount namespaces (unshare --user --mount): "
                     << probe.readAllStandardError().trimmed().toStdString();

    TempDir dir;
    const QString photo = halves(dir, QStringLiteral("photo.png"), 64, 48);
    const Outcome outcome =
        run(dir, {QStringLiteral("convert"), QStringLiteral("--to"), QStringLiteral("heic"), photo}, withoutSys);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, dir.file(QStringLiteral("photo.heic")) + u'\n');
    EXPECT_TRUE(outcome.err.isEmpty()) << outcome.err.toStdString();
}
