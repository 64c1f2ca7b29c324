#include "evidence/run_folders.h"

#include "base/errors.h"
#include "core/atomic_file.h"
#include "core/local_secret.h"
#include "evidence/background.h"
#include "platform/data_protection.h"

#include <QDir>
#include <QFileInfo>

namespace evidence {
namespace {

constexpr qsizetype kMarkerLength = 8;

QString metaPath(const QString& runFolder) { return QDir(runFolder).filePath(QStringLiteral("meta.json")); }

QByteArray unwrap(const QByteArray& bytes, platform::DataProtection* protection)
{
    if (bytes.size() < kMarkerLength || !bytes.startsWith(QByteArrayView(core::kProtectedFileMarker, kMarkerLength)))
        return bytes;
    const QByteArrayView blob = QByteArrayView(bytes).sliced(kMarkerLength);
    return protection ? core::unprotectLocalSecret(*protection, blob) : core::unprotectLocalSecret(blob);
}

}  // namespace

base::Json readRunMeta(const QString& runFolder)
{
    const QByteArray bytes = core::readWholeFile(metaPath(runFolder));
    base::Json meta = base::parseJson(bytes);
    if (!meta.is_object())
        throw base::FormatError(QStringLiteral("meta.json 不是 JSON 对象"));
    return meta;
}

QStringList listRecoverableRuns(const QString& runsFolder, const RunLockCheck& isRunLocked)
{
    return listRecoverableRuns(runsFolder, isRunLocked, {});
}

QStringList listRecoverableRuns(const QString& runsFolder, const RunLockCheck& isRunLocked,
                                const SkippedRunNotice& skipped)
{
    QStringList runs;
    const QDir dir(runsFolder);
    if (!dir.exists())
        return runs;
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString folder = entry.filePath();
        if (!QFileInfo(metaPath(folder)).isFile()) {
            if (skipped && !entry.fileName().startsWith(QLatin1String("relay-")))
                skipped(folder, SkippedRun::NoMeta);
        } else if (isRunLocked(folder)) {
            if (skipped)
                skipped(folder, SkippedRun::Locked);
        } else {
            runs.append(folder);
        }
    }
    return runs;
}

QByteArray readFileUnwrapped(const QString& file)
{
    return unwrap(core::readWholeFile(file), nullptr);
}

QByteArray readFileUnwrapped(const QString& file, platform::DataProtection& protection)
{
    return unwrap(core::readWholeFile(file), &protection);
}

base::Future<QByteArray> readStoredFile(QString file)
{
    return runInBackground([file] { return readFileUnwrapped(file); });
}

base::Future<QByteArray> readStoredFile(QString file, std::shared_ptr<platform::DataProtection> protection)
{
    return runInBackground([file, protection] { return readFileUnwrapped(file, *protection); });
}

std::string jsonLine(const base::Json& value)
{
    return base::compactJson(value) + '\n';
}

}  // namespace evidence
