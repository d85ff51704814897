#pragma once

// The onboarding panel kit: a borderless dark panel hanging from the top edge
// of the screen, its chrome, and a row showing whether a permission is granted.
// This application ships the kit but opens no panel of its own.

#include "ToviKit/ToviKitText.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QScreen;

namespace tovi {

class ToviOnboardingPanelController : public QObject
{
    Q_OBJECT
public:
    ToviOnboardingPanelController();
    ~ToviOnboardingPanelController() override;

    // Shows a panel of this size with the content, replacing one shown before.
    void show(QSize size, const std::function<QWidget *()> &content);
    void close();
    bool isVisible() const;
    QWidget *panel() const { return m_panel; }

    // Top-left corner of a rectangle of `size` centred horizontally on
    // `screen` and touching its top edge.
    static QPoint origin(QSize size, const QRect &screen);
    // The screen to use: the primary screen, else the first; none without screens.
    static QScreen *preferredScreen();

private:
    QPointer<QWidget> m_panel;
};

// The panel's frame: the content padded 24 left and right, 20 at the top and
// 24 at the bottom, on black with rounded bottom corners, always dark.
class ToviOnboardingPanelChrome : public QWidget
{
    Q_OBJECT
public:
    ToviOnboardingPanelChrome(QSize size, QWidget *content, QWidget *parent = nullptr);
    QWidget *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
};

// A permission: a green or red dot, title and detail, and a button that sets
// it up (disabled once granted).
class ToviPermissionRow : public QWidget
{
    Q_OBJECT
public:
    ToviPermissionRow(const QString &title, const QString &detail, bool granted, ToviLanguage language,
                      std::function<void()> grant, QWidget *parent = nullptr);
    bool granted() const { return m_granted; }
    QAbstractButton *button() const { return m_button; }
    QLabel *detailLabel() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitDetail();
    bool m_granted;
    QAbstractButton *m_button;
    QLabel *m_detail;
    QString m_detailText;
};

} // namespace tovi
