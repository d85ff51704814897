#pragma once

#include <QByteArray>
#include <QList>

namespace tovi::Launch {

// `toviconvert --wheel FILE…`: sends the files (as bytes, made absolute) to the
// running instance, starting one when a display is there and none runs.
// 0 when the wheel request was taken, 1 when it failed, 2 for no files.
int wheel(const QList<QByteArray> &files);

// `toviconvert`: the tray application, or, when one already runs for this user,
// a request that it show Settings.
int tray(int argc, char **argv);

} // namespace tovi::Launch
