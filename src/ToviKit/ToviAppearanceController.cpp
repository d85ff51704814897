/*
 * Keeps the application's palette in step with two inputs, the user's choice and what the desktop
 * reports. Each change lands in a member and then goes through refresh(), which sets the palette
 * and signals only when the result differs or is forced. Desktop reports that come before the
 * first apply() are just remembered. The settings row writes a choice to the store and hands it to
 * the controller, and it listens to the store to show changes made elsewhere.
 */
#include "ToviKit/ToviAppearanceController.h"

#include "Foundation/Defaults.h"
#include "Platform/DesktopAppearance.h"
#include "ToviKit/ToviTheme.h"

#include <QApplication>
namespace tovi {

ToviAppearanceController &ToviAppearanceController::instance()
{
    // The application object becomes the parent and deletes the controller with itself, so the
    // first call belongs after that object is created and the reference must not be used once it
    // is gone.
    static auto *controller = new ToviAppearanceController;
    return *controller;
}

ToviAppearanceController::ToviAppearanceController()
    : QObject(QCoreApplication::instance())
{}

QColor ToviAppearanceController::accent() const
{
    // An invalid colour means the desktop has given no accent, and the kit's own is used.
    return m_desktopAccent.isValid() ? m_desktopAccent : ToviTheme::accent();
}

void ToviAppearanceController::apply(ToviAppearance appearance)
{
    m_choice = appearance;
    // The first apply is forced: m_dark starts false, so a light result would otherwise look
    // unchanged and no palette would be set.
    refresh(!m_applied);
}

void ToviAppearanceController::applyStored(const Defaults &defaults)
{
    apply(ToviAppearances::stored(defaults));
}

void ToviAppearanceController::setDesktopPrefersDark(bool dark)
{
    m_desktopDark = dark;
    if (m_applied)
        refresh(false);
}

void ToviAppearanceController::setDesktopAccent(const QColor &accent)
{
    if (accent == m_desktopAccent)
        return;
    m_desktopAccent = accent;
    // Forced because a new accent changes the palette even when dark stays as it was;
    // appearanceChanged then repeats the same value.
    if (m_applied)
        refresh(true);
}

void ToviAppearanceController::refresh(bool force)
{
    const bool dark = ToviAppearances::effectiveDark(m_choice, m_desktopDark);
    if (!force && dark == m_dark)
        return;
    // State is updated before the palette and the signal go out, so a slot that asks isDark() gets
    // the new answer.
    m_dark = dark;
    m_applied = true;
    QApplication::setPalette(ToviAppearances::palette(dark, accent()));
    Q_EMIT appearanceChanged(dark);
}

void ToviAppearanceController::follow(DesktopAppearance &desktop)
{
    connect(&desktop, &DesktopAppearance::colorSchemeChanged, this,
            [this](quint32 scheme) { setDesktopPrefersDark(ToviAppearances::desktopPrefersDark(scheme)); });
    connect(&desktop, &DesktopAppearance::accentChanged, this, &ToviAppearanceController::setDesktopAccent);
    connect(&desktop, &DesktopAppearance::animationsChanged, this,
            [](bool enabled) { ToviMotion::setSystemReduceMotion(!enabled); });
}

// --- Row --------------------------------------------------------------------

namespace {
QList<ToviPickerOption> appearanceOptions(ToviLanguage language)
{
    // Values travel as int, and showStored() must wrap them the same way for the picker to find a
    // match.
    QList<ToviPickerOption> options;
    for (ToviAppearance a : ToviAppearances::all)
        options.append({QVariant::fromValue(int(a)), ToviAppearances::title(a, language)});
    return options;
}
} // namespace

ToviAppearanceRow::ToviAppearanceRow(QWidget *parent)
    : ToviAppearanceRow(Defaults::standard(), ToviLanguages::current(), parent)
{}

ToviAppearanceRow::ToviAppearanceRow(Defaults &defaults, ToviLanguage language, QWidget *parent)
    : ToviRowWithControl(ToviKitStrings::text(ToviKitText::appearance, language), QString(),
                         new ToviPicker(appearanceOptions(language)), parent)
    , m_defaults(&defaults)
{
    showStored();
    // Storing a choice can come back through this handler; it ends there, because setSelection()
    // doesn't emit chosen.
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(ToviAppearances::defaultsKey))
            showStored();
    });
    connect(picker(), &ToviPicker::chosen, this, [this](const QVariant &value) {
        const auto appearance = static_cast<ToviAppearance>(value.toInt());
        // With the store gone the choice still applies, it just isn't kept.
        if (m_defaults)
            ToviAppearances::store(appearance, *m_defaults);
        ToviAppearanceController::instance().apply(appearance);
    });
}

ToviPicker *ToviAppearanceRow::picker() const
{
    return static_cast<ToviPicker *>(control());
}

void ToviAppearanceRow::showStored()
{
    const ToviAppearance a = m_defaults ? ToviAppearances::stored(*m_defaults) : ToviAppearances::fallback;
    picker()->setSelection(QVariant::fromValue(int(a)));
}

} // namespace tovi
