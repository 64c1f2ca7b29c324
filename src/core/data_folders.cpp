#include "core/data_folders.h"

#include "base/loop.h"
#include "base/time_text.h"
#include "core/atomic_file.h"
#include "platform/running_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>

namespace core {
namespace {

const QString kApplicationFolderName = QStringLiteral("varnoquin");

QString joinPath(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

base::WallTime wallNow()
{
    return base::hasCurrentLoop() ? base::currentLoop().wallNow() : std::chrono::system_clock::now();
}

}  // namespace

std::optional<QString> dataDirOverride()
{
    const QString value = qEnvironmentVariable("VARNOQUIN_DATA_DIR").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString applicationSupportFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : joinPath(base, kApplicationFolderName);
}

QString dataRoot()
{
    return dataDirOverride().value_or(applicationSupportFolder());
}

QString candidateFolder()
{
    return joinPath(dataRoot(), QStringLiteral("candidate"));
}

base::Future<QString> appDataDirectory()
{
    try {
        const QString work = joinPath(candidateFolder(), QStringLiteral("work"));
        createFolderChain(work);
        return base::Future<QString>::ready(work);
    } catch (...) {
        return base::Future<QString>::failed(std::current_exception());
    }
}

base::Future<QStringList> packageOutputFolders()
{
    if (const auto root = dataDirOverride())
        return base::Future<QStringList>::ready(
            QStringList{joinPath(joinPath(*root, QStringLiteral("candidate")), QStringLiteral("output"))});

    QStringList folders;
    for (const auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty())
            folders.append(joinPath(folder, QStringLiteral("Varnoquin")));
    }
    const QString support = applicationSupportFolder();
    if (!support.isEmpty())
        folders.append(joinPath(joinPath(support, QStringLiteral("candidate")), QStringLiteral("packages")));
    return base::Future<QStringList>::ready(folders);
}

std::optional<QString> quarantineFile(const QString& file)
{
    if (!QFileInfo::exists(file))
        return std::nullopt;
    QString stamp;
    for (const QChar c : base::utcTimeText(wallNow())) {
        if (c.isDigit() || c == QLatin1Char('T'))
            stamp.append(c);
    }
    const QString target = file + QStringLiteral(".corrupt-") + stamp;
    // QFile::rename never replaces an existing file, so an earlier quarantined
    // copy is never lost.
    if (!QFile::rename(file, target))
        return std::nullopt;
    return target;
}

QString programFolder()
{
    return platform::runningProgramFolder();
}

}  // namespace core
