#include "Foundation/UnreadableMediaError.h"

#include "Foundation/Localized.h"

#include <QFileInfo>

namespace tovi {

QString UnreadableMediaError::description() const
{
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
} // namespace tovi
