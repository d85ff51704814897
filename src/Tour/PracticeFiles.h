#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

namespace tovi::PracticeFiles {

// "~/.toviconvert/Practice".
QString defaultFolder();
// The practice photo's file name, "Mountain Lake.jpg".
QString photoName();

// Makes the folder (and those above it) and, unless a file of the photo's name
// is there already, draws the photo and writes it as a JPEG. Throws SaveError,
// EditableImageError. Off the GUI thread.
void prepare(const QString &folder);
// The practice landscape: a sunset over a lake with mountains and their
// reflection; null when no picture of that size can be made.
QImage photoImage(int width, int height);
// What the folder holds besides the photo, hidden files left out, newest first.
QStringList results(const QString &folder);
// Moves `path` to the Trash when something is there; false when that failed.
bool remove(const QString &path);

} // namespace tovi::PracticeFiles
