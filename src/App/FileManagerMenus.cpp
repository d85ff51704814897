/*
 * Builds, installs, finds and removes the menu action that runs the program with `--wheel` in four
 * file managers. Nautilus, Nemo and Dolphin each get a file of their own, so installing writes it
 * whole and removing deletes it. Thunar keeps all custom actions in one XML file, so there the
 * text is scanned for our action by its unique id and only those characters are cut or added.
 * install() checks the program path before any text is built, and problems come back as text to
 * show, with nothing meaning success.
 */
#include "App/FileManagerMenus.h"

#include "Foundation/Localized.h"
#include "Platform/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace tovi::FileManagerMenus {

namespace {

// The scan knows our Thunar action by this id alone. With another value, actions already installed
// would no longer be found, replaced or removed.
const QString uniqueId = QStringLiteral("toviconvert-wheel");
// Marks our own Nautilus script, so that remove() never deletes a file it did not write.
const QString marker = QStringLiteral("# Written by Tovi Convert Settings.");

QString dataHome()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : base;
}

QString configHome()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : base;
}

// QSaveFile writes to a temporary file and commit() puts it in place, so a failure leaves the
// earlier file whole. That matters for Thunar's list, which holds the user's own actions too.
std::optional<QString> writeFile(const QString &path, const QByteArray &bytes, bool executable)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return tr("The folder of “%1” couldn’t be made.", path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return tr("“%1” couldn’t be written: %2", path, file.errorString());
    file.write(bytes);
    // This is mode 0644, or 0755 once the execute bits are added; it is set before commit(), so
    // the file appears with its final mode.
    QFileDevice::Permissions permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    file.setPermissions(permissions);
    if (!file.commit())
        return tr("“%1” couldn’t be written: %2", path, file.errorString());
    return std::nullopt;
}

std::optional<QString> removeFile(const QString &path)
{
    // exists() follows links and is false for a dangling one, so the link itself is tested too and
    // still gets removed.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    if (!QFile::remove(path))
        return tr("“%1” couldn’t be removed.", path);
    return std::nullopt;
}

// Where our action and the root element lie in Thunar's file.
struct ThunarScan
{
    // False when the text isn't well-formed or its root isn't `actions`; the offsets are then
    // unusable.
    bool ok = false;
    QList<std::pair<qint64, qint64>> ours; // [begin, end) of each action of ours
    qint64 rootBegin = -1;                 // where the root's start tag begins
    qint64 rootEndBegin = -1;              // where the root's end tag begins
    qint64 rootEnd = -1;                   // just past it
};

// Walks the XML once and notes positions instead of building a tree, so that the rewrite can keep
// the user's text as it stands. Depth 1 is the root, 2 an action, 3 its fields. An action counts
// as ours only once its `unique-id` field has matched, so its range is recorded at its end tag.
// Offsets index the QString, not the UTF-8 bytes of the file.
ThunarScan scanThunar(const QString &text)
{
    ThunarScan scan;
    QXmlStreamReader reader(text);
    int depth = 0;
    qint64 actionBegin = -1;
    bool isOurs = false;
    QString element;
    // A tag holds no other '<': it begins at the last one before the reader's offset,
    // which lies just past the tag.
    const auto tagBegin = [&] { return qint64(text.lastIndexOf(u'<', reader.characterOffset() - 1)); };
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return {};
        if (reader.isStartElement()) {
            ++depth;
            if (depth == 1) {
                if (reader.name() != u"actions")
                    return {};
                scan.rootBegin = tagBegin();
            }
            if (depth == 2 && reader.name() == u"action") {
                actionBegin = tagBegin();
                isOurs = false;
            }
            element = reader.name().toString();
        } else if (reader.isCharacters()) {
            if (depth == 3 && actionBegin >= 0 && element == u"unique-id" && reader.text().trimmed() == uniqueId)
                isOurs = true;
        } else if (reader.isEndElement()) {
            if (depth == 2 && actionBegin >= 0) {
                if (isOurs)
                    scan.ours.append({actionBegin, reader.characterOffset()});
                actionBegin = -1;
            }
            if (depth == 1) {
                scan.rootEndBegin = tagBegin();
                scan.rootEnd = reader.characterOffset();
            }
            --depth;
            // Clearing the name keeps the white space after a closed field from being taken for
            // that field's text.
            element.clear();
        }
    }
    scan.ok = scan.rootBegin >= 0 && scan.rootEndBegin >= 0;
    return scan;
}

