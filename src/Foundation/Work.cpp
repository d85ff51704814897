/*
 * Turns an error's description into what() text, and a stop request into a thrown Cancelled.
 */
#include "Foundation/Work.h"

#include "Foundation/Localized.h"

namespace tovi {

const char *Error::what() const noexcept
{
    try {
        // Kept in the member so that the pointer returned stays valid after this call.
        m_what = description().toStdString();
    } catch (...) {
        return "tovi::Error";
    }
    return m_what.c_str();
}

QString Cancelled::description() const
{
    return tr("Cancelled");
}

void throwIfCancelled(const CancelToken &token)
{
    if (token.stop_requested())
        throw Cancelled();
}

} // namespace tovi
