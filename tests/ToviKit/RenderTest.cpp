// Renders every visual state of the kit to PNG files under
// $TOVI_BUILD_DIR/renders/ for review, and checks that each render is sane.

#include "Foundation/Defaults.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviAppearanceController.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"
#include "ToviKit/ToviZubo.h"

#include "support/RenderPixels.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace tovi;
using tovi::test::TempDir;
using namespace tovi::test;

namespace {

// The environment variable wins over the directory compiled in, and an empty value counts as
// unset. mkpath accepts a directory that already exists, and one that cannot be created shows up
// later as a failed save.
QString rendersDir()
{
    QString base = qEnvironmentVariable("TOVI_BUILD_DIR");
    if (base.isEmpty())
        base = QStringLiteral(TOVI_KIT_BUILD_DIR);
    const QString dir = base + "/renders";
    QDir().mkpath(dir);
    return dir;
}

// Draws a widget at any pixel ratio, whatever the screen's own is. The image is sized in device
// pixels, so 560 logical pixels become 1120 at 2x.
QImage renderWidget(QWidget &w, qreal dpr)
{
    // Style and layout are settled first, because a widget may be drawn before the event loop has
    // handled its pending layout request.
    w.ensurePolished();
    if (QLayout *l = w.layout())
        l->activate();
    QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    // The ratio has to be set before painting, so that the painter works in logical units and
    // scales them up.
    img.setDevicePixelRatio(dpr);
    // The opaque fill gives each pixel a defined colour, even where the widget paints nothing
    // itself.
    img.fill(w.palette().color(QPalette::Window));
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return img;
}

// A failed ASSERT returns from this helper only, so the calling test goes on with its next render.
// The macro also requires the function to return void.
void save(const QImage &img, const QString &name)
{
    const QString path = rendersDir() + "/" + name + ".png";
    ASSERT_TRUE(img.save(path)) << path.toStdString();
}

// Number of distinct colours: a blank or single-colour render has one.
int distinctColours(const QImage &img)
{
    // Every second pixel in each direction is sampled, a quarter of the image. The result can miss
    // colours, so it suits lower bounds only.
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            seen.insert(img.pixel(x, y));
    return int(seen.size());
}

// The bounds of the pixels of `area` that stand out from `ground`: what was
// drawn there. Empty when nothing was.
QRect inkBounds(const QImage &img, const QRect &area, const QColor &ground)
{
    // The rectangle starts empty and grows by one pixel at a time. The three channel differences
    // are summed and must exceed 24: on a ground of 40, 40, 40 a pixel of 48, 48, 48 gives exactly
    // 24 and does not count, while 49, 48, 48 does.
    QRect ink;
    // Clipping to the image keeps pixel() from being asked for coordinates outside it.
    const QRect inside = area & img.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = QColor::fromRgb(img.pixel(x, y));
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green())
                    + std::abs(c.blue() - ground.blue())
                > 24)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// `child`'s frame in `host`'s pixels at `dpr`.
QRect frameIn(const QWidget *child, const QWidget &host, qreal dpr)
{
    // mapTo walks up the parents, so the child may be nested at any depth but must be a descendant
    // of the host.
    return devicePixels(QRect(child->mapTo(&host, QPoint(0, 0)), child->size()), dpr);
}

// Holds the state that the form's rows are given by reference or pointer, so it has to outlive the
// page built from it. The directory comes before the defaults because their initialiser reads its
// path.
struct FormFixture
{
    TempDir dir;
    Defaults defaults{{}, dir.path()};
    ToviBoolState on{true};
    ToviBoolState off{false};
};

