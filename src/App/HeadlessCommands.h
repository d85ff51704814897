#pragma once

#include <QStringList>

#include <optional>

namespace tovi::HeadlessCommands {

// Exit statuses of the headless commands.
inline constexpr int exitSaved = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitInterrupted = 130; // SIGINT
inline constexpr int exitTerminated = 143;  // SIGTERM

// Runs the command named by the arguments (without the program name) and
// returns its exit status, or nothing when the arguments name no headless
// command (the tray application starts then).
std::optional<int> run(const QStringList &arguments);

// The text of --help.
QString usage();

} // namespace tovi::HeadlessCommands
