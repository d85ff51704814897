// The kit's look of Qt's own widgets: menus open inside the screen, and what they
// and the stock controls draw reads at AA contrast in both appearances, measured
// on the rendered pixels. Renders go to $TOVI_BUILD_DIR/renders/.

#include "ToviKit/ToviAppearance.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviStyle.h"
#include "ToviKit/ToviTheme.h"

#include "support/RenderPixels.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

using namespace tovi;

namespace {

// A failed ASSERT leaves only this helper. The calling test is marked as failed but goes on
// measuring its image.
void save(const QImage &img, const QString &name, qreal dpr)
{
    const QString path = test::renderPath(name, dpr);
    ASSERT_TRUE(img.save(path)) << path.toStdString();
}

using test::alike;
using test::devicePixels;

// The ground is the colour that shows wherever the widget leaves pixels unpainted, such as outside
// its rounded corners. The tests compare against that same colour.
QImage render(QWidget &w, qreal dpr, const QColor &ground)
{
    return test::renderOver(w, dpr, ground);
}
// Takes the most frequent colour of the area as its fill, which holds while the fill covers more
// pixels than the text or marks on it. The area is in the image's device pixels.
QColor background(const QImage &img, const QRect &area)
{
    return test::commonest(img, area);
}
// Gives the highest contrast found in the area, so the paler, antialiased rims of glyphs do not
// lower the result. The area is in device pixels, as above.
double strongest(const QImage &img, const QRect &area, const QColor &against)
{
    return test::strongestContrast(img, area, against);
}

struct Appearance
{
    bool dark;
    const char *name;
};
constexpr Appearance kAppearances[] = {{false, "light"}, {true, "dark"}};

// The edge of a floating surface (a menu, a tooltip) stands out at 3:1, at the
// middle of each side, from whatever it lies over: the window, a settings row on
// it, and white.
void expectEdgeShows(QWidget &surface, qreal dpr, const Appearance &a)
{
    const QColor window = QApplication::palette().color(QPalette::Window);
    // The row colour is blended over the window first, giving the colour a settings row really has
    // there, to serve as a ground like the other two.
    const QColor row = ToviContrast::over(ToviSettingsMetrics::rowColor().resolve(a.dark), window);
    // The surface is rendered anew for each ground, since an edge that lets some of it through
    // changes colour with what lies beneath.
    for (const QColor &beneath : {window, row, QColor(Qt::white)}) {
        const QImage over = render(surface, dpr, beneath);
        // The sides are sampled at their middles because the corners are rounded and show the
        // ground. In an image of 200 by 100 the points are (100, 0), (100, 99), (0, 50) and (199,
        // 50).
        const QPoint middles[] = {{over.width() / 2, 0},
                                  {over.width() / 2, over.height() - 1},
                                  {0, over.height() / 2},
                                  {over.width() - 1, over.height() / 2}};
        for (const QPoint at : middles)
            EXPECT_GE(ToviContrast::ratio(QColor(over.pixel(at)), beneath), ToviContrast::graphics)
                << a.name << " edge " << QColor(over.pixel(at)).name().toStdString() << " at " << at.x() << ","
                << at.y() << " over " << beneath.name().toStdString() << " @" << dpr;
    }
}

// Sets the application's palette for one scope. The destructor puts back the light palette, not
// whichever was set before, so tests that follow a dark pass start out light. Declare it ahead of
// the widgets in a scope: they are then created under the palette and destroyed before it changes.
struct Applied
{
    explicit Applied(bool dark) { QApplication::setPalette(ToviAppearances::palette(dark, ToviTheme::accent())); }
    ~Applied() { QApplication::setPalette(ToviAppearances::palette(false, ToviTheme::accent())); }
};

} // namespace

TEST(KitStyle, MenuPlacementStaysInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    struct Case
    {
        const char *what;
        QRect anchor;
        QSize menu;
        QRect expected;
    };
    // The menu keeps 4 pixels from the control. Below, the first case gives 100 + 28 + 4 = 132;
    // above, the third gives 740 - 4 - 200 = 536. At the right edge x becomes 1280 - 160 = 1120.
    // In the last case 332 + 500 passes 800 and there is no room above either, so the menu is
    // lifted to 800 - 500 = 300 and covers the control.
    const Case cases[] = {
        {"room below: under the control, left edges aligned", {100, 100, 120, 28}, {160, 120}, {100, 132, 160, 120}},
        {"at the right edge: moved left", {1200, 100, 70, 28}, {160, 120}, {1120, 132, 160, 120}},
        {"at the bottom: opens above", {100, 740, 120, 28}, {160, 200}, {100, 536, 160, 200}},
        {"no room either way: inside, from the top", {100, 380, 120, 28}, {160, 900}, {100, 0, 160, 900}},
        {"left of the screen: moved right", {-40, 100, 120, 28}, {160, 120}, {0, 132, 160, 120}},
        {"more room below: stays below, lifted", {100, 300, 120, 28}, {160, 500}, {100, 300, 160, 500}},
    };
    for (const Case &c : cases) {
        const QRect got = ToviStyle::menuPlacement(c.anchor, c.menu, screen);
        EXPECT_EQ(got, c.expected) << c.what;
        // The menu 900 high cannot fit a screen 800 high, so containment is asked only of those
        // that can.
        if (c.menu.height() <= screen.height()) {
            EXPECT_TRUE(screen.contains(got)) << c.what;
        }
    }
}

