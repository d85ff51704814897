// The Metadata and Remove Background windows headless: their widgets in each
// state, and renders of one picture, several with the filmstrip, and a
// failure, in both appearances at 1x and 2x.

#include "ToolRenders.h"
#include "ToolTestSupport.h"

#include "Image/BackgroundRemover.h"
#include "Platform/fake/FakePlatform.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Image/ImageToolViews.h"
#include "ToolWindows/Image/MetadataEditor.h"
#include "ToolWindows/Image/MetadataEditorModel.h"
#include "ToolWindows/Image/RemoveBackgroundEditor.h"
#include "ToolWindows/Image/RemoveBackgroundEditorModel.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviForm.h"

#include "support/ImageFixtures.h"
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QLabel>
#include <QPainter>

using namespace tovi;
using namespace tovi::test;

namespace {

// A portrait: a figure before a wall with a window's light.
QImage portrait(int w, int h, int variant)
{
    // The variant turns the hues so that pictures in one strip can be told apart. The modulo keeps
    // each hue below 360, as fromHsv requires: variant 0 gives wall hues 200 and 220, variant 4
    // gives 360 % 360 = 0 and 380 % 360 = 20.
    QImage image(w, h, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient wall(0, 0, w, h);
    wall.setColorAt(0, QColor::fromHsv((200 + variant * 40) % 360, 40, 225));
    wall.setColorAt(1, QColor::fromHsv((220 + variant * 40) % 360, 60, 160));
    p.fillRect(image.rect(), wall);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((10 + variant * 70) % 360, 170, 180));
    // The body starts at 0.32 of the height and is 0.75 tall, so it runs to 1.07 and is cut by the
    // bottom edge. The head spans 0.1 to 0.36 and overlaps it, which makes the figure one
    // connected shape.
    p.drawEllipse(QRectF(w * 0.3, h * 0.32, w * 0.4, h * 0.75));
    p.setBrush(QColor(232, 192, 160));
    p.drawEllipse(QRectF(w * 0.4, h * 0.1, w * 0.2, h * 0.26));
    return image;
}

QString savedPicture(const TempDir &dir, const QString &name, const QImage &image)
{
    // Returns the path that callers hand on to EditableImage::load or to exiftool. A picture saved
    // through here alone is the one the metadata test expects to have nothing to remove.
    return EditableImage::write(ImagePixels::fromQImage(image), dir.file(name), ImageType::jpeg, 0.9, std::nullopt);
}

QString phonePhoto(const TempDir &dir, const QString &name, int variant, bool located)
{
    const QString path = savedPicture(dir, name, portrait(640, 480, variant));
    // The tags go onto a finished JPEG, so the picture must be written first. A # after a tag name
    // makes exiftool take the value as the raw number instead of its readable form.
    QStringList tags{u"-Make=Apple"_qs,
                     u"-Model=iPhone 15 Pro"_qs,
                     u"-LensModel=iPhone 15 Pro back camera 6.86mm f/1.78"_qs,
                     u"-ExposureTime=0.008"_qs,
                     u"-FNumber=1.78"_qs,
                     u"-ISO=80"_qs,
                     u"-FocalLength=6.86"_qs,
                     u"-FocalLengthIn35mmFormat=24"_qs,
                     u"-EXIF:Flash#=16"_qs,
                     u"-DateTimeOriginal=2024:03:05 14:31:00"_qs,
                     u"-Orientation#=1"_qs,
                     u"-Software=17.3.1"_qs};
    // EXIF keeps latitude and longitude as unsigned values, so the hemisphere letters are written
    // beside them. Only photos made with this flag count as having location data in the window's
    // summary.
    if (located)
        tags << u"-GPSLatitude=48.85837"_qs << u"-GPSLatitudeRef=N"_qs << u"-GPSLongitude=2.294481"_qs
             << u"-GPSLongitudeRef=E"_qs << u"-GPSAltitude=35.5"_qs;
    exiftool(tags + QStringList{path});
    return path;
}

class Windows : public ToolWindowsFixture
{
public:
    EditorWindowController *open(QSize size, const EditorWindowController::Content &content)
    {
        // The content callback has run by the time this returns, since the tests use the editor
        // pointer it sets straight away. The wait lets presence come within a thousandth of 1, so
        // that renders are taken of a window that has fully appeared.
        EditorWindowController *window = EditorWindowController::present(size, {600, 500}, content);
        EXPECT_TRUE(waitFor([&] { return std::abs(window->presence() - 1) < 1e-3; }, 3000));
        return window;
    }
};

} // namespace

