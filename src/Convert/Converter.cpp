#include "Convert/Converter.h"

#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/Localized.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi::Converter {

QString pageLabel()
{
    return tr("Page");
}

namespace {

// Whether an empty file of this kind is damaged: archives, and documents but
// plain text, Markdown and HTML (an empty text is a text).
bool emptyIsDamaged(const SourceFacts &source)
{
    static const QStringList texts{"txt", "text", "md", "markdown", "html", "htm", "xhtml"};
    return source.kind == FileKind::archive
           || (source.kind == FileKind::document && !texts.contains(source.resolvedExtension));
}

// Every source a route reads must be a regular file we may open: a FIFO or a
// device would block or never end, and a file we may not read is reported as
// such rather than as a pair no route takes. An empty archive or document of a
// format that is never empty is damaged.
void checkSource(const SourceFacts &source, OutputFormat target)
{
    if (!source.target.exists || source.target.isDirectory)
        return;
    if (!source.target.isRegular)
        throw ConversionError::unreadable(source.path);
    const int fd = ::open(QFile::encodeName(source.target.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ConversionError::unreadable(source.path);
    struct stat st;
    const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    ::close(fd);
    const bool packs = target == OutputFormat::zip || target == OutputFormat::tar || target == OutputFormat::tgz;
    if (!empty || packs || !emptyIsDamaged(source))
        return;
    const QString name = FailureMessage::shownName(QFileInfo(source.path).fileName());
    if (source.kind == FileKind::archive)
        throw ConversionError::failed(tr("“%1” is damaged or isn’t an archive Tovi Convert can open.", name));
    throw ConversionError::failed(tr("“%1” is damaged or in a format Tovi Convert can’t read.", name));
}

} // namespace

QStringList run(const ConversionRequest &request)
{
    for (const QString &path : request.sources)
        checkSource(SourceFacts::of(path), request.target);
    const SourceFacts source = SourceFacts::of(request.source());
    if (const Route *route = Routes::find(source, request.target))
        return route->run(request);
    Routes::unsupported(source, request.target);
}

QStringList run(const QString &source, OutputFormat target, const OutputSettings &settings, const Progress &progress,
                const CancelToken &cancel)
{
    return run(ConversionRequest{{source}, target, settings, progress, cancel});
}

} // namespace tovi::Converter
