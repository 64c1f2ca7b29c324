#include "platform/running_program.h"

#include "base/errors.h"

#include <QFileInfo>

namespace platform {

QString runningProgramFile()
{
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (target.isEmpty())
        throw base::FileSystemError(QStringLiteral("readlink"), QStringLiteral("/proc/self/exe"),
                                    QStringLiteral("not a link"));
    return target;
}

}  // namespace platform
