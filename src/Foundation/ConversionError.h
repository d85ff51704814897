#pragma once

#include "Foundation/Work.h"

#include <QStringList>

namespace tovi {

// The converters' own error.
class ConversionError : public Error
{
public:
    enum class Kind { Unsupported, Unreadable, Failed };

    // "This conversion isn’t supported: <pair>." — pair is usually unsupportedPair(a, b).
    static ConversionError unsupported(const QString &pair);
    // "“<file name>” couldn’t be read."
    static ConversionError unreadable(const QString &path);
    // A finished, already localized message, shown as is.
    static ConversionError failed(const QString &message);

    // "%1 to %2" with the two labels.
    static QString unsupportedPair(const QString &from, const QString &to);

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }
    QString description() const override;
    // The unreadable file.
    QString failedFile() const override { return m_kind == Kind::Unreadable ? m_payload : QString(); }

    bool operator==(const ConversionError &other) const
    {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    ConversionError(Kind kind, QString payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {}
    Kind m_kind;
    QString m_payload;
};

// A job that saved something and still failed in part (an archive with members
// that could not be extracted): the saved paths count as saved, and the
// message, already worded for the user, as the job's failure.
class PartlySaved : public Error
{
public:
    PartlySaved(QStringList saved, QString message)
        : saved(std::move(saved))
        , message(std::move(message))
    {}

    QStringList saved;
    QString message;
    QString description() const override { return message; }
};

// A job cancelled after it had saved some of its files (the pages of a PDF
// written before the cancel): those count as saved, the job as cancelled.
class SavedBeforeCancel : public Cancelled
{
public:
    explicit SavedBeforeCancel(QStringList saved)
        : saved(std::move(saved))
    {}

    QStringList saved;
};

} // namespace tovi
