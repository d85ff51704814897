#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tovi {

// The actions that put "Tovi Convert Wheel" in the file managers' context menus:
// each calls `toviconvert --wheel` with the selected files, which reaches the
// running application. Installed for the current user only, from Settings.
namespace FileManagerMenus {

enum class FileManager { nautilus, nemo, thunar, dolphin };

const QList<FileManager> &all();
// "Nautilus", "Nemo", "Thunar", "Dolphin".
QString name(FileManager manager);
// The menu title of the action.
QString actionTitle();

// Where the action lives: a Nautilus script, a Nemo action, Thunar's custom
// actions file (shared with the user's own actions) or a Dolphin service menu.
// Under $XDG_DATA_HOME (or ~/.local/share), and $XDG_CONFIG_HOME (or ~/.config) for Thunar.
QString path(FileManager manager);
bool isInstalled(FileManager manager);

// Writes the action for `program` (the absolute path of toviconvert). Nothing on
// success, else the reason. Thunar's file keeps every other action; a file that is
// not well-formed XML is left alone and the install fails.
std::optional<QString> install(FileManager manager, const QString &program);
// Removes the action; nothing on success (also when none was installed).
std::optional<QString> remove(FileManager manager);

// The text of each form, for `program` (Nemo and Dolphin throw LoginItemError
// for a control character in it).
QString nautilusScript(const QString &program);
QString nemoAction(const QString &program);
QString dolphinServiceMenu(const QString &program);
QString thunarAction(const QString &program);
// Thunar's file with our action added (or replaced), from its current text; none
// when that text is not well-formed.
std::optional<QString> thunarFileWith(const QString &current, const QString &program);
// Thunar's file without our action; none when the text is not well-formed.
std::optional<QString> thunarFileWithout(const QString &current);

// `word` quoted for a POSIX shell (single quotes).
QString shellQuoted(const QString &word);
// `word` quoted for the Exec key of a desktop entry (LoginItem::execValue:
// throws LoginItemError for a control character).
QString desktopExecQuoted(const QString &word);

} // namespace FileManagerMenus
} // namespace tovi
