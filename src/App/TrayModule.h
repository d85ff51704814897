#pragma once

// The tray application and the wheel's request need the widgets, which the
// command line never loads: they are a module (toviconvert-tray.so) that the
// program opens only to run them. The module binds to the program's own core.

extern "C" {
// The module's entry: `toviconvert [ARGUMENTS]` for the tray application and
// `toviconvert --wheel FILE…`, with main's arguments; returns the exit status.
int toviconvert_tray_main(int argc, char **argv);
}

namespace tovi::TrayModule {

// Opens the module and runs its entry; 1, with the reason on stderr, when it
// cannot be opened.
int run(int argc, char **argv);

} // namespace tovi::TrayModule
