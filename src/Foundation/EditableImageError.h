#pragma once

#include "Foundation/Work.h"

#include <QSize>
#include <QString>

namespace tovi {

// A picture that cannot be read, or a picture or package that cannot be produced.
class EditableImageError : public Error
{
public:
    enum class Kind { Unreadable, Unwritable, TooLarge };

    // "“<file name>” couldn’t be opened as an image."
    static EditableImageError unreadable(const QString &path) { return {Kind::Unreadable, path}; }
    // "“<file name>” couldn’t be saved."
    static EditableImageError unwritable(const QString &path) { return {Kind::Unwritable, path}; }
    // "“<file name>” is too large to open: <w> × <h> pixels, more than <m> megapixels."
    // Refused from its header, before any pixel is decoded.
    static EditableImageError tooLarge(const QString &path, QSize size, qint64 maximumPixels)
    {
        return {Kind::TooLarge, path, size, maximumPixels};
    }

    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    QString description() const override;
    // The picture that could not be read; a file that could not be saved is no source.
    QString failedFile() const override { return m_kind == Kind::Unwritable ? QString() : m_path; }
    bool operator==(const EditableImageError &other) const
    {
        return m_kind == other.m_kind && m_path == other.m_path && m_size == other.m_size
               && m_maximumPixels == other.m_maximumPixels;
    }

private:
    EditableImageError(Kind kind, QString path, QSize size = {}, qint64 maximumPixels = 0)
        : m_kind(kind)
        , m_path(std::move(path))
        , m_size(size)
        , m_maximumPixels(maximumPixels)
    {}
    Kind m_kind;
    QString m_path;
    QSize m_size;
    qint64 m_maximumPixels;
};

} // namespace tovi
