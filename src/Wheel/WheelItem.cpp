/*
 * Hashes commands and items to match their equality, and lists the formats among a wheel's items.
 */
#include "Wheel/WheelItem.h"

#include "Foundation/Localized.h"

namespace tovi {

size_t qHash(const WheelCommand &command, size_t seed)
{
    // The leading 0 or 1 keeps a format apart from a tool with the same number.
    if (const std::optional<OutputFormat> format = command.format())
        return qHashMulti(seed, 0, Formats::rawValue(*format));
    return qHashMulti(seed, 1, int(*command.fileTool()));
}

size_t qHash(const WheelItem &item, size_t seed)
{
    // has_value is hashed too, since equality tells a missing symbol from an empty name.
    return qHashMulti(seed, item.command, item.title, item.systemImage.has_value(),
                      item.systemImage.value_or(QString()));
}

namespace ConversionCatalog {

QList<OutputFormat> formats(const QList<WheelItem> &items)
{
    QList<OutputFormat> result;
    for (const WheelItem &item : items) {
        if (const std::optional<OutputFormat> format = item.command.format())
            result.append(*format);
    }
    return result;
}

} // namespace ConversionCatalog
} // namespace tovi
