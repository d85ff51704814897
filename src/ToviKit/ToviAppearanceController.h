#pragma once

// Applies the appearance setting to the whole application (its palette) and
// follows the desktop: its colour scheme, accent colour and animation setting
// as the platform's DesktopAppearance reports them.

#include "ToviKit/ToviAppearance.h"
#include "ToviKit/ToviForm.h"

#include <QColor>
#include <QObject>
#include <QPointer>

namespace tovi {

class Defaults;
class DesktopAppearance;

class ToviAppearanceController : public QObject
{
    Q_OBJECT
public:
    // The application's one controller.
    static ToviAppearanceController &instance();
    // Follows what `desktop` reports from now on.
    void follow(DesktopAppearance &desktop);

    ToviAppearance choice() const { return m_choice; }
    bool isDark() const { return m_dark; }
    bool desktopPrefersDark() const { return m_desktopDark; }
    QColor accent() const;

    // Sets the choice and applies it to the application at once (stores nothing).
    void apply(ToviAppearance appearance);
    // Reads the stored choice and applies it.
    void applyStored(const Defaults &defaults);

    // What the desktop reports (what it follows calls these; tests too).
    void setDesktopPrefersDark(bool dark);
    void setDesktopAccent(const QColor &accent);

Q_SIGNALS:
    // The application turned dark or light.
    void appearanceChanged(bool dark);

private:
    ToviAppearanceController();
    void refresh(bool force);

    ToviAppearance m_choice = ToviAppearances::fallback;
    bool m_desktopDark = false;
    bool m_dark = false;
    bool m_applied = false;
    QColor m_desktopAccent;
};

// The settings row of the appearance: the kit's title and a picker of light,
// dark and auto. Choosing stores the choice under "tovi.appearance" and
// applies it at once; a change stored elsewhere shows at once.
class ToviAppearanceRow : public ToviRowWithControl
{
    Q_OBJECT
public:
    explicit ToviAppearanceRow(QWidget *parent = nullptr);
    ToviAppearanceRow(Defaults &defaults, ToviLanguage language, QWidget *parent = nullptr);
    ToviPicker *picker() const;

private:
    void showStored();
    QPointer<Defaults> m_defaults;
};

} // namespace tovi
