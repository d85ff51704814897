// Keys in the real Trim window: Return in a time field is the field's, Return
// anywhere else presses the primary button.

#include "../ToolTestSupport.h"
#include "Foundation/FileTool.h"
#include "MediaModelSupport.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/Media/MediaTrimEditor.h"
#include "ToolWindows/Media/TrimModel.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

TEST(MediaEditorKeys, ReturnInATimeFieldCommitsItAndGoesNoFurther)
{
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("Clip.mp4"), 6, 160, 120, 10);
    RecordingSink toasts;
    EditorWindowController::setToastSink(&toasts);
    MediaTrimEditor *editor = nullptr;
    // The QPointer turns null when the window is destroyed, which is how the test tells a closed
    // window from an open one.
    QPointer<EditorWindowController> window = EditorWindowController::present(
        FileTools::windowSize(FileTool::trim, 1), QPoint(400, 400), [&](const EditorActions &actions) {
            editor = new MediaTrimEditor({clip}, actions);
            return editor;
        });
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return editor->shown()->isReady(); }));
    const QList<TimeField *> fields = editor->findChildren<TimeField *>();
    ASSERT_EQ(fields.size(), 2);
    // The fields are told apart by their accessible names, so the order in which findChildren
    // lists them does not matter.
    TimeField *start = fields[0]->accessibleName() == "Start time" ? fields[0] : fields[1];
    TimeField *end = start == fields[0] ? fields[1] : fields[0];
    ASSERT_EQ(start->accessibleName(), "Start time");

    window->window()->activateWindow();
    // A widget gets keyboard focus only in the active window, and the focus checks below depend on
    // it.
    QApplication::setActiveWindow(window->window());
    const struct
    {
        TimeField *field;
        const char *typed;
        // The cases build on each other: the second expects the start of 2 that the first one
        // typed, and the first expects the clip's full 6 seconds as its end.
        double start, end;
    } cases[] = {{start, "0:02", 2, 6}, {end, "0:04.5", 2, 4.5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        c.field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == c.field; }, std::chrono::seconds(5)));
        // With everything selected, the typed time replaces the old text and is not added to it.
        c.field->selectAll();
        QTest::keyClicks(c.field, c.typed);
        QTest::keyClick(c.field, Qt::Key_Return);
        // The time is taken; nothing is saved and the window stays.
        EXPECT_DOUBLE_EQ(editor->shown()->start(), c.start);
        EXPECT_DOUBLE_EQ(editor->shown()->end(), c.end);
        // Waits longer than the delay before closing, so a window that had wrongly begun to close
        // would be gone by the next check.
        QTest::qWait(EditorWindowController::closeDelayMs + 300);
        QCoreApplication::processEvents();
        ASSERT_TRUE(window);
        EXPECT_EQ(dir.entries(), QStringList{"Clip.mp4"});
        EXPECT_TRUE(toasts.shown.isEmpty());
    }

    // Anywhere else Return presses Trim: the kept part is saved and the window closes.
    end->clearFocus();
    ASSERT_FALSE(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    QTest::keyClick(editor->chrome(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !window && dir.entries().contains("Clip Trimmed.mp4"); }));
    // The kept part runs from 2 to 4.5, so it lasts 2.5 seconds. ffprobe gives the duration as a
    // string in its JSON, hence the conversion by way of text.
    EXPECT_NEAR(
        ffprobe(dir.file("Clip Trimmed.mp4")).value("format").toObject().value("duration").toString().toDouble(), 2.5,
        0.15);
    // The sink is a local of this test, so the controller must let go of it before it is
    // destroyed.
    EditorWindowController::setToastSink(nullptr);
}
