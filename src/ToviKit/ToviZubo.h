#pragma once

// The mascot on screen: the animated figure, the toast's cameo and the
// settings row that switches the mascot on and off.

#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviKitText.h"
#include "ToviKit/ZuboFigure.h"

#include <QPointer>
#include <QWidget>

class QTimer;
class QVariantAnimation;

namespace tovi {

class Defaults;
class SpringAnimation;

// The figure in one mood. Changing the mood starts a fresh figure (upright,
// eyes open, hopping again where the mood hops). It blinks every 2.5 to 5.5 s
// while shown, Reduce Motion or not; with Reduce Motion it neither sways nor
// hops. It takes no input and is invisible to assistive technology.
class ZuboView : public QWidget
{
    Q_OBJECT
public:
    explicit ZuboView(ZuboMood mood = ZuboMood::idle, double size = 16, QWidget *parent = nullptr);
    ~ZuboView() override;

    ZuboMood mood() const { return m_look.mood; }
    void setMood(ZuboMood mood);
    double figureSize() const { return m_look.size; }
    void setFigureSize(double size);
    void setResident(bool on);
    void setGlow(bool on);
    void setHat(bool on);
    const ZuboLook &look() const { return m_look; }
    const ZuboPose &pose() const { return m_pose; }

    // The figure's layout frame (1.75 × 1.42 sizes).
    static QSizeF frame(double size);
    // Blink loops running now, across all figures.
    static int liveBlinkLoops();

    // How far the figure has come in, 0 … 1: it grows from 0.3 about its
    // bottom centre and fades in (the cameo's insertion transition).
    void setPresence(double presence);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void start();
    void stop();
    void scheduleBlink();
    void blinkOnce();
    void animateBlink(double to);

    ZuboLook m_look;
    ZuboPose m_pose;
    double m_presence = 1;
    bool m_running = false;
    QVariantAnimation *m_phase;
    SpringAnimation *m_hop;
    QVariantAnimation *m_blink;
    QTimer *m_blinkTimer;
    QTimer *m_reopenTimer;
    QTimer *m_landTimer;
};

// The mascot in a toast: nothing (and no room) while the setting
// "tovi.zubo.visible" is off; otherwise the figure with a soft shadow, coming
// and going with a scale from the bottom and a fade.
class ToviZuboCameo : public QWidget
{
    Q_OBJECT
public:
    ToviZuboCameo(ZuboMood mood, double size, bool defaultVisible, Defaults &defaults, QWidget *parent = nullptr);
    ToviZuboCameo(ZuboMood mood, double size, bool defaultVisible, QWidget *parent = nullptr);

    bool isShown() const { return m_shown; }
    ZuboView *figure() const { return m_figure; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow(bool animated);
    QPointer<Defaults> m_defaults;
    bool m_default;
    bool m_shown = false;
    ZuboView *m_figure;
    SpringAnimation *m_presence;
};

// The switch row for the mascot, titled in the kit's language, bound to
// "tovi.zubo.visible" (`defaultVisible` while nothing is stored).
class ToviZuboToggleRow : public ToviToggleRow
{
    Q_OBJECT
public:
    ToviZuboToggleRow(bool defaultVisible, Defaults &defaults, QWidget *parent = nullptr);
    explicit ToviZuboToggleRow(bool defaultVisible, QWidget *parent = nullptr);
    ToviZuboToggleRow(bool defaultVisible, Defaults &defaults, ToviLanguage language, QWidget *parent = nullptr);
};

} // namespace tovi
