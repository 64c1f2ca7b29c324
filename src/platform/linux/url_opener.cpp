#include "platform/url_opener.h"

#include <QProcess>
#include <QStringList>

namespace platform {

bool openUrlExternally(const QString& address)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {address});
}

}  // namespace platform
