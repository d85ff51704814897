// The About page: its data, sections, links, update row and hidden greeting.

#include "Foundation/Defaults.h"
#include "ToviKit/ToviAboutView.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviZubo.h"

#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

// The initialiser is positional, so the values must keep the order of the fields: the version
// third, the slug fourth, then the three parts of the credit line. Only the slug varies, so a link
// test can pass an odd one while the other texts stay as expected.
ToviAboutInfo sample(const QString &slug = QStringLiteral("convert"))
{
    return {"Tovi Convert", "Convert files at your cursor.", "1.2", slug, "Larkmoor", "2026", "Larkmoor contributors"};
}

// Polls rather than sleeps: events run in slices of up to 20 ms until the condition holds or the
// time is up. The condition is called at least twice, once in the loop and once for the result, so
// it must have no side effects.
bool waitFor(const std::function<bool()> &condition, int ms = 8000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Built from the real table, so the order is the table's: peek is index 0 and clip index 1, which
// the greeting test relies on when it reads button(0) and dotLevel(1).
QList<ToviFamilySibling> twoSiblings()
{
    QList<ToviFamilySibling> list;
    for (const ToviFamilyApp &app : ToviFamily::apps()) {
        if (app.id == "peek" || app.id == "clip")
            list.append({app, "/x/" + app.id + ".desktop", "Tovi " + app.id, {}});
    }
    return list;
}

} // namespace

TEST(ToviAboutInfo, TextsAndLinks)
{
    const ToviAboutInfo info = sample();
    EXPECT_EQ(info.versionLine(ToviLanguage::en), "Version 1.2 · free");
    EXPECT_EQ(info.versionLine(ToviLanguage::es), "Versión 1.2 · gratis");
    EXPECT_EQ(info.creditLine(ToviLanguage::en), "Based on Larkmoor · © 2026 Larkmoor contributors");
    EXPECT_EQ(ToviAboutInfo::signatureLine(ToviLanguage::pt), "Desenvolvido por Lio Marsh - @Pellowin");

    const QList<ToviAboutInfo::Link> links = info.links(ToviLanguage::en);
    ASSERT_EQ(links.size(), 4);
    EXPECT_EQ(links[0].url.toString(), ToviAboutInfo::websiteBase + "/convert");
    EXPECT_EQ(links[0].systemImage, "globe");
    // The paths are the same Portuguese words in every language asked for here; only the titles
    // are translated.
    EXPECT_EQ(links[1].url.path(), "/suporte");
    EXPECT_EQ(links[2].url.path(), "/privacidade");
    EXPECT_EQ(links[3].title, "Terms of Use");
    EXPECT_EQ(info.links(ToviLanguage::es)[0].title, "Sitio web");

    // A slug that makes no valid address gives the site itself; whatever the
    // slug, the link stays on the site.
    for (const char *slug : {"con vert", "%zz"})
        EXPECT_EQ(sample(QString::fromLatin1(slug)).links(ToviLanguage::en)[0].url.toString(),
                  ToviAboutInfo::websiteBase)
            << slug;
    // These slugs do make valid addresses, so there is no fallback to compare with. Host and port
    // are checked instead; QUrl gives -1 when the address names no port.
    for (const char *slug : {"@evil.example", ":99/x", "/../x"}) {
        const QUrl url = sample(QString::fromLatin1(slug)).links(ToviLanguage::en)[0].url;
        EXPECT_EQ(url.host(), QUrl(ToviAboutInfo::websiteBase).host()) << slug;
        EXPECT_EQ(url.port(), -1) << slug;
    }
    // Without a leading slash the text would run into the host: "@" would turn the base into user
    // info, ".evil.example" would lengthen the host name and ":99" would become a port. Each gives
    // the plain base instead.
    for (const char *path : {"@evil.example", ".evil.example/x", ":99"})
        EXPECT_EQ(ToviAboutInfo::url(QString::fromLatin1(path)).toString(), ToviAboutInfo::websiteBase) << path;
}

TEST(ToviAboutInfo, BundleVersion)
{
    // The application version belongs to the whole process, so it is kept here and put back below
    // for the tests that run later.
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion({});
    EXPECT_EQ(ToviAboutInfo::bundleVersion(), "—");
    EXPECT_EQ(sample().versionLine(ToviLanguage::en).replace("1.2", ToviAboutInfo::bundleVersion()),
              "Version — · free");
    QCoreApplication::setApplicationVersion("3.4.5");
    EXPECT_EQ(ToviAboutInfo::bundleVersion(), "3.4.5");
    QCoreApplication::setApplicationVersion(before);
    EXPECT_FALSE(ToviAboutInfo::buildVersion().isEmpty());
}

