#include "controller/package_placement.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "core/atomic_file.h"
#include "core/data_folders.h"
#include "evidence/package_naming.h"
#include "platform/file_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace controller {
base::Task<PackagePlacement> placeEvidencePackage(QString runFolder, session::SessionDescriptor descriptor,
                                                  session::CandidateIdentity candidate,
                                                  std::optional<base::Future<void>> waitBefore,
                                                  PackagePlacementServices services)
{
    if (!services.seal)
        throw base::StateError(QStringLiteral("证据包封存不可用"));
    base::Future<QStringList> listing =
        services.outputFolders ? services.outputFolders() : core::packageOutputFolders();
    const QStringList folders = co_await listing;
    const QString baseName = evidence::packageBaseName(descriptor, candidate, QDateTime::currentDateTime());
    const QByteArray publicKey = QByteArray::fromBase64(descriptor.examinerPublicKey.toLatin1());

    std::optional<base::FileSystemError> lastFailure;
    for (qsizetype index = 0; index < folders.size(); ++index) {
        const QString folder = folders[index];
        try {
            // Created for the candidate alone: package names carry the student number.
            core::createFolderChain(folder, core::FileAccess::OwnerOnly);
            QString target = QDir(folder).filePath(baseName + QLatin1String(kPackageExtension));
            for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
                target = QDir(folder).filePath(baseName + QStringLiteral("-%1").arg(n) + QLatin1String(kPackageExtension));
            base::Future<void> sealing = services.seal(target, publicKey, descriptor.sessionId, runFolder);
            co_await sealing;
            if (waitBefore) {
                base::Future<void> waiting = *waitBefore;
                co_await waiting;
            }
            if (!QDir(runFolder).removeRecursively())
                base::logDiagnostic(QStringLiteral("package placement: cannot delete the run folder %1").arg(runFolder));
            co_return PackagePlacement{target, index > 0};
        } catch (const base::FileSystemError& failure) {
            lastFailure = failure;
        }
    }
    if (lastFailure)
        throw *lastFailure;
    throw base::FileSystemError(QString::fromUtf8(kNoPackageFolder), QString(), QStringLiteral("no folder"));
}

base::Task<void> releaseRunLock(QString runFolder, std::shared_ptr<platform::FileLock> lock)
{
    try {
        if (lock)
            lock->release();
        QFile::remove(runFolder + QStringLiteral(".lock"));
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("run lock: %1").arg(base::errorMessage(failure)));
    }
    co_return;
}

}  // namespace controller
