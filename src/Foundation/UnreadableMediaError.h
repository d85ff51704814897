#pragma once

#include "Foundation/Work.h"

#include <optional>

namespace tovi {

// A media file that this system cannot read.
class UnreadableMediaError : public Error
{
public:
    explicit UnreadableMediaError(std::optional<QString> path = std::nullopt)
        : m_path(std::move(path))
    {}

    const std::optional<QString> &path() const { return m_path; }
    // "This system can’t read “<file name>”." or "… read one of these files."
    QString description() const override;
    bool operator==(const UnreadableMediaError &other) const { return m_path == other.m_path; }

private:
    std::optional<QString> m_path;
};

namespace MediaRead {

// Whether an FFmpeg error code (a negative AVERROR) says that the file's format
// is not recognised or cannot be parsed. Cancellation and I/O errors are not.
bool isUnopenable(int averror);

} // namespace MediaRead
} // namespace tovi
