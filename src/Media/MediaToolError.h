#pragma once

#include "Foundation/Work.h"

#include <QString>

namespace tovi {

// The media tools' own error, each case with a fixed text.
class MediaToolError : public Error
{
public:
    enum class Kind { noVideo, cannotExport, failed, notSmaller };

    // "“<file name>” has no video track."
    static MediaToolError noVideo(const QString &path);
    // "This file can’t be exported <phrase>." — phrase such as "as MP4".
    static MediaToolError cannotExport(const QString &phrase);
    // An already localized text, shown as is.
    static MediaToolError failed(const QString &message);
    // "Already as small as it gets — nothing saved." or the plural for `count` files.
    static MediaToolError notSmaller(int count);

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }
    int count() const { return m_count; }
    QString description() const override;
    bool operator==(const MediaToolError &other) const
    {
        return m_kind == other.m_kind && m_payload == other.m_payload && m_count == other.m_count;
    }

private:
    MediaToolError(Kind kind, QString payload, int count = 0)
        : m_kind(kind)
        , m_payload(std::move(payload))
        , m_count(count)
    {}
    Kind m_kind;
    QString m_payload;
    int m_count;
};

// A failure of the media library while reading a file (FFmpeg's negative
// AVERROR code), shown as "“<file name>” couldn’t be read.".
class MediaLibraryError : public Error
{
public:
    MediaLibraryError(int code, QString path)
        : m_code(code)
        , m_path(std::move(path))
    {}
    int code() const { return m_code; }
    const QString &path() const { return m_path; }
    QString description() const override;

private:
    int m_code;
    QString m_path;
};

} // namespace tovi