// Returns a page without a parent, which the caller owns. The language is fixed to English so that
// the renders do not vary with the machine's locale.
QWidget *buildForm(FormFixture &f)
{
    auto *page = new ToviSettingsPage;
    auto *general = new ToviSection("Appearance");
    general->addRow(new ToviAppearanceRow(f.defaults, ToviLanguage::en));
    general->addRow(new ToviZuboToggleRow(true, f.defaults, ToviLanguage::en));
    page->addSection(general);

    auto *output = new ToviSection("Output", "Files are saved next to their originals. Nothing is uploaded.");
    output->addRow(new ToviToggleRow("Keep metadata", "", &f.on));
    output->addRow(new ToviToggleRow("Open at login", "Starts in the panel when you log in.", &f.off));
    output->addRow(new ToviRowWithControl(
        "Image quality", "", new ToviPicker({{0, "Automatic"}, {1, "Best"}, {2, "Balanced"}, {3, "Smaller"}}, 2)));
    page->addSection(output);

    auto *buttons = new ToviSection;
    auto *strip = new QWidget;
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->addWidget(new ToviButton("Reset", ToviControlSize::small));
    stripLayout->addWidget(new ToviButton("Check for Updates", ToviControlSize::regular));
    auto *disabled = new ToviButton("Install", ToviControlSize::regular);
    // One disabled button puts that look into the renders. The focus test has to skip it.
    disabled->setEnabled(false);
    stripLayout->addWidget(disabled);
    stripLayout->addStretch();
    buttons->addRow(new ToviRowWithControl("Updates", "From the website, signed.", strip));
    page->addSection(buttons);
    // The width of 560 is what the settings form test expects of its images.
    page->resize(560, 560);
    return page;
}

} // namespace

TEST(Renders, SettingsFormLightAndDark)
{
    for (bool dark : {false, true}) {
        FormFixture f;
        // Declared after the fixture and so destroyed before it, while the switch states its rows
        // point to still exist.
        std::unique_ptr<QWidget> page(buildForm(f));
        page->setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
        // Without this the page would not paint the palette's window colour as its own background.
        page->setAutoFillBackground(true);
        page->show();
        // Showing the page queues layout and polish work, which has to be done before anything is
        // drawn.
        QCoreApplication::processEvents();
        for (qreal dpr : {1.0, 2.0}) {
            const QImage img = renderWidget(*page, dpr);
            EXPECT_EQ(img.width(), int(560 * dpr));
            EXPECT_GT(distinctColours(img), 20);
            save(img, QString("form-%1@%2x").arg(dark ? "dark" : "light").arg(int(dpr)));
        }
    }
}

