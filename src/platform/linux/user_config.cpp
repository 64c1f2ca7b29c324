#include "platform/user_config.h"

#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return QFile::decodeName(entry->pw_dir);
    return QDir::rootPath();
}

}  // namespace

QString userConfigFolder()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = !configured.isEmpty() && QDir::isAbsolutePath(configured)
        ? configured
        : QDir(homeFolder()).filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("varnoquin"));
}

void createPrivateFolder(const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        throw base::FileSystemError(QStringLiteral("create folder"), parent, QStringLiteral("cannot create the folder"));
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw base::FileSystemError::fromErrno(QStringLiteral("create folder"), folder, errno);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("create folder"), folder, errno);
    if (!S_ISDIR(status.st_mode))
        throw base::FileSystemError(QStringLiteral("create folder"), folder, QStringLiteral("not a folder"));
    if ((status.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("restrict folder"), folder, errno);
}

}  // namespace platform
