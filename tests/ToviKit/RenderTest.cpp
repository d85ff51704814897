// Renders every visual state of the kit to PNG files under
// $TOVI_BUILD_DIR/renders/ for review, and checks that each render is sane.

#include "Foundation/Defaults.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviAppearanceController.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviZubo.h"

#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

QString rendersDir()
{
    QString base = qEnvironmentVariable("TOVI_BUILD_DIR");
    if (base.isEmpty())
        base = QStringLiteral(TOVI_KIT_BUILD_DIR);
    const QString dir = base + "/renders";
    QDir().mkpath(dir);
    return dir;
}

QImage renderWidget(QWidget &w, qreal dpr)
{
    w.ensurePolished();
    if (QLayout *l = w.layout())
        l->activate();
    QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(w.palette().color(QPalette::Window));
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return img;
}

void save(const QImage &img, const QString &name)
{
    const QString path = rendersDir() + "/" + name + ".png";
    ASSERT_TRUE(img.save(path)) << path.toStdString();
}

// Number of distinct colours: a blank or single-colour render has one.
int distinctColours(const QImage &img)
{
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            seen.insert(img.pixel(x, y));
    return int(seen.size());
}

struct FormFixture
{
    TempDir dir;
    Defaults defaults{{}, dir.path()};
    ToviBoolState on{true};
    ToviBoolState off{false};
};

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
    disabled->setEnabled(false);
    stripLayout->addWidget(disabled);
    stripLayout->addStretch();
    buttons->addRow(new ToviRowWithControl("Updates", "From the website, signed.", strip));
    page->addSection(buttons);
    page->resize(560, 560);
    return page;
}

} // namespace

TEST(Renders, SettingsFormLightAndDark)
{
    for (bool dark : {false, true}) {
        FormFixture f;
        std::unique_ptr<QWidget> page(buildForm(f));
        page->setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
        page->setAutoFillBackground(true);
        page->show();
        QCoreApplication::processEvents();
        for (qreal dpr : {1.0, 2.0}) {
            const QImage img = renderWidget(*page, dpr);
            EXPECT_EQ(img.width(), int(560 * dpr));
            EXPECT_GT(distinctColours(img), 20);
            save(img, QString("form-%1@%2x").arg(dark ? "dark" : "light").arg(int(dpr)));
        }
    }
}

TEST(Renders, ToggleRowLightAndDark)
{
    for (bool dark : {false, true}) {
        TempDir dir;
        Defaults defaults({}, dir.path());
        ToviSection section;
        section.addRow(new ToviZuboToggleRow(true, defaults, ToviLanguage::en));
        section.addRow(new ToviZuboToggleRow(false, defaults, ToviLanguage::pt));
        defaults.setBoolean("other", true);
        QWidget host;
        auto *l = new QVBoxLayout(&host);
        l->setContentsMargins(16, 16, 16, 16);
        section.setParent(&host);
        l->addWidget(&section);
        host.setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
        host.setAutoFillBackground(true);
        host.resize(460, host.sizeHint().height());
        host.show();
        QCoreApplication::processEvents();
        host.resize(460, host.heightForWidth(460) > 0 ? host.heightForWidth(460) : host.sizeHint().height());
        QCoreApplication::processEvents();
        for (qreal dpr : {1.0, 2.0})
            save(renderWidget(host, dpr), QString("togglerow-%1@%2x").arg(dark ? "dark" : "light").arg(int(dpr)));
        section.setParent(nullptr);
    }
}

TEST(Renders, MascotInEveryMood)
{
    const double size = 48;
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
                    const QPointF centre((col + 0.5) * cell.width(), row * cell.height() + cell.height() / 2 - 8);
                    ZuboPose pose;
                    pose.phase = phase;
                    ZuboFigure::paint(p, centre, {mood, size, false, v.glow, v.hat}, pose);
                    p.setPen(v.background.lightness() > 128 ? Qt::black : Qt::white);
                    p.setFont(ToviTheme::systemFont(10));
                    p.drawText(QRectF(col * cell.width(), (row + 1) * cell.height() - 16, cell.width(), 14),
                               Qt::AlignCenter, ZuboMoods::rawValue(mood) + (phase > 0 ? " ·1" : " ·0"));
                }
            }
            // Blink and hop poses.
            const QPointF c((i % columns + 0.5) * cell.width(), (i / columns) * cell.height() + cell.height() / 2 - 8);
            ZuboPose blinking;
            blinking.blink = 1;
            ZuboFigure::paint(p, c, {ZuboMood::idle, size, false, v.glow, v.hat}, blinking);
            ++i;
            const QPointF c2((i % columns + 0.5) * cell.width(), (i / columns) * cell.height() + cell.height() / 2);
            ZuboPose hopping;
            hopping.hop = 1;
            ZuboFigure::paint(p, c2, {ZuboMood::done, size, false, v.glow, v.hat}, hopping);
            p.end();
            EXPECT_GT(distinctColours(img), 50);
            save(img, QString("zubo-moods-%1@%2x").arg(v.name).arg(int(dpr)));
        }
    }
}