// The mascot's switch in two languages, one row on (its default) and one off:
// each titled in its own language left of the switch, which sits at the
// row's right, centred, showing its state.
TEST(Renders, ToggleRowLightAndDark)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        TempDir dir;
        Defaults defaults({}, dir.path());
        // The rows are handed to a section on the stack, which is lent to the host further down
        // and has to be taken back at the end.
        ToviSection section;
        auto *english = new ToviZuboToggleRow(true, defaults, ToviLanguage::en);
        auto *portuguese = new ToviZuboToggleRow(false, defaults, ToviLanguage::pt);
        section.addRow(english);
        section.addRow(portuguese);
        // Another key changing leaves both switches as they were.
        defaults.setBoolean("other", true);
        QWidget host;
        auto *l = new QVBoxLayout(&host);
        l->setContentsMargins(16, 16, 16, 16);
        section.setParent(&host);
        l->addWidget(&section);
        const QPalette palette = ToviAppearances::palette(dark, ToviTheme::accent());
        host.setPalette(palette);
        host.setAutoFillBackground(true);
        host.resize(460, host.sizeHint().height());
        host.show();
        QCoreApplication::processEvents();
        // The height is set again once the width of 460 has taken effect, since wrapped text can
        // change it. heightForWidth gives -1 when the layout has no such dependency, and then the
        // size hint is used.
        host.resize(460, host.heightForWidth(460) > 0 ? host.heightForWidth(460) : host.sizeHint().height());
        QCoreApplication::processEvents();
        EXPECT_EQ(english->label()->titleLabel()->text(),
                  ToviKitStrings::text(ToviKitText::showZubo, ToviLanguage::en));
        EXPECT_EQ(portuguese->label()->titleLabel()->text(),
                  ToviKitStrings::text(ToviKitText::showZubo, ToviLanguage::pt));
        EXPECT_TRUE(english->toggle()->isChecked());
        EXPECT_FALSE(portuguese->toggle()->isChecked());
        for (qreal dpr : {1.0, 2.0}) {
            SCOPED_TRACE(dpr);
            const QImage img = renderWidget(host, dpr);
            EXPECT_EQ(img.size(), QSize(460, host.height()) * dpr);
            const QRect card = frameIn(section.card(), host, dpr);
            EXPECT_TRUE(img.rect().contains(card));
            for (ToviZuboToggleRow *row : {english, portuguese}) {
                const bool on = row == english;
                SCOPED_TRACE(on ? "on" : "off");
                const QRect frame = frameIn(row, host, dpr);
                EXPECT_TRUE(card.contains(frame));
                // The row's most frequent colour is taken as its ground, because the card behind
                // it need not have the window colour of the palette.
                const QColor ground = commonest(img, frame);
                // The title, whole and readable, left of the switch.
                ToviLabel *title = row->label()->titleLabel();
                // A label narrower than its size hint has no room for its full text.
                EXPECT_GE(title->width(), title->sizeHint().width()) << "the title is cut";
                const QRect titleFrame = frameIn(title, host, dpr);
                const QRect ink = inkBounds(img, titleFrame, ground);
                EXPECT_GT(ink.width(), 40 * dpr) << "no title drawn";
                EXPECT_GE(strongestContrast(img, titleFrame, ground), ToviContrast::text);
                const QRect toggle = frameIn(row->toggle(), host, dpr);
                EXPECT_TRUE(frame.contains(toggle));
                EXPECT_LT(titleFrame.right(), toggle.left());
                // The gap is measured between right edges, and 24 logical pixels leave room for
                // the row's padding.
                EXPECT_LE(frame.right() - toggle.right(), 24 * dpr) << "the switch sits at the row's right";
                // The tolerance absorbs the rounding of centres when one height is odd and the
                // other even.
                EXPECT_NEAR(toggle.center().y(), frame.center().y(), 1.5 * dpr);
                // The track shows its state beside the knob: the accent when on, the
                // off track when off.
                const QPoint middle = toggle.center();
                // The samples lie on either side of the switch's centre. When it is on, the knob
                // is at the right, so the track is read 11 logical pixels to the left and the knob
                // 8 to the right. At 2x that is 22 and 16 device pixels. When it is off, both are
                // mirrored.
                const int reach = int(11 * dpr);
                const QColor track = QColor::fromRgb(img.pixel(middle + QPoint(on ? -reach : reach, 0)));
                const QColor knob =
                    QColor::fromRgb(img.pixel(middle + QPoint(on ? reach - int(3 * dpr) : -reach + int(3 * dpr), 0)));
                // The off track is blended over the ground before comparing, since a translucent
                // colour reaches the image already mixed with what lies behind it.
                const QColor expected =
                    on ? ToviTheme::controlAccent(palette)
                       : ToviContrast::over(ToviSettingsMetrics::switchOffTrack().resolve(palette), ground);
                EXPECT_TRUE(alike(track, expected))
                    << track.name().toStdString() << " for " << expected.name().toStdString();
                EXPECT_TRUE(alike(knob, Qt::white)) << knob.name().toStdString();
            }
            save(img, QString("togglerow-%1@%2x").arg(dark ? "dark" : "light").arg(int(dpr)));
        }
        // The host is declared after the section, so it is destroyed first and would delete the
        // section as its child, although that lives on the stack. Detaching prevents this. An
        // ASSERT added to this test's body would return before this line, so the checks above use
        // EXPECT.
        section.setParent(nullptr);
    }
}

