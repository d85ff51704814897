/*
 * Works out a free path beside a source for its output. destination() takes the bare name, drops
 * leading full stops, splits off a suffix word that is already there, cuts the stem so that stem,
 * suffix and extension fit the byte limit, and then counts up until no item has the name. It only
 * looks at the disk, so the name can still be taken before it is claimed.
 */
#include "Foundation/OutputNaming.h"

#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <sys/stat.h>

namespace tovi::OutputNaming {

namespace {

int utf8Length(const QString &text)
{
    return int(text.toUtf8().size());
}

// Tab and the Unicode space separators; line breaks are not trimmed.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString untitled()
{
    return tr("Untitled");
}

// lstat does not follow links, so a link whose target is gone still counts as taken.
bool itemExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The name without its path extension.
QString baseName(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    const QString extension = FileKinds::pathExtension(path);
    if (!extension.isEmpty())
        name.chop(extension.size() + 1);
    return name;
}

} // namespace

QString visibleName(const QString &name)
{
    qsizetype i = 0;
    while (i < name.size() && name.at(i) == u'.')
        ++i;
    return i == name.size() ? untitled() : name.mid(i);
}

QString truncated(const QString &text, int maxBytes)
{
    if (utf8Length(text) <= maxBytes)
        return text;
    // A long suffix or extension can leave a budget of zero or less; the limit then stays at one
    // byte.
    const int limit = maxBytes < 1 ? 1 : maxBytes;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    int bytes = 0;
    // `kept` is the end of the last cluster that fits. With maxBytes 5, "ééé" takes 2 + 2 bytes,
    // the third would make 6, and "éé" stays.
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        // The finder can cut a pair of unassigned planes in two; keep pairs whole.
        if (next < text.size() && text.at(next).isLowSurrogate() && text.at(next - 1).isHighSurrogate())
            continue;
        // Measured from `kept`, not from the previous boundary, so that a boundary skipped above
        // has its half counted with the next one.
        const int clusterBytes = utf8Length(text.mid(kept, next - kept));
        if (bytes + clusterBytes > limit)
            break;
        bytes += clusterBytes;
        kept = next;
    }
    const QString result = trimmedBlanks(text.left(kept));
    return result.isEmpty() ? untitled() : result;
}

// Keeps a suffix from being doubled: "Photo Small" with the suffix "small" gives "Photo" and "
// Small".
std::pair<QString, QString> splitSuffix(const QString &suffix, const QString &name)
{
    if (suffix.isEmpty())
        return {name, QString()};
    const QString marker = u' ' + suffix;
    if (name.endsWith(marker, Qt::CaseInsensitive)) {
        const QString before = name.left(name.size() - marker.size());
        // A name that is nothing but the suffix would leave a blank stem, so it is kept whole as
        // the stem.
        if (!trimmedBlanks(before).isEmpty())
            return {before, name.right(marker.size())};
    }
    return {name, marker};
}

QString numbered(const QString &folder, const QString &name, const QString &extension, int number)
{
    QString fileName = name;
    if (number >= 2)
        fileName += u' ' + QString::number(number);
    if (!extension.isEmpty())
        fileName += u'.' + extension;
    // Only a folder such as "/" ends in a slash here; adding another would give "//name".
    if (folder.endsWith(u'/'))
        return folder + fileName;
    return folder + u'/' + fileName;
}

QString destination(const QString &source, const QString &suffix, const QString &extension)
{
    QString path = source;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1); // a folder given as "Folder/"
    const QString folder = QFileInfo(path).absolutePath();
    const auto [stem, suffixText] = splitSuffix(suffix, visibleName(baseName(path)));
    const int extensionBytes = extension.isEmpty() ? 0 : utf8Length(extension) + 1;
    // With the suffix "small" and the extension "jpg" the stem gets 226 - 6 - 4 = 216 bytes.
    const int budget = maximumBytes - utf8Length(suffixText) - extensionBytes;
    // Cutting also trims blanks, which can bring a full stop to the front, so leading stops are
    // dropped again.
    QString name = visibleName(truncated(stem, budget) + suffixText);
    name = truncated(name, maximumBytes - extensionBytes);

    QString candidate = numbered(folder, name, extension, 1);
    for (int n = 2; itemExists(candidate); ++n)
        candidate = numbered(folder, name, extension, n);
    return candidate;
}

} // namespace tovi::OutputNaming
