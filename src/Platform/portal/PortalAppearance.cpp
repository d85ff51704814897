/*
 * Reads the desktop's look from the settings portal over the session bus and passes it on as
 * signals. start() subscribes to changes and then asks for the three current values without
 * blocking. Replies and later changes both end in settingChanged(), which unwraps the value,
 * checks it and emits the matching signal. Nothing is emitted for a setting that can't be read, so
 * listeners need defaults of their own.
 */
#include "Platform/portal/PortalAppearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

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
    // Stops at the first value that is not a variant, and after three layers at the latest. A
    // number wrapped twice takes two rounds.
    for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

// The accent colour: a (ddd) structure of sRGB fractions; out of range means unset.
QColor accentFrom(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    // const matters: on a const QDBusArgument, beginStructure() and endStructure() are the reading
    // overloads, while the others are for writing.
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
    if (arg.currentType() != QDBusArgument::StructureType)
        return {};
    double r = -1, g = -1, b = -1;
    arg.beginStructure();
    arg >> r >> g >> b;
    arg.endStructure();
    for (double c : {r, g, b}) {
        // NaN fails both range comparisons, so it needs the isfinite() test to be rejected.
        if (!std::isfinite(c) || c < 0 || c > 1)
            return {};
    }
    return QColor::fromRgbF(float(r), float(g), float(b));
}

} // namespace

PortalAppearance::PortalAppearance(QObject *parent)
    : DesktopAppearance(parent)
{}

void PortalAppearance::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return; // no session bus: light, motion on
    // Subscribed before the reads, so a change made while they are under way is not missed. The
    // SLOT text is matched at run time and must agree with the declared slot's signature.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(kAppearanceNamespace, QStringLiteral("color-scheme"));
    read(kAppearanceNamespace, QStringLiteral("accent-color"));
    read(kGnomeInterface, QStringLiteral("enable-animations"));
}

void PortalAppearance::read(const QString &ns, const QString &key)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    call << ns << key;
    // Gives up after 2000 ms, which arrives as an error reply. The watcher is a child of this
    // object, so it goes with it if no reply has come; otherwise the handler deletes it.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ns, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return; // no portal or no such setting: keep the defaults
        settingChanged(ns, key, reply.arguments().constFirst());
    });
}

void PortalAppearance::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    settingChanged(ns, key, value.variant());
}

void PortalAppearance::settingChanged(const QString &ns, const QString &key, const QVariant &raw)
{
    const QVariant value = unwrap(raw);
    if (ns == kAppearanceNamespace && key == QLatin1String("color-scheme")) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        // A value that doesn't convert to a number is reported as 0, no preference.
        Q_EMIT colorSchemeChanged(ok ? scheme : 0);
    } else if (ns == kAppearanceNamespace && key == QLatin1String("accent-color")) {
        // An unset or malformed accent is still emitted, as an invalid colour, so listeners can
        // drop an earlier one.
        Q_EMIT accentChanged(accentFrom(value));
    } else if (ns == kGnomeInterface && key == QLatin1String("enable-animations")) {
        // Values of another type are ignored, leaving the last reported state standing.
        if (value.userType() == QMetaType::Bool)
            Q_EMIT animationsChanged(value.toBool());
    }
}

} // namespace tovi