// The locator passed in finds no siblings, so the page does not depend on which applications this
// machine has installed.
TEST(ToviAboutView, SectionsAndUpdateRow)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    auto none = [] { return QList<ToviFamilySibling>(); };
    {
        // No update callback: the identity row and the extra rows only.
        auto *extra = new QLabel("extra");
        ToviAboutView page(sample(), ToviLanguage::en, {}, true, {extra}, defaults, QIcon(), none);
        EXPECT_EQ(page.firstSection()->rowCount(), 2);
        EXPECT_EQ(page.firstSection()->row(1), extra);
        EXPECT_EQ(page.updateButton(), nullptr);
        EXPECT_EQ(page.versionLabel()->text(), "Version 1.2 · free");
        EXPECT_TRUE(page.versionLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    {
        int checks = 0;
        // The callback decides whether the button exists, the flag after it whether the button can
        // be pressed. Here there is a callback but the flag is false: the row is present,
        // disabled.
        ToviAboutView page(
            sample(), ToviLanguage::es, [&] { ++checks; }, false, {}, defaults, QIcon(), none);
        ASSERT_NE(page.updateButton(), nullptr);
        EXPECT_EQ(page.firstSection()->rowCount(), 2);
        EXPECT_FALSE(page.updateButton()->isEnabled());
        EXPECT_EQ(page.updateButton()->text(), "Buscar actualizaciones");
        auto *header = page.linksSection()->header()->findChild<QLabel *>();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->text(), "Enlaces");
        ToviAboutView enabled(
            sample(), ToviLanguage::en, [&] { ++checks; }, true, {}, defaults, QIcon(), none);
        enabled.updateButton()->click();
        // One call from one click also shows that building the two pages did not run a check by
        // itself.
        EXPECT_EQ(checks, 1);
    }
    {
        ToviAboutView page(sample(), ToviLanguage::en, {}, false, {}, defaults, QIcon(), none);
        QList<QUrl> opened;
        // Taking over openURL collects the addresses here, in click order.
        page.openURL = [&](const QUrl &url) { opened.append(url); };
        ASSERT_EQ(page.linkButtons().size(), 4);
        page.linkButtons()[0]->click();
        page.linkButtons()[3]->click();
        EXPECT_EQ(opened, QList<QUrl>({QUrl(ToviAboutInfo::websiteBase + "/convert"),
                                       QUrl(ToviAboutInfo::websiteBase + "/termos")}));
        EXPECT_EQ(page.linkButtons()[1]->accessibleDescription(), ToviAboutInfo::websiteBase + "/suporte");
    }
}

TEST(ToviAboutView, GreetingShowsTheMascotAndLightsTheSiblings)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    // Written before the page is built, so the mascot is off from the start and can only appear
    // through the greeting.
    defaults.setBoolean("tovi.zubo.visible", false);
    ToviAboutView page(sample(), ToviLanguage::en, {}, false, {}, defaults, QIcon(), twoSiblings);
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.isVisible(); }));
    // Two siblings: together, happy, no glow; with the setting off no mascot.
    EXPECT_EQ(page.icon()->level(), ToviFamilyLevel::together);
    EXPECT_FALSE(page.icon()->mascotShown());
    ASSERT_EQ(page.familyRow()->siblings().size(), 2);
    EXPECT_EQ(page.familyRow()->button(0)->toolTip(), "Tovi peek");

    // Four clicks do nothing; the fifth (Alt held, no secret action) greets.
    for (int i = 0; i < 4; ++i)
        page.icon()->click(10 + i * 0.3, false);
    EXPECT_FALSE(page.celebrating());
    // The click time is an argument, in seconds, so the series needs no real waiting: 10, 10.3,
    // 10.6, 10.9 and 11.2 are each 0.3 apart and count as one series.
    page.icon()->click(11.2, true);
    EXPECT_TRUE(page.celebrating());
    // The greeting overrides the setting, which is still false at this point.
    EXPECT_TRUE(page.icon()->mascotShown());
    EXPECT_EQ(page.icon()->mascot()->mood(), ZuboMood::happy);
    // The dots change over time, so the test waits for a threshold near the end value instead of
    // comparing exactly.
    ASSERT_TRUE(waitFor([&] { return page.familyRow()->dotLevel(1) > 0.9; }));
    // It ends by itself, and the mascot goes with it.
    ASSERT_TRUE(waitFor([&] { return !page.celebrating(); }));
    EXPECT_FALSE(page.icon()->mascotShown());
    ASSERT_TRUE(waitFor([&] { return page.familyRow()->dotLevel(0) < 0.05; }));

    // With an action for Alt, the fifth click with Alt calls it instead.
    int secrets = 0;
    page.icon()->onOptionSecret = [&] { ++secrets; };
    for (int i = 0; i < 5; ++i)
        page.icon()->click(30 + i * 0.1, true);
    // Alt was held on all five clicks, yet the action ran once: only the click that completes the
    // series looks at it.
    EXPECT_EQ(secrets, 1);
    EXPECT_FALSE(page.celebrating());

    // With the setting on, the mascot sits on the icon in the level's mood.
    defaults.setBoolean("tovi.zubo.visible", true);
    // Read straight after the write, with no events processed between: the icon must follow the
    // setting at once.
    EXPECT_TRUE(page.icon()->mascotShown());
    EXPECT_EQ(page.icon()->mascot()->mood(), ZuboMood::happy);
}

TEST(ToviAboutView, AloneTheIconShowsAnIdleMascot)
{
    TempDir dir;
    Defaults defaults({}, dir.path());
    ToviAboutView page(sample(), ToviLanguage::en, {}, false, {}, defaults, QIcon(),
                       [] { return QList<ToviFamilySibling>(); });
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.isVisible(); }));
    EXPECT_EQ(page.icon()->level(), ToviFamilyLevel::alone);
    // Nothing is stored for the mascot here, and it shows: visible is the fallback.
    EXPECT_TRUE(page.icon()->mascotShown());
    EXPECT_EQ(page.icon()->mascot()->mood(), ZuboMood::idle);
    EXPECT_FALSE(page.icon()->mascot()->look().glow);
    EXPECT_FALSE(page.icon()->mascot()->look().hat);
    EXPECT_TRUE(page.familyRow()->siblings().isEmpty());
}
