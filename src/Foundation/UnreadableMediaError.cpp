#include "Foundation/UnreadableMediaError.h"

#include "Foundation/FailureMessage.h"
#include "Foundation/Localized.h"

#include <QFileInfo>

namespace tovi {

QString UnreadableMediaError::description() const
{
    if (m_cause == Cause::damage && m_path)
        return tr("“%1” is damaged or in a format Tovi Convert can’t read.",
                  FailureMessage::shownName(QFileInfo(*m_path).fileName()));
    const QString subject =
        m_path ? QStringLiteral("“") + QFileInfo(*m_path).fileName() + QStringLiteral("”") : tr("one of these files");
    return tr("This system can’t read %1.", subject);
}

namespace MediaRead {

namespace {

// FFmpeg's error tags (libavutil/error.h), kept here so that the probes do not
// depend on the FFmpeg headers.
constexpr int tag(int a, int b, int c, int d)
{
    return -int(unsigned(a) | (unsigned(b) << 8) | (unsigned(c) << 16) | (unsigned(d) << 24));
}

constexpr int invalidData = tag('I', 'N', 'D', 'A');
constexpr int demuxerNotFound = tag(0xF8, 'D', 'E', 'M');

} // namespace

bool isUnopenable(int averror)
{
    return averror == invalidData || averror == demuxerNotFound;
}

} // namespace MediaRead

UnreadableMediaError UnreadableMediaError::of(const QString &path, int averror)
{
    // Data the reader of a known format could not make sense of: no format
    // was missing, so the file is damaged (or not what its name says).
    return UnreadableMediaError(path, averror == MediaRead::invalidData ? Cause::damage : Cause::format);
}

} // namespace tovi
