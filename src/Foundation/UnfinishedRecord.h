#pragma once

#include <QString>
#include <QStringList>

namespace tovi {

// What a process has left unfinished on disk (hidden partial files, staging and
// scratch folders), written down so that the next start can remove it when the
// process died without cleaning up (a crash, SIGKILL, a power loss).
//
// Each process keeps its own record, a file in folder() named after the process
// (its id, start time and the boot), which exists only while something is
// unfinished. Every path is named in it before it is created, with its device
// and inode once it exists, and is struck when it is published, removed or
// handed over. While the record exists its time is renewed every second, so
// that its time tells when the process was last alive.
//
// OutputFile keeps the record for every partial, staging and scratch folder it
// makes; nothing else needs to call these.
namespace UnfinishedRecord {

// "toviconvert/unfinished" in $XDG_STATE_HOME (~/.local/state when unset).
QString folder();

// `path` is about to be created.
void creating(const QString &path);
// `path` now exists: its identity (device, inode, type, birth time) is recorded.
void created(const QString &path);
// `path` is no longer ours to remove (published, removed, handed over, or
// never made).
void ended(const QString &path);

// How much later than its record's time a leftover may have changed and still
// be what the dead process left (the record's time is renewed every second).
inline constexpr int changeAllowanceSeconds = 5;

// Removes what processes that are gone left unfinished, then their records.
// A path is removed only when it is still what the record names: the same
// device, inode, type and birth time (a path recorded only as about to be
// created: a file or folder, not a link), last changed no later than
// changeAllowanceSeconds after the record's time. Records of running processes are left alone; a record
// being cleaned by another process is skipped. Returns the paths removed.
// Blocking (it may remove large folders): call it off the GUI thread.
QStringList removeLeftovers();

// removeLeftovers() on a thread of its own, which the process does not wait for.
void removeLeftoversInBackground();

} // namespace UnfinishedRecord
} // namespace tovi
