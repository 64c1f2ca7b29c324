// Finding the runs to recover in the work directory: what killed sealings
// and live items left, the runs sealed already whose end is still to record,
// and the folders that recoverRun then completes and seals.
#include "controller/recovery.h"

#include "base/diagnostics.h"
#include "controller/recovery_files.h"
#include "core/data_folders.h"
#include "evidence/package_sealing.h"
#include "evidence/run_folders.h"
#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace controller {
namespace {

using detail::SealedNote;

// A live item's copy of the run's files and its sealed file, left by a kill
// while it was being sent: folder "relay-<microseconds>" and that + ".item".
bool isLiveItemLeftover(const QFileInfo& entry)
{
    static const QRegularExpression name(QStringLiteral("^relay-[0-9]+(\\.item)?$"));
    return !entry.isSymLink() && name.match(entry.fileName()).hasMatch()
        && entry.isDir() != entry.fileName().endsWith(QLatin1String(".item"));
}

void removeLiveItemLeftovers(const QString& workDir)
{
    const QDir work(workDir);
    const QFileInfoList entries = work.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // A session that runs still sends its items.
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().endsWith(QLatin1String(".lock")) && isRunLocked(entry.filePath().chopped(5)))
            return;
    }
    for (const QFileInfo& entry : entries) {
        if (!isLiveItemLeftover(entry) || !platform::isOwnedByCurrentUser(entry.filePath()))
            continue;
        const bool removed = entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath());
        if (!removed)
            base::logDiagnostic(QStringLiteral("recovery: cannot remove the leftover %1").arg(entry.filePath()));
    }
}

// What recoveries and session ends that were killed after their package was
// in place left beside a folder that is gone already: the note, and with it
// the run's end to record and its package to list.
base::Task<std::vector<ReopenedRun>> finishSealedRuns(QString workDir, RecoveryServices services)
{
    std::vector<ReopenedRun> finished;
    for (const QFileInfo& noteFile :
         QDir(workDir).entryInfoList({QStringLiteral("*.sealed")}, QDir::Files | QDir::Hidden)) {
        const QString folder = noteFile.absolutePath() + QLatin1Char('/') + noteFile.completeBaseName();
        if (QFileInfo::exists(folder)) {
            // A kill while the sealed folder was being deleted can take its meta.json first; with
            // the package the note names in place, the rest of the folder goes too.
            if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("meta.json"))) || !detail::readSealedNote(folder))
                continue;
            if (!QDir(folder).removeRecursively()) {
                base::logDiagnostic(QStringLiteral("package placement: cannot delete the run folder %1").arg(folder));
                continue;
            }
        }
        detail::removeLeftoverTemporaries(folder);
        QFile::remove(folder + QStringLiteral(".relay-pending"));
        QFile::remove(folder + QStringLiteral(".lock"));
        try {
            const std::optional<SealedNote> note = detail::readSealedNote(folder);
            if (note && note->session.is_object() && !note->runName.isEmpty()) {
                const session::SessionDescriptor descriptor = session::parseSessionDescriptor(note->session);
                core::RunRegistry registry = detail::registryOf(workDir, services);
                if (!detail::endRecorded(registry, descriptor.sessionId, note->runName)) {
                    base::Future<void> recording = detail::recordEnd(registry, descriptor.sessionId, note->runName,
                                                                     note->interrupted, note->package);
                    co_await recording;
                }
                finished.push_back(ReopenedRun{note->package, descriptor, note->runName, note->interrupted});
            }
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("恢复证据失败：%1：%2").arg(folder, base::errorMessage(failure)));
        }
        QFile::remove(noteFile.filePath());
    }
    co_return finished;
}

}  // namespace

base::Task<std::vector<ReopenedRun>> recoverInterruptedRuns(RecoveryServices services)
{
    base::Future<QString> locating = services.workDirectory ? services.workDirectory() : core::appDataDirectory();
    const QString workDir = co_await locating;

    // What sealings killed midway left, in the package folders and here.
    try {
        base::Future<QStringList> listing =
            services.packages.outputFolders ? services.packages.outputFolders() : core::packageOutputFolders();
        QStringList folders = co_await listing;
        folders.append(workDir);
        evidence::removeSealingLeftovers(folders);
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("recovery: package folders: %1").arg(base::errorMessage(failure)));
    }
    removeLiveItemLeftovers(workDir);

    base::Future<std::vector<ReopenedRun>> finishing = finishSealedRuns(workDir, services);
    std::vector<ReopenedRun> reopened = co_await finishing;

    const QStringList folders = evidence::listRecoverableRuns(
        workDir, isRunLocked, [](const QString& folder, evidence::SkippedRun why) {
            const QString reason = why == evidence::SkippedRun::Locked
                                       ? QStringLiteral("a running instance holds its lock; left as it is")
                                       : QStringLiteral("it has no meta.json; left as it is");
            base::logDiagnostic(QStringLiteral("恢复证据失败：%1：%2").arg(folder, reason));
        });
    if (folders.isEmpty())
        co_return reopened;
    std::optional<evidence::BuildSigner> signer;
    if (services.loadSigner) {
        try {
            base::Future<std::optional<evidence::BuildSigner>> loading = services.loadSigner();
            signer = co_await loading;
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("recovery: no build signer: %1").arg(base::errorMessage(failure)));
        }
    }
    for (const QString& folder : folders) {
        try {
            base::Future<ReopenedRun> recovering = recoverRun(folder, workDir, signer, services);
            reopened.push_back(co_await recovering);
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("恢复证据失败：%1：%2").arg(folder, base::errorMessage(failure)));
        }
    }
    co_return reopened;
}

}  // namespace controller
