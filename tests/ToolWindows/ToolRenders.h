#pragma once

// Renders tool windows for review: every state in both appearances at 1x and
// 2x under $TOVI_BUILD_DIR/renders/ (<name>-<appearance>.png and …@2x.png),
// which the contact-sheet test tiles.

#include "ToolTestSupport.h"

#include "Platform/fake/FakePlatform.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToviKit/ToviAppearance.h"
#include "ToviKit/ToviTheme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <gtest/gtest.h>

namespace tovi::test {

struct RenderAppearance
{
    bool dark;
    const char *name;
};
inline constexpr RenderAppearance renderAppearances[] = {{false, "light"}, {true, "dark"}};

inline void applyRenderAppearance(bool dark)
{
    QApplication::setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
}

// The setting of a test that opens tool windows: a fake platform with a compositor
// and a sink that records toasts; the light appearance, the platform and the toast
// sink come back when it goes.
class ToolWindowsFixture
{
public:
    ToolWindowsFixture()
    {
        platform.compositor = true;
        previous = &Platform::current();
        Platform::setCurrent(platform);
        EditorWindowController::setToastSink(&toasts);
    }
    ~ToolWindowsFixture()
    {
        applyRenderAppearance(false);
        EditorWindowController::setToastSink(nullptr);
        Platform::setCurrent(*previous);
    }
    ToolWindowsFixture(const ToolWindowsFixture &) = delete;
    ToolWindowsFixture &operator=(const ToolWindowsFixture &) = delete;

    // Closes the window, and deletes it and its editor as the event loop would.
    void close(EditorWindowController *window)
    {
        if (EditorWindowController::openWindows().contains(window))
            window->dismiss();
        EXPECT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Each toast shown, as "title | subtitle".
    QStringList toastTitles() const
    {
        QStringList titles;
        for (const auto &shown : toasts.shown)
            titles << shown.toast.title + QStringLiteral(" | ") + shown.toast.subtitle.value_or(QString());
        return titles;
    }

    FakePlatform platform;
    Platform *previous = nullptr;
    RecordingSink toasts;
};

inline QString rendersDir()
{
    const QString dir = qEnvironmentVariable("TOVI_BUILD_DIR") + "/renders";
    QDir().mkpath(dir);
    return dir;
}

// The whole window (glass, and its shadow on a translucent window) at a device pixel ratio,
// on a neutral desktop so the glass reads as it would on screen.
inline QImage renderWindow(EditorWindowController *controller, qreal ratio)
{
    QApplication::processEvents();
    QWidget *window = controller->window();
    QImage image(window->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    const bool dark = ToviTheme::isDark(QApplication::palette());
    image.fill(dark ? QColor(58, 60, 66) : QColor(198, 204, 214));
    QPainter painter(&image);
    window->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

inline int distinctColours(const QImage &image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

// Saves the window at 1x and 2x as <name>-<appearance>.
inline void saveWindowRenders(EditorWindowController *controller, const QString &name, const char *appearance)
{
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage image = renderWindow(controller, ratio);
        const QString file = QString("%1/%2-%3%4.png").arg(rendersDir(), name, appearance, ratio > 1 ? "@2x" : "");
        EXPECT_GT(distinctColours(image), 20) << file.toStdString();
        EXPECT_TRUE(image.save(file)) << file.toStdString();
    }
}

} // namespace tovi::test
