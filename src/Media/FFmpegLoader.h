#pragma once

#include <QString>

#include <optional>

namespace tovi::ffmpeg {

// Opens the FFmpeg libraries when the build reaches them on first use (they
// are not loaded at start, which saves every other conversion their load);
// returns the loader's complaint when they cannot be opened. Safe from any
// thread; the libraries stay open.
std::optional<QString> loadLibraries();

} // namespace tovi::ffmpeg