// Thunar's file without our actions and, when `program` is given, with ours added
// before the end; every other byte stays as it was.
std::optional<QString> rewriteThunar(const QString &current, const std::optional<QString> &program)
{
    // A missing or blank file starts from an empty list, so the first install needs no case of its
    // own.
    const QString text = current.trimmed().isEmpty()
                             ? QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n")
                             : current;
    const ThunarScan scan = scanThunar(text);
    if (!scan.ok)
        return std::nullopt;
    const QString action = program ? thunarAction(*program) + QLatin1Char('\n') : QString();
    QString out;
    qint64 at = 0;
    const auto copyTo = [&](qint64 end) {
        out += text.mid(at, end - at);
        at = end;
    };
    // For `<actions/>` the reader reports a start and an end at the same tag, so both positions
    // agree. There is no inside to insert into, and the tag is replaced by an opened pair.
    const bool selfClosing = scan.rootEndBegin == scan.rootBegin;
    // `at` is the first character not yet copied. With an action of ours at [10, 60) and a line
    // feed at 60, characters 0 to 9 are copied and `at` moves to 61, so the action vanishes
    // without leaving a blank line. Whatever follows, up to the root's end tag, is copied next.
    for (const auto &[begin, end] : scan.ours) {
        copyTo(begin);
        at = end;
        // The line break that followed the action goes with it.
        if (at < text.size() && text.at(at) == u'\n')
            ++at;
    }
    if (selfClosing) {
        copyTo(scan.rootBegin);
        out += QStringLiteral("<actions>\n") + action + QStringLiteral("</actions>");
        at = scan.rootEnd;
    } else {
        copyTo(scan.rootEndBegin);
        out += action;
    }
    out += text.mid(at);
    return out;
}

} // namespace

const QList<FileManager> &all()
{
    static const QList<FileManager> managers{FileManager::nautilus, FileManager::nemo, FileManager::thunar,
                                             FileManager::dolphin};
    return managers;
}

QString name(FileManager manager)
{
    switch (manager) {
    case FileManager::nautilus:
        return QStringLiteral("Nautilus");
    case FileManager::nemo:
        return QStringLiteral("Nemo");
    case FileManager::thunar:
        return QStringLiteral("Thunar");
    case FileManager::dolphin:
        return QStringLiteral("Dolphin");
    }
    return {};
}

QString actionTitle()
{
    return tr("Tovi Convert Wheel");
}

QString path(FileManager manager)
{
    switch (manager) {
    case FileManager::nautilus:
        // Nautilus shows a script under its file name, so this is the menu title. Unlike
        // actionTitle() it isn't translated, which keeps the path the same in every language.
        return dataHome() + QStringLiteral("/nautilus/scripts/Tovi Convert Wheel");
    case FileManager::nemo:
        return dataHome() + QStringLiteral("/nemo/actions/toviconvert-wheel.nemo_action");
    case FileManager::thunar:
        return configHome() + QStringLiteral("/Thunar/uca.xml");
    case FileManager::dolphin:
        return dataHome() + QStringLiteral("/kio/servicemenus/toviconvert-wheel.desktop");
    }
    return {};
}

QString shellQuoted(const QString &word)
{
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString desktopExecQuoted(const QString &word)
{
    // The autostart entry's own quoting, and its refusal of control characters
    // (a line feed would start a key of its own).
    return LoginItem::execValue(word);
}

QString nautilusScript(const QString &program)
{
    // `"$@"` passes each selected file as one argument, even with spaces in its name.
    return QStringLiteral("#!/bin/sh\n") + marker + QStringLiteral("\nexec ") + shellQuoted(program)
           + QStringLiteral(" --wheel \"$@\"\n");
}

QString nemoAction(const QString &program)
{
    // The three values go into one arg() call, so a “%1” or “%2” inside the program path isn't
    // replaced in turn. `%F` has no digit, so arg() leaves it for the file manager to fill in.
    return QStringLiteral("[Nemo Action]\n"
                          "Name=%1\n"
                          "Comment=%2\n"
                          "Exec=%3 --wheel %F\n"
                          "Icon-Name=com.orvane.tovi.convert\n"
                          "Selection=notnone\n"
                          "Extensions=any;\n")
        .arg(actionTitle(), tr("Convert the selected files on the wheel"), desktopExecQuoted(program));
}

QString dolphinServiceMenu(const QString &program)
{
    // The name under `Actions` must match the one in the `Desktop Action` group, or the entry has
    // no action to show.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Service\n"
                          "MimeType=all/all;\n"
                          "Actions=toviConvertWheel;\n"
                          "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                          "\n"
                          "[Desktop Action toviConvertWheel]\n"
                          "Name=%1\n"
                          "Icon=com.orvane.tovi.convert\n"
                          "Exec=%2 --wheel %F\n")
        .arg(actionTitle(), desktopExecQuoted(program));
}

