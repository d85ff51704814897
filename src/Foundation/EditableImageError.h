#pragma once

#include "Foundation/Work.h"

#include <QString>

namespace tovi {

// A picture that cannot be read, or a picture or package that cannot be produced.
class EditableImageError : public Error
{
public:
    enum class Kind { Unreadable, Unwritable };

    // "“<file name>” couldn’t be opened as an image."
    static EditableImageError unreadable(const QString &path) { return {Kind::Unreadable, path}; }
    // "“<file name>” couldn’t be saved."
    static EditableImageError unwritable(const QString &path) { return {Kind::Unwritable, path}; }

    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    QString description() const override;
    bool operator==(const EditableImageError &other) const { return m_kind == other.m_kind && m_path == other.m_path; }

private:
    EditableImageError(Kind kind, QString path)
        : m_kind(kind)
        , m_path(std::move(path))
    {}
    Kind m_kind;
    QString m_path;
};

} // namespace tovi
