#pragma once

#include "Foundation/Work.h"

#include <optional>

namespace tovi {

// A media file that this system cannot read: of a format the media layer
// does not know, or damaged (its format known, its bytes not what it says).
class UnreadableMediaError : public Error
{
public:
    enum class Cause { format, damage };

    explicit UnreadableMediaError(std::optional<QString> path = std::nullopt, Cause cause = Cause::format)
        : m_path(std::move(path))
        , m_cause(cause)
    {}
    // The error for a file the media library failed to open or read with
    // `averror` (one that MediaRead::isUnopenable accepts).
    static UnreadableMediaError of(const QString &path, int averror);

    const std::optional<QString> &path() const { return m_path; }
    Cause cause() const { return m_cause; }
    // "This system can’t read “<file name>”." (or "… read one of these files."),
    // or for damage "“<file name>” is damaged or in a format Tovi Convert can’t read."
    QString description() const override;
    bool operator==(const UnreadableMediaError &other) const
    {
        return m_path == other.m_path && m_cause == other.m_cause;
    }

private:
    std::optional<QString> m_path;
    Cause m_cause;
};

namespace MediaRead {

// Whether an FFmpeg error code (a negative AVERROR) says that the file's format
// is not recognised or cannot be parsed. Cancellation and I/O errors are not.
bool isUnopenable(int averror);

} // namespace MediaRead
} // namespace tovi
