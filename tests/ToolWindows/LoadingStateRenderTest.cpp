// A picture tool's window while its pictures are read: the window's own frame
// (title, close button) around a spinner and the file's name, at its real size
// in both appearances at 1x and 2x.

#include "ToolRenders.h"
#include "ToolTestSupport.h"

#include "Foundation/FileTool.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorLoadingView.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSpinner.h"
#include "ToviKit/WindowDragArea.h"

#include "support/RenderPixels.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>

using namespace tovi;
using namespace tovi::test;

namespace {

// The widget's rectangle in the window's coordinates.
QRect inWindow(const QWidget *widget, const EditorWindowController *controller)
{
    // mapTo needs the widget to be a descendant of the controller's window. All containment checks
    // below compare rectangles made here, so they share one origin.
    return QRect(widget->mapTo(controller->window(), QPoint(0, 0)), widget->size());
}

// A label's text whole in its box: as wide and as tall as its font draws it.
void expectFits(const QLabel *label, const char *what)
{
    const QFontMetrics metrics(label->font());
    // An empty text would pass the width check below, so it is ruled out first.
    EXPECT_FALSE(label->text().isEmpty()) << what;
    // contentsRect leaves out the label's margins, so the text has to fit in the space it is
    // really drawn in.
    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width())
        << what << " \"" << label->text().toStdString() << "\" is cut";
    EXPECT_LE(metrics.height(), label->contentsRect().height()) << what << " is cut";
}

} // namespace

TEST(ToolWindowRenders, PictureWindowWhileLoading)
{
    ToolWindowsFixture fixture;
    struct Case
    {
        FileTool tool;
        QStringList paths;
        const char *name;
        // Whether the name fits whole or is shortened in its middle.
        bool whole;
    };
    // The first case checks a name that fits. The second forces shortening with a long first name
    // and adds two more files, so the same label must also carry the count.
    const Case cases[] = {
        {FileTool::crop, {"/pictures/Harbour at dusk.png"}, "image-loading-one", true},
        {FileTool::resize,
         {"/pictures/A very long name of a panorama taken from the top of the old lighthouse at dawn.png",
          "/pictures/b.png", "/pictures/c.png"},
         "image-loading-several",
         false},
    };
    for (const RenderAppearance &appearance : renderAppearances) {
        applyRenderAppearance(appearance.dark);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " " << appearance.name);
            // The expected size depends on the number of files as well as on the tool, and the
            // same value goes to the window, to the view and to the checks.
            const QSize size = FileTools::windowSize(c.tool, int(c.paths.size()));
            const QString title = FileTools::title(c.tool);
            EditorWindowController *window =
                EditorWindowController::present(size, {600, 500}, [&](const EditorActions &actions) {
                    return new EditorLoadingView(title, c.paths, size, actions);
                });
            ASSERT_TRUE(waitFor([&] { return std::abs(window->presence() - 1) < 1e-3; }, 3000));
            // The cast gives null if the content is of another type, and the assertion then ends
            // the test before the view is used.
            auto *view = qobject_cast<EditorLoadingView *>(window->content());
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(window->contentFrame().size(), size);
            // This rectangle is the boundary that the title, close button, name and spinner are
            // each tested against.
            const QRect content = inWindow(window->content(), window);
            EXPECT_EQ(content.size(), size);

            // The header: the title whole, the close button inside the frame.
            EditorChrome *chrome = view->chrome();
            EXPECT_EQ(chrome->titleLabel()->text(), title);
            expectFits(chrome->titleLabel(), "the title");
            EXPECT_TRUE(content.contains(inWindow(chrome->titleLabel(), window)));
            EXPECT_TRUE(chrome->closeButton()->isVisible());
            const QRect close = inWindow(chrome->closeButton(), window);
            EXPECT_TRUE(content.contains(close)) << "the close button lies outside the window";
            EXPECT_TRUE(inWindow(chrome->header(), window).contains(close));
            EXPECT_FALSE(chrome->primaryButton()->isVisible()) << "no button to press while loading";

            // The file's name under the spinner, whole or shortened in the middle.
            QLabel *name = view->nameLabel();
            // The measured text is the one the label holds after shortening, so this check applies
            // to both cases.
            expectFits(name, "the file's name");
            EXPECT_TRUE(content.contains(inWindow(name, window)));
            const QString first = QFileInfo(c.paths.first()).fileName();
            if (c.whole) {
                EXPECT_EQ(name->text(), first);
            } else {
                // The label holds the shortened text, while the view's own name still starts with
                // the full file name. Three paths less the one named leave 2, and that ending must
                // survive, so the cut has to fall before it.
                EXPECT_TRUE(name->text().contains(u'…')) << name->text().toStdString();
                EXPECT_TRUE(view->name().startsWith(first));
                EXPECT_TRUE(name->text().endsWith(u"and 2 more")) << name->text().toStdString();
            }
            ToviSpinner *spinner = view->spinner();
            EXPECT_TRUE(spinner->isVisible());
            const QRect spun = inWindow(spinner, window);
            EXPECT_TRUE(content.contains(spun));
            // QRect's bottom is its last row, not the one after it. A spinner at 100 that is 32
            // tall ends at 131, so a name starting at 132 passes and one starting at 131 fails.
            EXPECT_LT(spun.bottom(), inWindow(name, window).top()) << "the spinner stands above the name";

            for (const qreal ratio : {1.0, 2.0}) {
                SCOPED_TRACE(testing::Message() << "@" << ratio);
                const QImage image = renderWindow(window, ratio);
                // The commonest colour in the widget's area is taken as its background, and the
                // colour that differs most from it as the ink. No colours are fixed here, so the
                // same measure works in both appearances.
                const auto ink = [&](const QWidget *widget) {
                    const QRect area = devicePixels(inWindow(widget, window), ratio);
                    return strongestContrast(image, area, commonest(image, area));
                };
                // The spinner is held to the limit for graphics, and the two labels to the one for
                // text.
                EXPECT_GE(ink(spinner), ToviContrast::graphics) << "the spinner does not stand out";
                EXPECT_GE(ink(name), ToviContrast::text) << "the name does not read";
                EXPECT_GE(ink(chrome->titleLabel()), ToviContrast::text) << "the title does not read";
            }
            saveWindowRenders(window, c.name, appearance.name);
            // Closed before the next case, so that each pass has a single window of its own.
            fixture.close(window);
        }
    }
}