TEST(KitStyle, PickerMenuOpensInsideTheScreenAtLeastAsWideAsThePill)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The available area leaves out what the desktop reserves, such as a taskbar, so it is
    // stricter than the whole screen.
    const QRect area = screen->availableGeometry();
    const QList<ToviPickerOption> options{
        {0, "Automatic"}, {1, "Best"}, {2, "Balanced"}, {3, "Smaller"}, {4, "Smallest file that still looks fine"}};
    // Corners of the screen where a stock menu would stick out.
    for (const QPoint corner : {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
        QWidget window;
        // Without a frame the window's position is also that of its content, so the picker lands
        // exactly where the window is moved.
        window.setWindowFlag(Qt::FramelessWindowHint);
        auto *picker = new ToviPicker(options, 2, &window);
        // No layout manages the picker, so it is sized by hand and the window is then fitted to
        // it.
        picker->resize(picker->sizeHint());
        window.resize(picker->size());
        QRect frame(QPoint(), window.size());
        // Centring the window on the corner leaves most of it off the screen, so the menu has to
        // be pushed inwards both across and down or up.
        frame.moveCenter(corner);
        window.move(frame.topLeft());
        window.show();
        picker->click();
        QCoreApplication::processEvents();
        // The menu is looked up as a child of the picker after the click. Each round makes a new
        // picker, so an earlier round's menu cannot be found by mistake.
        auto *menu = picker->findChild<QMenu *>();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(area.contains(menu->geometry())) << corner.x() << "," << corner.y();
        EXPECT_GE(menu->width(), picker->width());
        // The selection carries the check mark.
        const QList<QAction *> actions = menu->actions();
        ASSERT_EQ(actions.size(), options.size());
        // Ids and positions are the same in this list, so the selected id 2 is also the index of
        // the one checked action.
        for (int i = 0; i < actions.size(); ++i)
            EXPECT_EQ(actions[i]->isChecked(), i == 2);
        menu->close();
    }
}

TEST(KitStyle, MenuRowsReadAtAAInBothAppearances)
{
    for (const Appearance &a : kAppearances) {
        // Comes before the host and the picker, so that both are created and painted under this
        // appearance's palette.
        const Applied applied(a.dark);
        for (qreal dpr : {1.0, 2.0}) {
            QWidget host;
            auto *picker = new ToviPicker(
                {{0, "Automatic"}, {1, "Best"}, {2, "Balanced"}, {3, "Smaller"}, {4, "Custom bitrate"}}, 2, &host);
            host.resize(200, 40);
            host.show();
            picker->click();
            QCoreApplication::processEvents();
            auto *menu = picker->findChild<QMenu *>();
            ASSERT_NE(menu, nullptr);
            // The pointer over "Best"; "Balanced" checked.
            menu->setActiveAction(menu->actions().at(1));
            // The menu is rendered over the window's colour, which the corner check below then
            // expects to find unchanged.
            const QColor window = QApplication::palette().color(QPalette::Window);
            const QImage img = render(*menu, dpr, window);
            save(img, QStringLiteral("picker-menu-open-%1").arg(a.name), dpr);

            // Rounded: the corner shows the window beneath, the edge's middle the menu.
            EXPECT_EQ(QColor(img.pixel(0, 0)), window) << a.name;
            EXPECT_NE(QColor(img.pixel(img.width() / 2, 1)), window) << a.name;
            expectEdgeShows(*menu, dpr, a);
            // These rows cover three states: 0 is plain, 1 is hovered and 2 is checked.
            for (int row : {0, 1, 2}) {
                // The row is scaled to device pixels and then drawn in by 2 on each side, so that
                // neighbouring rows and the highlight's own edge stay out of the measurement.
                const QRect r = devicePixels(menu->actionGeometry(menu->actions().at(row)), dpr).adjusted(2, 2, -2, -2);
                const QColor ground = background(img, r);
                EXPECT_GE(strongest(img, r, ground), ToviContrast::text) << a.name << " row " << row << " @" << dpr;
            }
            // The hovered row is the accent, the others the menu's own fill.
            const QRect hovered = devicePixels(menu->actionGeometry(menu->actions().at(1)), dpr);
            EXPECT_TRUE(alike(background(img, hovered), ToviTheme::controlAccent())) << a.name;
            // Row 3 is neither hovered nor checked, so finding the accent there would mean it is
            // not reserved for the hovered row.
            EXPECT_FALSE(alike(background(img, devicePixels(menu->actionGeometry(menu->actions().at(3)), dpr)),
                               ToviTheme::controlAccent()));
            menu->close();
        }
    }
}

