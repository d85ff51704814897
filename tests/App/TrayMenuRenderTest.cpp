// The tray menu as it opens at the tray, in both appearances at 1x and 2x: inside
// the screen from any corner, every row (shortcuts included) at AA contrast; with
// a found update, and in a build without an update feed (its disabled item says
// where updates come from, so it reads at AA too).

#include "App/StatusMenu.h"
#include "ToviKit/ToviAppearance.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviTheme.h"

#include "support/RenderPixels.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <gtest/gtest.h>

using namespace tovi;

TEST(TrayMenu, OpensInsideTheScreenAndEveryRowReadsAtAA)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    struct Feed
    {
        std::optional<QString> version;
        bool canCheck;
        QString suffix;
    };
    for (const Feed &feed : {Feed{QStringLiteral("2.1"), true, ""}, Feed{std::nullopt, false, "-no-feed"}})
        for (bool dark : {false, true}) {
            QApplication::setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
            QMenu menu;
            StatusMenuController::makeMenu(menu, feed.version, KeyCombo::defaultShortcut(), nullptr, ToviLanguage::en,
                                           feed.canCheck);
            // The tray sits in a corner of the screen; the menu opens at the pointer.
            for (const QPoint at : {area.topRight(), area.bottomRight(), area.bottomLeft()}) {
                menu.popup(at);
                QCoreApplication::processEvents();
                EXPECT_TRUE(area.contains(menu.geometry())) << at.x() << "," << at.y();
                menu.close();
            }
            menu.popup(area.center());
            QCoreApplication::processEvents();
            const QList<QAction *> actions = menu.actions();
            QAction *hovered = nullptr;
            for (QAction *a : actions) {
                if (a->text().startsWith("Settings"))
                    hovered = a;
            }
            ASSERT_NE(hovered, nullptr);
            menu.setActiveAction(hovered);
            const QColor window = QApplication::palette().color(QPalette::Window);
            for (qreal dpr : {1.0, 2.0}) {
                const QImage img = test::renderOver(menu, dpr, window);
                const QString name = QStringLiteral("tray-menu-%1%2").arg(dark ? "dark" : "light", feed.suffix);
                ASSERT_TRUE(img.save(test::renderPath(name, dpr)));
                for (QAction *a : actions) {
                    if (a->isSeparator())
                        continue;
                    const QRect row = test::devicePixels(menu.actionGeometry(a), dpr).adjusted(2, 2, -2, -2);
                    const QColor ground = test::commonest(img, row);
                    EXPECT_GE(test::strongestContrast(img, row, ground), ToviContrast::text)
                        << a->text().toStdString() << (dark ? " dark" : " light") << " @" << dpr;
                    // The shortcut on the row's right reads on its own.
                    if (!a->shortcut().isEmpty()) {
                        const QRect tail = row.adjusted(row.width() * 2 / 3, 0, 0, 0);
                        EXPECT_GE(test::strongestContrast(img, tail, ground), ToviContrast::text)
                            << a->text().toStdString() << " shortcut";
                    }
                }
                EXPECT_TRUE(test::alike(test::commonest(img, test::devicePixels(menu.actionGeometry(hovered), dpr)),
                                        ToviTheme::controlAccent()));
            }
            menu.close();
        }
    QApplication::setPalette(ToviAppearances::palette(false, ToviTheme::accent()));
}