TEST(ImageToolWindows, MetadataWindowInEveryState)
{
    Windows windows;
    TempDir dir;
    const QList<EditableImage> one{EditableImage::load(phonePhoto(dir, u"IMG_4127.jpg"_qs, 0, true))};
    QList<EditableImage> several;
    // Files 0 to 3 are phone photos named IMG_4130 to IMG_4133, and file 4 is saved without tags.
    // Of the phone photos, those with an even index, 0 and 2, get a position, which gives the
    // expected 2 of 5 images with location data.
    for (int i = 0; i < 5; ++i)
        several << EditableImage::load(i == 4
                                           ? savedPicture(dir, u"scan-from-the-printer.jpg"_qs, portrait(400, 300, i))
                                           : phonePhoto(dir, u"IMG_41%1.jpg"_qs.arg(30 + i), i, i % 2 == 0));
    const QList<EditableImage> none{EditableImage::load(savedPicture(dir, u"export.jpg"_qs, portrait(400, 300, 3)))};
    struct Case
    {
        const char *name;
        // A pointer and not a copy: the checks below tell the cases apart by comparing it with the
        // addresses of the lists above.
        const QList<EditableImage> *images;
    };
    const Case cases[] = {{"metadata-one", &one}, {"metadata-several", &several}, {"metadata-none", &none}};
    for (const RenderAppearance &a : renderAppearances) {
        // The appearance is set before the windows of this pass are built, so each is built and
        // rendered in it.
        applyRenderAppearance(a.dark);
        for (const Case &c : cases) {
            MetadataEditor *editor = nullptr;
            EditorWindowController *window = windows.open({460, 620}, [&](const EditorActions &actions) {
                // Each pass gets a new model and editor, so the Copied label left by one window
                // cannot show up in the next one's render.
                editor = new MetadataEditor(new MetadataEditorModel(*c.images), actions);
                return editor;
            });
            ASSERT_TRUE(waitFor([&] { return editor->model()->isReady(); }));
            // Being ready is a state of the model. Pending events are handled here so that the
            // widgets have caught up before their texts are read.
            QApplication::processEvents();
            const bool isOne = c.images == &one;
            EXPECT_EQ(editor->chrome()->primaryButton()->text(), u"Remove Metadata"_qs);
            EXPECT_EQ(editor->chrome()->isPrimaryEnabled(), c.images != &none);
            if (c.images == &several) {
                EXPECT_EQ(editor->countLabel()->text(), u"5 images · 2 have location data"_qs);
            }
            if (c.images == &none) {
                EXPECT_EQ(editor->explanationLabel()->text(),
                          u"No camera, date, location or other details to remove."_qs);
            }
            saveWindowRenders(window, QString::fromLatin1(c.name), a.name);
            // The click comes after the renders are saved, because it changes the button's text
            // and the pictures should show the window untouched.
            if (isOne) {
                editor->copyButton()->click();
                EXPECT_EQ(editor->copyButton()->text(), u"Copied"_qs);
            }
            windows.close(window);
        }
    }
}

