#pragma once

#include <QCoreApplication>
#include <QString>

#include <type_traits>

namespace tovi {

namespace detail {
inline QString asText(const QString &s)
{
    return s;
}
inline QString asText(const char *s)
{
    return QString::fromUtf8(s);
}
template <typename T>
requires std::is_arithmetic_v<T> QString asText(T n)
{
    return QString::number(n);
}
} // namespace detail

// Looks up an English source text in the "tovi" translation context and fills
// %1, %2 … in one pass (an argument holding "%2" is never substituted again).
inline QString tr(const char *source)
{
    return QCoreApplication::translate("tovi", source);
}

template <typename... Args> QString tr(const char *source, const Args &...args)
{
    return QCoreApplication::translate("tovi", source).arg(detail::asText(args)...);
}

} // namespace tovi
