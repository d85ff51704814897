#pragma once

#include <QString>

#include <optional>

namespace tovi::TesseractLoader {

// Opens Tesseract (its C API) when the build reaches it on first use, with its
// OpenMP held to one thread (pages run on threads of our own); returns the
// loader's complaint when it cannot be opened. Safe from any thread.
std::optional<QString> loadLibraries();

// Holds the calling thread's OpenMP parallel regions (Tesseract's) to one
// thread: libgomp may have been loaded with another library before our limit
// was set. Call on each thread that runs Tesseract.
void singleThreaded();

} // namespace tovi::TesseractLoader
