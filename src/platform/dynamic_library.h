#pragma once

#include <QString>

namespace platform {

// Whether the symbols of a loaded library serve the libraries loaded after it
// (a runtime that a toolkit links against) or stay its own.
enum class LibrarySymbols { Private, Shared };

// Loads the dynamic library at `path`, resolving all of its symbols at once. A
// loaded library stays for the rest of the process (objects made from it may be
// destroyed late). Returns nullptr and sets `reason` to the loader's text when
// it cannot be loaded.
void* loadDynamicLibrary(const QString& path, LibrarySymbols symbols, QString* reason);

// The address of `name` in a library that loadDynamicLibrary returned; nullptr
// when it has none, with the loader's text in `reason` (empty when it gave none).
void* findLibrarySymbol(void* library, const char* name, QString* reason);

}  // namespace platform