QString thunarAction(const QString &program)
{
    // The command is quoted for the shell first, then the writer escapes it for XML, so an `&` in
    // the path survives both. No XML declaration is written, because the result is placed inside
    // an existing root.
    QString out;
    QXmlStreamWriter writer(&out);
    writer.writeStartElement(QStringLiteral("action"));
    writer.writeTextElement(QStringLiteral("icon"), QStringLiteral("com.orvane.tovi.convert"));
    writer.writeTextElement(QStringLiteral("name"), actionTitle());
    writer.writeTextElement(QStringLiteral("submenu"), QString());
    writer.writeTextElement(QStringLiteral("unique-id"), uniqueId);
    writer.writeTextElement(QStringLiteral("command"), shellQuoted(program) + QStringLiteral(" --wheel %F"));
    writer.writeTextElement(QStringLiteral("description"), tr("Convert the selected files on the wheel"));
    writer.writeTextElement(QStringLiteral("range"), QStringLiteral("*"));
    writer.writeTextElement(QStringLiteral("patterns"), QStringLiteral("*"));
    // Each empty element names a kind of file the action is offered for.
    for (const char *kind : {"directories", "audio-files", "image-files", "other-files", "text-files", "video-files"})
        writer.writeEmptyElement(QString::fromLatin1(kind));
    writer.writeEndElement();
    return out;
}

std::optional<QString> thunarFileWith(const QString &current, const QString &program)
{
    return rewriteThunar(current, program);
}

std::optional<QString> thunarFileWithout(const QString &current)
{
    return rewriteThunar(current, std::nullopt);
}

bool isInstalled(FileManager manager)
{
    const QString file = path(manager);
    // For the other three the file's presence is the answer. Thunar's file may hold only the
    // user's actions, so it has to be scanned.
    if (manager != FileManager::thunar)
        return QFileInfo::exists(file);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return !scanThunar(QString::fromUtf8(f.readAll())).ours.isEmpty();
}

namespace {

std::optional<QString> installChecked(FileManager manager, const QString &program, const QString &file)
{
    switch (manager) {
    case FileManager::nautilus:
        return writeFile(file, nautilusScript(program).toUtf8(), true);
    case FileManager::nemo:
        return writeFile(file, nemoAction(program).toUtf8(), false);
    case FileManager::dolphin:
        // Recent Dolphin runs only executable service menus.
        return writeFile(file, dolphinServiceMenu(program).toUtf8(), true);
    case FileManager::thunar: {
        QString current;
        if (QFile f(file); f.exists()) {
            if (!f.open(QIODevice::ReadOnly))
                return tr("“%1” couldn’t be read.", file);
            current = QString::fromUtf8(f.readAll());
        }
        const std::optional<QString> updated = thunarFileWith(current, program);
        if (!updated)
            return tr("“%1” isn’t a valid list of actions; it was left as it is.", file);
        return writeFile(file, updated->toUtf8(), false);
    }
    }
    return std::nullopt;
}

} // namespace

// The check covers all four managers, although only the Nemo and Dolphin texts quote through
// execValue() themselves. Its result is dropped; what counts is that the exception becomes a
// reason before any file is touched. Installing again replaces the earlier action, which updates a
// changed program path.
std::optional<QString> install(FileManager manager, const QString &program)
{
    // The autostart entry's guard: a line break or other control character
    // in the path would add keys or lines of its own.
    try {
        (void)LoginItem::execValue(program);
    } catch (const LoginItemError &) {
        return tr("The program’s location can’t be written into a file manager’s action.");
    }
    return installChecked(manager, program, path(manager));
}

std::optional<QString> remove(FileManager manager)
{
    const QString file = path(manager);
    switch (manager) {
    case FileManager::nautilus: {
        QFile f(file);
        // A script without the marker belongs to someone else and is kept, which counts as
        // success. The marker is the script's second line, so the first 4096 bytes are enough.
        if (f.open(QIODevice::ReadOnly) && !QString::fromUtf8(f.read(4096)).contains(marker))
            return std::nullopt;
        return removeFile(file);
    }
    case FileManager::nemo:
    case FileManager::dolphin:
        return removeFile(file);
    case FileManager::thunar: {
        QFile f(file);
        if (!f.exists())
            return std::nullopt;
        if (!f.open(QIODevice::ReadOnly))
            return tr("“%1” couldn’t be read.", file);
        const QString current = QString::fromUtf8(f.readAll());
        f.close();
        // With no action of ours there is nothing to write, so the user's file stays untouched.
        // Text that can't be parsed scans as having none and ends here too.
        if (scanThunar(current).ours.isEmpty())
            return std::nullopt;
        const std::optional<QString> updated = thunarFileWithout(current);
        if (!updated)
            return tr("“%1” isn’t a valid list of actions; it was left as it is.", file);
        return writeFile(file, updated->toUtf8(), false);
    }
    }
    return std::nullopt;
}

} // namespace tovi::FileManagerMenus
