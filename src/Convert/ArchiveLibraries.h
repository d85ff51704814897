#pragma once

namespace tovi::ArchiveLibraries {

// Open libarchive and libzip when the build reaches them on first use (they
// are not loaded at start); each throws ConversionError, naming the library,
// when it cannot be opened. Safe from any thread; the libraries stay open.
void openLibarchive();
void openLibzip();

} // namespace tovi::ArchiveLibraries
