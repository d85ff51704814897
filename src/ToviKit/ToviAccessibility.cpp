/*
 * Gives assistive technology what it reads from widgets: one path renames a widget and raises an
 * alert for it, the other marks a widget with a dynamic property that a Qt accessibility factory
 * looks for when it builds interfaces.
 */
#include "ToviKit/ToviAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace tovi {

namespace {

const char *const kHeadingProperty = "toviAccessibleHeading";

// Null for an unmarked widget lets Qt try its other factories, so ordinary widgets keep their
// usual interface.
QAccessibleInterface *headingFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->property(kHeadingProperty).toBool())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Heading, widget->accessibleName());
}

} // namespace

void ToviAccessibility::announce(QWidget *source, const QString &text)
{
    if (!source || text.isEmpty())
        return;
    // The name goes in before the event, so a reader that answers the alert by querying the widget
    // finds the text.
    source->setAccessibleName(text);
    QAccessibleEvent event(source, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void ToviAccessibility::markAsHeading(QWidget *widget, const QString &title)
{
    // The static initialiser runs once, so the factory is installed a single time however many
    // widgets are marked.
    static const bool installed = (QAccessible::installFactory(headingFactory), true);
    Q_UNUSED(installed);
    if (!widget)
        return;
    // The property first: naming the widget may already build its interface.
    widget->setProperty(kHeadingProperty, true);
    // An interface built before the mark keeps its old role: drop it.
    if (QAccessibleInterface *built = QAccessible::queryAccessibleInterface(widget);
        built && built->role() != QAccessible::Heading)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(built));
    widget->setAccessibleName(title);
}

} // namespace tovi
