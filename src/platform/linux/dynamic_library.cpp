#include "platform/dynamic_library.h"

#include <QFile>

#include <dlfcn.h>

namespace platform {

namespace {

QString loaderText()
{
    const char* error = ::dlerror();
    return error ? QString::fromLocal8Bit(error) : QString();
}

}  // namespace

void* loadDynamicLibrary(const QString& path, LibrarySymbols symbols, QString* reason)
{
    const int scope = symbols == LibrarySymbols::Shared ? RTLD_GLOBAL : RTLD_LOCAL;
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | scope);
    if (!library)
        *reason = loaderText();
    return library;
}

void* findLibrarySymbol(void* library, const char* name, QString* reason)
{
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        *reason = loaderText();
    return symbol;
}

}  // namespace platform
