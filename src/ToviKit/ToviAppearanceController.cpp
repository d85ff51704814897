#include "ToviKit/ToviAppearanceController.h"

#include "Foundation/Defaults.h"
#include "ToviKit/ToviTheme.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <cmath>

namespace tovi {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");

// The portal wraps values in one or two variants depending on its version.
QVariant unwrap(QVariant v)
{
    for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

// The accent colour: a (ddd) structure of sRGB fractions; out of range means unset.
QColor accentFrom(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
    if (arg.currentType() != QDBusArgument::StructureType)
        return {};
    double r = -1, g = -1, b = -1;
    arg.beginStructure();
    arg >> r >> g >> b;
    arg.endStructure();
    for (double c : {r, g, b}) {
        if (!std::isfinite(c) || c < 0 || c > 1)
            return {};
    }
    return QColor::fromRgbF(float(r), float(g), float(b));
}

} // namespace

ToviAppearanceController &ToviAppearanceController::instance()
{
    static ToviAppearanceController *controller = [] {
        auto *c = new ToviAppearanceController;
        c->listenToDesktop();
        return c;
    }();
    return *controller;
}

ToviAppearanceController::ToviAppearanceController()
    : QObject(QCoreApplication::instance())
{}

QColor ToviAppearanceController::accent() const
{
    return m_desktopAccent.isValid() ? m_desktopAccent : ToviTheme::accent();
}

void ToviAppearanceController::apply(ToviAppearance appearance)
{
    m_choice = appearance;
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
    if (m_applied)
        refresh(true);
}

void ToviAppearanceController::refresh(bool force)
{
    const bool dark = ToviAppearances::effectiveDark(m_choice, m_desktopDark);
    if (!force && dark == m_dark)
        return;
    m_dark = dark;
    m_applied = true;
    QApplication::setPalette(ToviAppearances::palette(dark, accent()));
    Q_EMIT appearanceChanged(dark);
}

void ToviAppearanceController::listenToDesktop()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return; // no session bus: light, motion on
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readSetting(kAppearanceNamespace, QStringLiteral("color-scheme"));
    readSetting(kAppearanceNamespace, QStringLiteral("accent-color"));
    readSetting(kGnomeInterface, QStringLiteral("enable-animations"));
}

void ToviAppearanceController::readSetting(const QString &ns, const QString &key)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    call << ns << key;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ns, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return; // no portal or no such setting: keep the defaults
        settingChanged(ns, key, reply.arguments().constFirst());
    });
}

void ToviAppearanceController::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    settingChanged(ns, key, value.variant());
}

void ToviAppearanceController::settingChanged(const QString &ns, const QString &key, const QVariant &raw)
{
    const QVariant value = unwrap(raw);
    if (ns == kAppearanceNamespace && key == QLatin1String("color-scheme")) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        setDesktopPrefersDark(ok && ToviAppearances::desktopPrefersDark(scheme));
    } else if (ns == kAppearanceNamespace && key == QLatin1String("accent-color")) {
        setDesktopAccent(accentFrom(value));
    } else if (ns == kGnomeInterface && key == QLatin1String("enable-animations")) {
        if (value.userType() == QMetaType::Bool)
            ToviMotion::setSystemReduceMotion(!value.toBool());
    }
}

// --- Row --------------------------------------------------------------------

namespace {
QList<ToviPickerOption> appearanceOptions(ToviLanguage language)
{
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
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(ToviAppearances::defaultsKey))
            showStored();
    });
    connect(picker(), &ToviPicker::chosen, this, [this](const QVariant &value) {
        const auto appearance = static_cast<ToviAppearance>(value.toInt());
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
