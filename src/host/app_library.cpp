#include "host/app_library.h"

#include "base/errors.h"
#include "platform/dynamic_library.h"
#include "platform/running_program.h"

#include <QFileInfo>

namespace host {

VqAppMainFn loadAppLibrary(const QString& path)
{
    // The application brings its own copies of the project's libraries: keep its symbols to
    // itself so that they never bind to the host's.
    QString reason;
    void* library = platform::loadDynamicLibrary(path, platform::LibrarySymbols::Private, &reason);
    if (!library)
        throw base::Error(QStringLiteral("cannot load %1: %2").arg(path, reason));
    void* entry = platform::findLibrarySymbol(library, VQ_APP_MAIN_SYMBOL, &reason);
    if (!entry) {
        throw base::Error(QStringLiteral("cannot load %1: %2")
                              .arg(path, !reason.isEmpty()
                                             ? reason
                                             : QStringLiteral("%1 is missing").arg(QLatin1String(VQ_APP_MAIN_SYMBOL))));
    }
    return reinterpret_cast<VqAppMainFn>(entry);
}

QString programPath()
{
    try {
        return platform::runningProgramFile();
    } catch (const base::FileSystemError&) {
        return {};  // without /proc the path is unknown; the host then finds no library beside it
    }
}

QString programFolder()
{
    return QFileInfo(programPath()).absolutePath();
}

}  // namespace host
