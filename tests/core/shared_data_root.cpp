#include "shared_data_root.h"

#include <QTemporaryDir>

const QString& sharedDataRoot()
{
    static QTemporaryDir dir;
    static const QString root = dir.filePath(QStringLiteral("data root"));
    return root;
}