TEST(Renders, MascotInEveryMood)
{
    const double size = 48;
    // The margin keeps neighbouring figures apart, and the larger one in height also leaves room
    // for the caption under each figure.
    const QSizeF cell = ZuboFigure::paintBounds(size) + QSizeF(8, 24);
    struct Variant
    {
        const char *name;
        bool glow, hat;
        QColor background;
    };
    const Variant variants[] = {{"dark", false, false, QColor(30, 30, 30)},
                                {"light", false, false, QColor(236, 236, 236)},
                                {"glow-hat", true, true, QColor(0, 0, 0)}};
    for (const Variant &v : variants) {
        for (qreal dpr : {1.0, 2.0}) {
            // The grid has 24 cells and each mood takes two, with two more for the blink and the
            // hop. Up to 11 moods fit, and a twelfth would need another row.
            const int columns = 6, rows = 4; // two rows of poses per mood: phase 0 and 1
            QImage img(QSize(int(cell.width() * columns * dpr), int(cell.height() * rows * dpr)),
                       QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            img.fill(v.background);
            QPainter p(&img);
            p.setRenderHint(QPainter::TextAntialiasing);
            int i = 0;
            for (ZuboMood mood : ZuboMoods::all) {
                for (double phase : {0.0, 1.0}) {
                    const int col = i % columns, row = i / columns;
                    ++i;
                    // The centre is 8 above the middle of the cell, because the caption takes a
                    // strip at the bottom that starts 16 above the edge.
                    const QPointF centre((col + 0.5) * cell.width(), row * cell.height() + cell.height() / 2 - 8);
                    ZuboPose pose;
                    pose.phase = phase;
                    ZuboFigure::paint(p, centre, {mood, size, false, v.glow, v.hat}, pose);
                    // The caption contrasts with the background: lightness 236 gives black text,
                    // 30 gives white.
                    p.setPen(v.background.lightness() > 128 ? Qt::black : Qt::white);
                    p.setFont(ToviTheme::systemFont(10));
                    p.drawText(QRectF(col * cell.width(), (row + 1) * cell.height() - 16, cell.width(), 14),
                               Qt::AlignCenter, ZuboMoods::rawValue(mood) + (phase > 0 ? " ·1" : " ·0"));
                }
            }
            // Blink and hop poses.
            const QPointF c((i % columns + 0.5) * cell.width(), (i / columns) * cell.height() + cell.height() / 2 - 8);
            // After the loops i is the first free cell, so this pose follows the last mood.
            ZuboPose blinking;
            blinking.blink = 1;
            ZuboFigure::paint(p, c, {ZuboMood::idle, size, false, v.glow, v.hat}, blinking);
            ++i;
            // This centre lacks the lift of 8 used for the other poses. No caption is drawn in the
            // cell, so the space below is free.
            const QPointF c2((i % columns + 0.5) * cell.width(), (i / columns) * cell.height() + cell.height() / 2);
            ZuboPose hopping;
            hopping.hop = 1;
            ZuboFigure::paint(p, c2, {ZuboMood::done, size, false, v.glow, v.hat}, hopping);
            // Painting has to end before the image is read and saved.
            p.end();
            EXPECT_GT(distinctColours(img), 50);
            save(img, QString("zubo-moods-%1@%2x").arg(v.name).arg(int(dpr)));
        }
    }
}

// The cameo's 18 and the minimums at 4: every mood is drawn at its size, within
// the room the figure claims and apart from its neighbours.
TEST(Renders, MascotSmallSizes)
{
    const QColor ground(40, 40, 40);
    const int moods = int(ZuboMoods::all.size());
    for (qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        // Each mood gets a column 40 wide with two cells of 36 below each other, all in logical
        // pixels.
        QImage img(QSize(int(moods * 40 * dpr), int(2 * 36 * dpr)), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(ground);
        QPainter p(&img);
        struct Drawn
        {
            QPointF centre;
            double size;
        };
        QList<Drawn> drawn;
        int i = 0;
        for (ZuboMood mood : ZuboMoods::all) {
            drawn.append({QPointF(20 + 40 * i, 18), 18});
            // The second row alternates by position: the first mood is drawn at 4, the second at
            // 17, the third at 4 again.
            drawn.append({QPointF(20 + 40 * i, 54), i % 2 ? 17.0 : 4.0});
            ZuboFigure::paint(p, drawn[drawn.size() - 2].centre, {mood, 18}, {});
            ZuboFigure::paint(p, drawn.back().centre, {mood, drawn.back().size}, {});
            ++i;
        }
        p.end();
        // Measuring starts only after all figures are painted. Otherwise a figure drawn later
        // could spill into a cell that had already passed.
        for (const Drawn &d : drawn) {
            SCOPED_TRACE(testing::Message() << "size " << d.size << " at " << d.centre.x() << "," << d.centre.y());
            // The cell is found by going back from the centre: (20, 54) gives a top left corner of
            // (0, 36).
            const QRect cell = devicePixels(QRect((d.centre - QPointF(20, 18)).toPoint(), QSize(40, 36)), dpr);
            const QRect ink = inkBounds(img, cell, ground);
            // The measurements below mean nothing for an empty rectangle, so the test stops here.
            ASSERT_FALSE(ink.isEmpty()) << "nothing drawn";
            EXPECT_GE(strongestContrast(img, cell, ground), ToviContrast::graphics);
            // Apart from the neighbours: nothing reaches the cell's edge.
            EXPECT_TRUE(cell.adjusted(1, 1, -1, -1).contains(ink)) << "reaches the next figure";
            // Drawn at its size: wider than half of it, within its paint bounds
            // about the centre.
            const QSizeF bounds = ZuboFigure::paintBounds(d.size) * dpr;
            // Size 4 at 1x must be at least 2 pixels wide, and size 18 at 2x at least 18. The
            // floor of 1 guards still smaller sizes.
            EXPECT_GE(ink.width(), std::max(1.0, 0.5 * d.size * dpr));
            // The 2 extra pixels allow for one blended pixel on each side.
            EXPECT_LE(ink.width(), bounds.width() + 2);
            EXPECT_LE(ink.height(), bounds.height() + 2);
            // The figure may sit off centre by up to a quarter of its paint width, plus one pixel
            // for rounding.
            EXPECT_NEAR(ink.center().x(), d.centre.x() * dpr, bounds.width() / 4 + 1);
        }
        save(img, QString("zubo-small@%1x").arg(int(dpr)));
    }
}

// A toast's pill: four cameos side by side, each showing its figure in its own
// box, and the text after them, readable, all inside the pill.
TEST(Renders, Cameo)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget pill;
        pill.setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
        pill.setAutoFillBackground(true);
        auto *l = new QHBoxLayout(&pill);
        l->setContentsMargins(10, 6, 10, 6);
        QList<ToviZuboCameo *> cameos;
        for (ZuboMood mood : {ZuboMood::done, ZuboMood::happy, ZuboMood::waving, ZuboMood::waiting}) {
            auto *cameo = new ToviZuboCameo(mood, 18, true, defaults);
            // The box is larger than the figure's 18 points, and its fixed size gives the half-box
            // checks below a known base.
            cameo->setFixedSize(32, 30);
            l->addWidget(cameo);
            cameos << cameo;
        }
        auto *label = new ToviLabel("Saved", ToviSettingsMetrics::textPrimary(), ToviTheme::Font::button());
        l->addWidget(label);
        pill.resize(pill.sizeHint());
        pill.show();
        QCoreApplication::processEvents();
        for (qreal dpr : {1.0, 2.0}) {
            SCOPED_TRACE(dpr);
            const QImage img = renderWidget(pill, dpr);
            // The layout must accept its own size hint. A minimum size larger than the hint would
            // have stretched the pill.
            EXPECT_EQ(pill.size(), pill.sizeHint());
            EXPECT_EQ(img.size(), pill.size() * dpr);
            const QColor ground = pill.palette().color(QPalette::Window);
            // Starting at -1 lets the first cameo begin at pixel 0. Each later one must start
            // beyond the right edge of the one before.
            int previousRight = -1;
            for (ToviZuboCameo *cameo : cameos) {
                EXPECT_TRUE(cameo->isShown());
                const QRect box = frameIn(cameo, pill, dpr);
                EXPECT_TRUE(img.rect().contains(box));
                EXPECT_GT(box.left(), previousRight) << "the cameos overlap";
                previousRight = box.right();
                // The figure fills a good part of its box and stands out of the pill.
                const QRect ink = inkBounds(img, box, ground);
                // For a box 32 wide this asks for 16 pixels at 1x and 32 of 64 at 2x.
                EXPECT_GE(ink.width(), box.width() / 2) << "no figure in the cameo";
                EXPECT_GE(ink.height(), box.height() / 2) << "no figure in the cameo";
                EXPECT_GE(strongestContrast(img, box, ground), ToviContrast::graphics);
            }
            const QRect text = frameIn(label, pill, dpr);
            // After the loop this still holds the last cameo's right edge, so the text must follow
            // all four.
            EXPECT_GT(text.left(), previousRight);
            EXPECT_TRUE(img.rect().contains(text));
            EXPECT_GE(label->width(), label->sizeHint().width()) << "the text is cut";
            EXPECT_GT(inkBounds(img, text, ground).width(), 20 * dpr) << "no text drawn";
            EXPECT_GE(strongestContrast(img, text, ground), ToviContrast::text);
            save(img, QString("cameo-%1@%2x").arg(dark ? "dark" : "light").arg(int(dpr)));
        }
    }
}