TEST(Renders, MascotSmallSizes)
{
    // The cameo's 18 and the minimums at 4.
    for (qreal dpr : {1.0, 2.0}) {
        QImage img(QSize(int(11 * 40 * dpr), int(2 * 36 * dpr)), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(QColor(40, 40, 40));
        QPainter p(&img);
        int i = 0;
        for (ZuboMood mood : ZuboMoods::all) {
            ZuboFigure::paint(p, QPointF(20 + 40 * i, 18), {mood, 18}, {});
            ZuboFigure::paint(p, QPointF(20 + 40 * i, 54), {mood, i % 2 ? 17.0 : 4.0}, {});
            ++i;
        }
        p.end();
        save(img, QString("zubo-small@%1x").arg(int(dpr)));
    }
}

TEST(Renders, Cameo)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    for (bool dark : {true, false}) {
        QWidget pill;
        pill.setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
        pill.setAutoFillBackground(true);
        auto *l = new QHBoxLayout(&pill);
        l->setContentsMargins(10, 6, 10, 6);
        for (ZuboMood mood : {ZuboMood::done, ZuboMood::happy, ZuboMood::waving, ZuboMood::waiting}) {
            auto *cameo = new ToviZuboCameo(mood, 18, true, defaults);
            cameo->setFixedSize(32, 30);
            l->addWidget(cameo);
        }
        auto *label = new ToviLabel("Saved", ToviSettingsMetrics::textPrimary(), ToviTheme::Font::button());
        l->addWidget(label);
        pill.resize(pill.sizeHint());
        pill.show();
        QCoreApplication::processEvents();
        for (qreal dpr : {1.0, 2.0})
            save(renderWidget(pill, dpr), QString("cameo-%1@%2x").arg(dark ? "dark" : "light").arg(int(dpr)));
    }
}

TEST(Renders, Icons)
{
    const auto &table = Icons::table();
    const int columns = 10;
    const int rows = int((table.size() + columns - 1) / columns);
    for (qreal dpr : {1.0, 2.0}) {
        QImage img(QSize(int(columns * 36 * dpr), int(rows * 36 * dpr)), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(QColor(250, 250, 250));
        QPainter p(&img);
        for (int i = 0; i < table.size(); ++i)
            Icons::paint(p, QRectF((i % columns) * 36 + 8, (i / columns) * 36 + 8, 20, 20), table[i].first,
                         QColor(38, 38, 38));
        p.end();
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
        std::unique_ptr<QWidget> holder(new QWidget);
        holder->setPalette(palette);
        auto *layout = new QVBoxLayout(holder.get());
        layout->addWidget(picker);
        holder->show();
        picker->click();
        QCoreApplication::processEvents();
        auto *menu = picker->findChild<QMenu *>();
        ASSERT_NE(menu, nullptr);
        menu->setPalette(palette);
        const QImage opened = menu->grab().toImage();
        EXPECT_GT(distinctColours(opened), 4);
        save(opened, QStringLiteral("picker-menu-%1@1x").arg(suffix));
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
        ASSERT_TRUE(page->isActiveWindow());
        // Activation focuses the first control quietly; each control then takes
        // focus as Tab gives it.
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        const QImage unfocused = renderWidget(*page, 1.0);
        int index = 0;
        for (QWidget *control : page->findChildren<ToviControl *>()) {
            if (!control->isEnabled())
                continue;
            control->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            const QImage focused = renderWidget(*page, 1.0);
            // Every control, the first one too, draws its ring.
            EXPECT_NE(focused, unfocused) << suffix.toStdString() << " control " << index;
            save(focused, QStringLiteral("focus-%1-%2@1x").arg(suffix).arg(index++));
        }
        EXPECT_GE(index, 4);
    }
}
