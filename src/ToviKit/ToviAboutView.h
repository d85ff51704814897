#pragma once

// The kit's About page: the application's icon (with a hidden greeting) and
// identity, the row of sibling applications found on this computer, an
// optional update check, links to the maker's website, and the credits.

#include "ToviKit/ToviAboutInfo.h"
#include "ToviKit/ToviFamily.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QTimer;

namespace tovi {

class Defaults;
class SpringAnimation;
class ToviButton;
class ToviSection;
class ZuboView;

using ToviSiblingsProvider = std::function<QList<ToviFamilySibling>()>;

// The icon of the About page. Five quick clicks start the greeting (the
// mascot over the icon, the siblings' dots lit) for four seconds, or call
// onOptionSecret when Alt is held and it is set. The mascot sits on the icon
// while the mascot setting is on, in the mood of the family's level.
class ToviSecretIcon : public QWidget
{
    Q_OBJECT
public:
    ToviSecretIcon(const QIcon &image, double size, Defaults &defaults, QWidget *parent = nullptr);

    bool celebrating() const { return m_celebrating; }
    // Shows the greeting's state (the page owns it).
    void setCelebrating(bool on);
    ToviFamilyLevel level() const { return m_level; }
    ZuboView *mascot() const { return m_mascot; }
    bool mascotShown() const;

    // A click at `at` seconds of the monotonic clock, with Alt held or not.
    void click(double at, bool altHeld);

    std::function<void()> onOptionSecret;
    // Asks the page to start or end the greeting.
    std::function<void(bool)> onCelebrate;
    ToviSiblingsProvider siblings;
    std::function<double()> clock;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow(bool animated);
    QRect iconRect() const;
    QIcon m_image;
    double m_size;
    QPointer<Defaults> m_defaults;
    ToviSecretTaps m_taps;
    ToviFamilyLevel m_level = ToviFamilyLevel::alone;
    bool m_celebrating = false;
    bool m_mascotOn = false;
    ZuboView *m_mascot;
    SpringAnimation *m_presence;
};

// The installed siblings' icons; each opens its application, and lights a
// green dot while the greeting runs (one after another).
class ToviFamilyRow : public QWidget
{
    Q_OBJECT
public:
    ToviFamilyRow(double iconSize, QWidget *parent = nullptr);

    void setCelebrating(bool on);
    bool celebrating() const { return m_celebrating; }
    const QList<ToviFamilySibling> &siblings() const { return m_siblings; }
    QAbstractButton *button(int index) const { return m_buttons.value(index); }
    // The glow of each dot, 0 … 1.
    double dotLevel(int index) const { return m_levels.value(index); }
    // Reads the siblings again (done each time the row is shown).
    void reload();

    ToviSiblingsProvider provider;
    // Called when the icons shown changed (the row's height with them).
    std::function<void()> onChanged;

protected:
    void showEvent(QShowEvent *event) override;

private:
    double m_iconSize;
    bool m_celebrating = false;
    QList<ToviFamilySibling> m_siblings;
    QList<QAbstractButton *> m_buttons;
    QList<double> m_levels;
    QList<SpringAnimation *> m_dots;
    QList<QTimer *> m_delays;
};

// The page. The `updatesExtra` widgets become further rows of the first
// section; the update row shows only with an onCheckForUpdates callback and
// is enabled only when canCheckForUpdates.
class ToviAboutView : public QWidget
{
    Q_OBJECT
public:
    ToviAboutView(const ToviAboutInfo &info, ToviLanguage language, std::function<void()> onCheckForUpdates,
                  bool canCheckForUpdates, const QList<QWidget *> &updatesExtra, Defaults &defaults, const QIcon &icon,
                  const ToviSiblingsProvider &siblings, QWidget *parent = nullptr);
    // The standard defaults, the application's icon and the installed siblings.
    ToviAboutView(const ToviAboutInfo &info, ToviLanguage language, std::function<void()> onCheckForUpdates,
                  bool canCheckForUpdates, const QList<QWidget *> &updatesExtra = {}, QWidget *parent = nullptr);

    bool celebrating() const { return m_celebrating; }
    void setCelebrating(bool on);

    ToviSecretIcon *icon() const { return m_icon; }
    ToviFamilyRow *familyRow() const { return m_family; }
    ToviSection *firstSection() const { return m_first; }
    ToviSection *linksSection() const { return m_links; }
    // The update button, null without onCheckForUpdates.
    ToviButton *updateButton() const { return m_updateButton; }
    QLabel *versionLabel() const { return m_version; }
    QList<QAbstractButton *> linkButtons() const { return m_linkButtons; }

    // Opens a link (QDesktopServices by default; tests replace it).
    std::function<void(const QUrl &)> openURL;

private:
    bool m_celebrating = false;
    ToviSecretIcon *m_icon;
    ToviFamilyRow *m_family;
    ToviSection *m_first;
    ToviSection *m_links;
    ToviButton *m_updateButton = nullptr;
    QLabel *m_version;
    QList<QAbstractButton *> m_linkButtons;
};

} // namespace tovi