TEST(ImageToolWindows, RemoveBackgroundWindowInEveryState)
{
    // Without the model no cut-out can be made, so the test stops here with the reason before it
    // opens a window.
    ASSERT_FALSE(BackgroundRemover::modelPath().isEmpty()) << test::segmentationModelMissing;
    Windows windows;
    TempDir dir;
    const QList<EditableImage> one{EditableImage::load(savedPicture(dir, u"Portrait.jpg"_qs, portrait(900, 700, 0)))};
    QList<EditableImage> several;
    for (int i = 0; i < 4; ++i)
        several << EditableImage::load(savedPicture(dir, u"Studio %1.jpg"_qs.arg(i + 1), portrait(600, 450, i + 1)));
    // A single flat colour has no figure to separate from its background, which is how the failure
    // state is reached without a broken file.
    QImage plain(600, 450, QImage::Format_RGB888);
    plain.fill(QColor(150, 156, 164));
    const QList<EditableImage> failure{EditableImage::load(savedPicture(dir, u"Wall.jpg"_qs, plain))};
    struct Case
    {
        const char *name;
        const QList<EditableImage> *images;
        QSize size;
    };
    // The case with several pictures is 104 taller than the others; it is the one where a
    // filmstrip is expected.
    const Case cases[] = {{"remove-background-one", &one, {520, 560}},
                          {"remove-background-several", &several, {520, 664}},
                          {"remove-background-failure", &failure, {520, 560}}};
    for (const RenderAppearance &a : renderAppearances) {
        applyRenderAppearance(a.dark);
        for (const Case &c : cases) {
            RemoveBackgroundEditor *editor = nullptr;
            EditorWindowController *window = windows.open(c.size, [&](const EditorActions &actions) {
                editor = new RemoveBackgroundEditor(new RemoveBackgroundEditorModel(*c.images), actions);
                return editor;
            });
            EXPECT_EQ(editor->preview()->state(), u"progress"_qs);
            EXPECT_FALSE(editor->segments()->isEnabled());
            EXPECT_EQ(editor->filmstrip() != nullptr, c.images->size() > 1);
            // Waits for progress to end in either way, not for the expected state, so a wrong
            // ending fails at the checks below and not after the full three minutes.
            ASSERT_TRUE(waitFor([&] { return editor->preview()->state() != u"progress"; }, 180000));
            QApplication::processEvents();
            if (c.images == &failure) {
                EXPECT_EQ(editor->preview()->state(), u"failure"_qs);
                EXPECT_FALSE(editor->chrome()->isPrimaryEnabled());
                EXPECT_EQ(editor->chrome()->primaryButton()->text(), u"Save"_qs);
            } else {
                EXPECT_EQ(editor->preview()->state(), u"result"_qs);
                EXPECT_TRUE(editor->segments()->isEnabled());
                EXPECT_EQ(editor->caption()->text(), u"Saved as a PNG with a transparent background."_qs);
                EXPECT_TRUE(editor->chrome()->isPrimaryEnabled());
                // The checkerboard covers the picture alone, and a hairline frames it.
                CutOutPreview *preview = editor->preview();
                // The aligned rectangle is the smallest whole-number one that encloses the
                // fractional area, so a point one step outside it is also outside the picture.
                const QRect area = preview->pictureArea().toAlignedRect();
                const QImage shot = preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
                const qreal ratio = shot.devicePixelRatio();
                // Points are given in widget coordinates, while the grab holds device pixels: at a
                // ratio of 2, the point (10, 5) reads pixel (20, 10).
                const auto at = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * ratio); };
                // Finds which sides have the empty band around the fitted picture. With a left
                // edge at 60, a bottom at 389 and a height of 400, the gaps are 60 and 11, so the
                // samples are taken on the left; otherwise they are taken above.
                const bool wide = area.left() > preview->height() - area.bottom();
                const QPoint margin = wide ? QPoint(area.left() / 2, preview->height() / 2)
                                           : QPoint(preview->width() / 2, area.top() / 2);
                // The second sample moves along the band, not across it, so both points stay
                // beside the picture and must share one colour.
                const QPoint step = wide ? QPoint(0, 10) : QPoint(10, 0);
                EXPECT_EQ(at(margin.x(), margin.y()), at(margin.x() + step.x(), margin.y() + step.y()))
                    << "no checkerboard beside the picture";
                // The cut-out's corner is clear: the squares alternate there.
                EXPECT_NE(at(area.left() + 4, area.top() + 4), at(area.left() + 14, area.top() + 4));
                // The point lies one step outside the picture, halfway along its side, where the
                // hairline is expected.
                const QPoint edge =
                    wide ? QPoint(area.left() - 1, area.center().y()) : QPoint(area.center().x(), area.top() - 1);
                EXPECT_GE(ToviContrast::ratio(at(edge.x(), edge.y()), at(margin.x(), margin.y())), 1.2)
                    << "the picture's edge shows";
            }
            if (c.images == &several) {
                EXPECT_EQ(editor->chrome()->primaryButton()->text(), u"Save 4 Images"_qs);
            }
            saveWindowRenders(window, QString::fromLatin1(c.name), a.name);
            windows.close(window);
        }
    }
}
