#include "host/app_library.h"

#include "base/errors.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace host {

VqAppMainFn loadAppLibrary(const QString& path)
{
    // The application brings its own copies of the project's libraries: keep its symbols to
    // itself so that they never bind to the host's.
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw base::Error(QStringLiteral("cannot load %1: %2").arg(path, QString::fromLocal8Bit(::dlerror())));
    ::dlerror();
    void* entry = ::dlsym(library, VQ_APP_MAIN_SYMBOL);
    if (!entry) {
        const char* reason = ::dlerror();
        throw base::Error(QStringLiteral("cannot load %1: %2")
                              .arg(path, reason ? QString::fromLocal8Bit(reason)
                                                : QStringLiteral("%1 is missing").arg(QLatin1String(VQ_APP_MAIN_SYMBOL))));
    }
    return reinterpret_cast<VqAppMainFn>(entry);
}

QString programPath()
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0)
        return {};
    return QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(length)));
}

QString programFolder()
{
    return QFileInfo(programPath()).absolutePath();
}

}  // namespace host
