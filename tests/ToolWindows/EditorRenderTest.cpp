// Renders a sample tool window built from the framework's parts in its four
// states (empty, with content, several files with the filmstrip, a failure).

#include "ToolRenders.h"
#include "ToolTestSupport.h"

#include "Foundation/Localized.h"
#include "Foundation/SaveError.h"
#include "Platform/fake/FakePlatform.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace tovi;
using namespace tovi::test;

namespace {

// A stand-in picture: a lake at dusk.
QImage samplePicture(int w, int h, int variant)
{
    // The new image's pixels are uninitialised; the gradient below covers the whole rectangle, so
    // none of them remain.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, h);
    // The variant turns the hue so that thumbnails can be told apart: variant 3 gives 210 + 75 =
    // 285 here and 30 + 60 = 90 at the horizon. The modulo keeps the hue in the range fromHsv
    // accepts.
    sky.setColorAt(0, QColor::fromHsv((210 + variant * 25) % 360, 120, 230));
    sky.setColorAt(0.55, QColor::fromHsv((30 + variant * 20) % 360, 90, 250));
    // The stops at 0.55 and 0.56 lie so close together that the blend looks like a hard horizon.
    // The mountains below have their base at 0.56 of the height too, so they stand on the
    // waterline.
    sky.setColorAt(0.56, QColor(40, 70, 110));
    sky.setColorAt(1, QColor(20, 40, 70));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(50, 60, 70));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygon({{0, int(h * 0.56)},
                            {w / 3, int(h * 0.2)},
                            {w / 2, int(h * 0.4)},
                            {int(w * 0.75), int(h * 0.15)},
                            {w, int(h * 0.56)}}));
    return image;
}

// The preview area of the sample: the picture fitted, or an empty well.
class Preview : public QWidget
{
public:
    explicit Preview(QImage image)
        : m_image(std::move(image))
    {
        // The height is fixed and the width comes from the column, so the preview takes the same
        // room with and without a picture.
        setFixedHeight(200);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath well;
        // The half-pixel inset keeps the antialiased edge of the well inside the widget.
        well.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        // The colour is resolved at each paint from the widget's palette, so the well follows the
        // light or dark appearance.
        QColor ground = ToviSettingsMetrics::textPrimary().resolve(palette());
        ground.setAlphaF(0.05f);
        p.fillPath(well, ground);
        if (!m_image.isNull()) {
            // Leaves 8 on each side in the tighter direction. In the 388 × 200 preview the 640 ×
            // 420 sample has 372 × 184 to fill; the height is the limit, so it becomes about 280 ×
            // 184, and the next line centres it at about x 54, y 8.
            const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()) - QSizeF(16, 16), Qt::KeepAspectRatio);
            const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
            QPainterPath clip;
            clip.addRoundedRect(target, 6, 6);
            // drawImage would paint square corners, so the picture is cut by a rounded clip set
            // just before it.
            p.setClipPath(clip);
            p.drawImage(target, m_image);
        }
    }

private:
    QImage m_image;
};

enum class State { empty, content, several, failure };

// Builds the content for one state: preview, the filmstrip if there are several files, slider,
// format row and status line in a column, wrapped in a chrome that receives the window's actions.
// Meant to be called from the builder passed to present(), since that is where the actions come
// from.
QWidget *sampleContent(State state, const EditorActions &actions)
{
    auto *body = new QWidget;
    // The sample window is 420 wide, which leaves 32 for the margins around the column.
    body->setFixedWidth(388);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The failure state has a picture as well; just the empty one goes without. The same flag
    // enables the Save button further down.
    const bool hasPicture = state != State::empty;
    column->addWidget(new Preview(hasPicture ? samplePicture(640, 420, 0) : QImage()));
    if (state == State::several) {
        // The strip works on this state through a pointer long after the function has returned, so
        // it must not be an ordinary local. Being static, it also carries its value from one
        // render to the next.
        static ToviBoolState same(true);
        auto *strip =
            new EditorFilmstrip({"Mountain Lake.jpg", "Harbour at dawn.jpg", "Forest path.heic",
                                 "A very long name of the holiday picture from the lake in 2024.png", "Snow.png"},
                                &same);
        // Four thumbnails for five names: the last file stays without one, so the render also
        // shows how that looks.
        for (int i = 0; i < 4; ++i)
            strip->setThumbnail(i, samplePicture(120, 90, i));
        // The marks sit on the first and third file while the second is selected, which shows
        // marked and selected items separately.
        strip->setEdited(0, true);
        strip->setEdited(2, true);
        strip->setSelection(1);
        column->addWidget(strip);
    }
    // The slider holds 0.72 in the range 0 to 1; the function only changes what is shown, here "72
    // %".
    auto *quality = new EditorSlider(tovi::tr("Quality"), 0.72, 0, 1, "%", [](double v) { return v * 100; });
    column->addWidget(quality);
    column->addWidget(new EditorRow(tovi::tr("Format"), new ToviPicker({{0, "Same as original"}, {1, "JPEG"}}, 0)));
    const bool failed = state == State::failure;
    QString message;
    if (failed)
        message = SaveError::readOnlyVolume("Photos").description();
    else if (hasPicture)
        message = "About 1.2 MB, 64 % smaller";
    // The colour is fixed here, at construction, from the palette of the moment. That is why the
    // appearance has to be applied before the window is built.
    auto *status = new EditorStatusLine(
        message, failed ? "exclamationmark.triangle" : "info.circle",
        failed ? QColor(210, 60, 50) : ToviSettingsMetrics::textSecondary().resolve(body->palette()), 2);
    column->addWidget(status);
    // Takes up the spare height, so the controls stay together at the top.
    column->addStretch(1);
    // The first empty function is the reset action. Passing a callable one, even if it does
    // nothing, is what makes the Reset button appear.
    return new EditorChrome(
        tovi::tr("Compress"), tovi::tr("Save"), hasPicture, true, actions, [] {}, [] {}, body);
}

} // namespace

TEST(ToolWindowRenders, SampleToolInEveryState)
{
    FakePlatform platform;
    platform.compositor = true;
    // The platform and the toast sink are global, while their replacements live on this function's
    // stack. The old platform is remembered here and both are put back at the end.
    Platform *previous = &Platform::current();
    Platform::setCurrent(platform);
    RecordingSink toasts;
    EditorWindowController::setToastSink(&toasts);
    struct Case
    {
        State state;
        const char *name;
        QSize size;
    };
    // The state with several files is 104 taller, to make room for the filmstrip.
    const Case cases[] = {{State::empty, "tool-sample-empty", {420, 520}},
                          {State::content, "tool-sample-content", {420, 520}},
                          {State::several, "tool-sample-several", {420, 624}},
                          {State::failure, "tool-sample-failure", {420, 520}}};
    for (const RenderAppearance &a : renderAppearances) {
        applyRenderAppearance(a.dark);
        for (const Case &c : cases) {
            EditorWindowController *window = EditorWindowController::present(
                c.size, {600, 500}, [&](const EditorActions &actions) { return sampleContent(c.state, actions); });
            // The window grows out of its point; a picture taken before the presence has reached 1
            // would catch it half open.
            ASSERT_TRUE(waitFor([&] { return std::abs(window->presence() - 1) < 1e-3; }, 3000));
            saveWindowRenders(window, c.name, a.name);
            window->dismiss();
        }
        // dismiss() only begins the closing. The windows have to be gone before the next
        // appearance is applied, and before the platform and the sink go out of scope.
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    }
    applyRenderAppearance(false);
    EditorWindowController::setToastSink(nullptr);
    Platform::setCurrent(*previous);
}