// Every symbol of the table, drawn in its 20-point square: each has its
// picture, readable on the ground, inside its square.
TEST(Renders, Icons)
{
    const auto &table = Icons::table();
    const int columns = 10;
    // Rounds up so that a partly filled last row gets its space: 50 symbols need 5 rows, 51 need
    // 6.
    const int rows = int((table.size() + columns - 1) / columns);
    const QColor ground(250, 250, 250), colour(38, 38, 38);
    for (qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        QImage img(QSize(int(columns * 36 * dpr), int(rows * 36 * dpr)), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(ground);
        QPainter p(&img);
        // Cells are 36 wide with the 20-point square centred, 8 + 20 + 8. Symbol 12 falls in
        // column 2 of row 1, so its square starts at (80, 44).
        for (int i = 0; i < table.size(); ++i)
            Icons::paint(p, QRectF((i % columns) * 36 + 8, (i / columns) * 36 + 8, 20, 20), table[i].first, colour);
        p.end();
        EXPECT_EQ(img.size(), QSize(columns * 36, rows * 36) * dpr);
        for (int i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(table[i].first.toStdString());
            const QRect cell = devicePixels(QRect((i % columns) * 36, (i / columns) * 36, 36, 36), dpr);
            const QRect square = devicePixels(QRect((i % columns) * 36 + 8, (i / columns) * 36 + 8, 20, 20), dpr);
            // The whole cell is searched and not just the square. Otherwise ink outside the square
            // would go unseen and the containment check could never fail.
            const QRect ink = inkBounds(img, cell, ground);
            // A symbol fills much of its square, whatever its shape.
            EXPECT_GE(std::max(ink.width(), ink.height()), int(8 * dpr)) << "no picture";
            EXPECT_TRUE(square.contains(ink)) << "drawn outside its square";
            // Its strokes read as a symbol should: 3:1 at least on the ground.
            EXPECT_GE(strongestContrast(img, square, ground), ToviContrast::graphics);
        }
        save(img, QString("icons@%1x").arg(int(dpr)));
    }
}

TEST(Renders, OpenPickerMenuAndFocusRings)
{
    for (bool dark : {false, true}) {
        const QPalette palette = ToviAppearances::palette(dark, ToviTheme::accent());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");

        // The picker's menu as it opens under the pill.
        auto *picker = new ToviPicker({{0, "Automatic"}, {1, "Best"}, {2, "Balanced"}, {3, "Smaller"}}, 2);
        // The holder owns the picker through its layout and deletes it at the end of each pass.
        std::unique_ptr<QWidget> holder(new QWidget);
        holder->setPalette(palette);
        auto *layout = new QVBoxLayout(holder.get());
        layout->addWidget(picker);
        holder->show();
        // The click must return while the menu is still open, since the lines below look for it
        // and grab it.
        picker->click();
        QCoreApplication::processEvents();
        // The menu is looked up as a child of the picker. It is used right away, so a missing one
        // ends the test.
        auto *menu = picker->findChild<QMenu *>();
        ASSERT_NE(menu, nullptr);
        // A menu is a window of its own, and Qt does not pass a parent's palette on to windows by
        // default.
        menu->setPalette(palette);
        const QImage opened = menu->grab().toImage();
        EXPECT_GT(distinctColours(opened), 4);
        save(opened, QStringLiteral("picker-menu-%1@1x").arg(suffix));
        // An open popup would take the keyboard input, so it is closed before the page is
        // activated.
        menu->close();

        // Each control of the form with keyboard focus.
        FormFixture f;
        std::unique_ptr<QWidget> page(buildForm(f));
        page->setPalette(palette);
        page->setAutoFillBackground(true);
        page->show();
        page->activateWindow();
        // Focus set before the window is active arrives with the activation's reason.
        for (int i = 0; i < 50 && !page->isActiveWindow(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Focus rings depend on the window being active, so comparing renders without it would
        // tell nothing. The loop above waits about a second at most.
        ASSERT_TRUE(page->isActiveWindow());
        // Activation focuses the first control quietly; each control then takes
        // focus as Tab gives it.
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        // The baseline must show no ring. If a control were still focused here, its own render
        // below could equal the baseline and fail.
        const QImage unfocused = renderWidget(*page, 1.0);
        int index = 0;
        for (QWidget *control : page->findChildren<ToviControl *>()) {
            // A disabled control takes no focus, so its render would match the baseline. The
            // Install button is such a case.
            if (!control->isEnabled())
                continue;
            // The Tab reason marks this as keyboard focus. Setting it also takes focus from the
            // previous control, so each render shows one focused control.
            control->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            const QImage focused = renderWidget(*page, 1.0);
            // Every control, the first one too, draws its ring.
            EXPECT_NE(focused, unfocused) << suffix.toStdString() << " control " << index;
            save(focused, QStringLiteral("focus-%1-%2@1x").arg(suffix).arg(index++));
        }
        // Guards against a search that finds too few controls, where the loop would pass without
        // having checked much.
        EXPECT_GE(index, 4);
    }
}