TEST(KitStyle, TooltipIsTheKitsAndReadsAtAA)
{
    for (const Appearance &a : kAppearances) {
        const Applied applied(a.dark);
        QWidget anchor;
        anchor.resize(100, 30);
        anchor.show();
        // Activation hides a tip: let it pass first.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), "Open the file’s folder in the file manager", &anchor);
        // The tip may fade in: wait until it shows.
        QWidget *tip = nullptr;
        QElapsedTimer waited;
        waited.start();
        // Polls the top-level widgets for up to two seconds and stops once a visible tip is found.
        // If none appears, tip stays null and the assertion below ends the test before it is used.
        while (!tip && waited.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (QWidget *w : QApplication::topLevelWidgets()) {
                // Qt's tooltip widget is a private class, so it can be recognised only by its
                // class name.
                if (w->inherits("QTipLabel") && w->isVisible())
                    tip = w;
            }
        }
        ASSERT_NE(tip, nullptr);
        const QColor window = QApplication::palette().color(QPalette::Window);
        for (qreal dpr : {1.0, 2.0}) {
            const QImage img = render(*tip, dpr, window);
            save(img, QStringLiteral("tooltip-%1").arg(a.name), dpr);
            EXPECT_EQ(QColor(img.pixel(0, 0)), window) << "square corner, " << a.name;
            // Drawn in by 4 logical pixels on each side, which is 4 device pixels at 1.0 and 8 at
            // 2.0. This keeps the edge and the rounded corners out of the fill and text checks.
            const QRect inside =
                QRect(QPoint(), img.size()).adjusted(int(4 * dpr), int(4 * dpr), -int(4 * dpr), -int(4 * dpr));
            const QColor fill = background(img, inside);
            EXPECT_TRUE(alike(fill, QApplication::palette().color(QPalette::ToolTipBase))) << a.name;
            EXPECT_GE(strongest(img, inside, fill), ToviContrast::text) << a.name;
            expectEdgeShows(*tip, dpr, a);
        }
        QToolTip::hideText();
    }
}

TEST(KitStyle, StockControlsAreVisibleInBothAppearances)
{
    for (const Appearance &a : kAppearances) {
        const Applied applied(a.dark);
        QWidget page;
        // Makes the page paint its own window colour, the one each mark is compared with below.
        page.setAutoFillBackground(true);
        // Adding the controls to this layout makes them children of the page, which deletes them
        // at the end of each pass.
        auto *form = new QFormLayout(&page);
        auto *unchecked = new QCheckBox("Keep metadata");
        auto *checked = new QCheckBox("Use as default");
        checked->setChecked(true);
        auto *radioOff = new QRadioButton("Smaller");
        auto *radioOn = new QRadioButton("Best");
        radioOn->setChecked(true);
        auto *combo = new QComboBox;
        combo->addItems({"Automatic", "H.264"});
        auto *spin = new QSpinBox;
        spin->setValue(24);
        auto *edit = new QLineEdit("1920");
        auto *slider = new QSlider(Qt::Horizontal);
        // The default range is 0 to 99, so 40 keeps the handle away from both ends and leaves
        // track showing on either side.
        slider->setValue(40);
        auto *bar = new QScrollBar(Qt::Horizontal);
        bar->setRange(0, 100);
        // With a range of 100, a page step of 40 gives a thumb of about 40 / 140 of the track, so
        // it does not fill the bar.
        bar->setPageStep(40);
        form->addRow("Checkbox", unchecked);
        form->addRow("", checked);
        form->addRow("Radio", radioOff);
        form->addRow("", radioOn);
        form->addRow("Combo", combo);
        form->addRow("Spin", spin);
        form->addRow("Field", edit);
        form->addRow("Slider", slider);
        form->addRow("Scroll", bar);
        page.resize(320, 330);
        page.show();
        QCoreApplication::processEvents();
        const QColor window = page.palette().color(QPalette::Window);
        for (qreal dpr : {1.0, 2.0}) {
            const QImage img = render(page, dpr, window);
            save(img, QStringLiteral("stock-controls-%1").arg(a.name), dpr);
            // What marks each control (the empty box's outline, a field's edge, the
            // track, the thumb) keeps 3:1 against the window.
            auto indicator = [&](QAbstractButton *b, QStyle::SubElement element) {
                QStyleOptionButton o;
                o.initFrom(b);
                return b->style()->subElementRect(element, &o, b).translated(b->pos());
            };
            // The areas are in the page's logical pixels and are scaled for each render only when
            // measured, so the same geometry serves both 1.0 and 2.0.
            const struct
            {
                const char *what;
                QRect area;
            } marks[] = {
                {"unchecked box", indicator(unchecked, QStyle::SE_CheckBoxIndicator)},
                {"checked box", indicator(checked, QStyle::SE_CheckBoxIndicator)},
                {"empty radio", indicator(radioOff, QStyle::SE_RadioButtonIndicator)},
                {"combo", combo->geometry()},
                {"spin", spin->geometry()},
                {"field", edit->geometry()},
                {"slider", slider->geometry()},
                {"scroll bar thumb", bar->geometry()},
            };
            for (const auto &m : marks)
                EXPECT_GE(strongest(img, devicePixels(m.area, dpr), window), ToviContrast::graphics)
                    << m.what << ", " << a.name << " @" << dpr;
        }
    }
}
