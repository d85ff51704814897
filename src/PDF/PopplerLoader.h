#pragma once

#include <QString>

#include <optional>

namespace tovi::PopplerLoader {

// Opens poppler-cpp when the build reaches it on first use (it is not loaded
// at start); returns the loader's complaint when it cannot be opened. Safe
// from any thread; the library stays open.
std::optional<QString> loadLibraries();

} // namespace tovi::PopplerLoader
