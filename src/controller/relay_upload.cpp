#include "controller/relay_upload.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/loop.h"
#include "controller/live_feed.h"
#include "controller/session_controller.h"
#include "core/atomic_file.h"
#include "evidence/evidence_run.h"
#include "core/file_digest.h"
#include "evidence/package_sealing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <memory>

namespace controller {
namespace {

// Removes the live item's folder and file whatever happened.
struct LiveItemCleanup {
    QString folder;
    QString itemFile;
    ~LiveItemCleanup()
    {
        if (QFileInfo::exists(folder))
            QDir(folder).removeRecursively();
        if (QFileInfo::exists(itemFile))
            QFile::remove(itemFile);
    }
};

QString freshItemFolder(const QString& workDir)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            base::currentLoop().wallNow().time_since_epoch())
                            .count();
    for (std::int64_t n = micros;; ++n) {
        const QString folder = QDir(workDir).filePath(QStringLiteral("relay-%1").arg(n));
        if (!QFileInfo::exists(folder) && !QFileInfo::exists(folder + QStringLiteral(".item")))
            return folder;
    }
}

}  // namespace

std::int64_t packageChunkCount(std::int64_t bytes)
{
    return (bytes + kPackageChunkBytes - 1) / kPackageChunkBytes;
}

base::Task<void> uploadPackageToRelay(session::SessionDescriptor descriptor, QString packageFile, QString runName,
                                      UploadProgress progress)
{
    const std::int64_t count = packageChunkCount(QFileInfo(packageFile).size());
    if (count == 0)
        throw base::FormatError(QString::fromUtf8(kPackageIncompleteMessage));
    if (count > kMaxPackageChunks)
        throw base::Error(QString::fromUtf8(kPackageOverRelayLimitMessage));
    base::Future<QString> digesting = core::fileSha256Hex(packageFile);
    const QString digest = co_await digesting;

    auto file = std::make_shared<QFile>(packageFile);
    if (!file->open(QIODevice::ReadOnly))
        throw base::FileSystemError(QStringLiteral("open"), packageFile, file->errorString());
    auto client = std::make_shared<evidence::RelayClient>(descriptor.relayUrl.value_or(QString()), descriptor.sessionId);
    const QString token = descriptor.relayWriteToken.value_or(QString());
    std::exception_ptr failure;
    try {
        for (std::int64_t index = 0; index < count; ++index) {
            if (!file->seek(index * kPackageChunkBytes))
                throw base::FileSystemError(QStringLiteral("seek"), packageFile, file->errorString());
            const QByteArray bytes = file->read(kPackageChunkBytes);
            if (bytes.isEmpty())
                throw base::FileSystemError(QStringLiteral("read"), packageFile, file->errorString());
            for (int attempt = 1;; ++attempt) {
                std::exception_ptr attemptFailure;
                try {
                    base::Future<QByteArray> sending =
                        client->uploadPackageChunk(token, bytes, count, index, runName, digest);
                    co_await sending;
                } catch (...) {
                    attemptFailure = std::current_exception();
                }
                if (!attemptFailure)
                    break;
                if (attempt >= kChunkAttempts)
                    std::rethrow_exception(attemptFailure);
                base::Future<void> waiting = base::delay(std::chrono::seconds(3 * attempt));
                co_await waiting;
            }
            if (progress)
                progress(index + 1, count);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    file->close();
    client->closeRelayClient();
    if (failure)
        std::rethrow_exception(failure);
}

base::Task<void> maybeUploadPackage(SessionController& controller, UploadProgress progress)
{
    const std::optional<QString> package = controller.packageFile();
    if (!package || !controller.run() || !relayConfigured(controller.descriptor()))
        co_return;
    base::Future<void> uploading =
        uploadPackageToRelay(controller.descriptor(), *package, controller.run()->name(), std::move(progress));
    co_await uploading;
}

std::optional<QString> resolveEvidencePath(const QString& runFolder, const QString& relativePath)
{
    QString path;
    try {
        path = evidence::checkEntryPath(relativePath);
    } catch (const base::FormatError&) {
        return std::nullopt;
    }
    if (!path.startsWith(QLatin1String("files/")))
        return std::nullopt;
    return QDir(runFolder).filePath(path);
}

base::Task<void> uploadLiveItem(evidence::RelayClient& client, LiveItemContext context, base::Json event,
                                QString runFolder, QStringList paths)
{
    LiveItemCleanup cleanup{freshItemFolder(context.workDir), QString()};
    cleanup.itemFile = cleanup.folder + QStringLiteral(".item");
    // It holds copies of the evidence files: owner-only, like the run folder.
    core::createFolderChain(cleanup.folder, core::FileAccess::OwnerOnly);

    std::int64_t remaining = kLiveItemFileBudget;
    QStringList copied;
    QStringList omitted;
    for (const QString& path : sortLiveFiles(paths)) {
        const std::optional<QString> source = resolveEvidencePath(runFolder, path);
        if (!source || !QFileInfo(*source).isFile())
            continue;
        const std::int64_t size = QFileInfo(*source).size();
        if (size > remaining) {
            omitted.append(path);
            continue;
        }
        const QString relative = evidence::checkEntryPath(path);
        const QString target = QDir(cleanup.folder).filePath(relative);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(*source, target)) {
            // Gone between the check and the copy: left out like a missing file.
            if (!QFileInfo::exists(*source))
                continue;
            throw base::FileSystemError(QStringLiteral("copy"), *source, QStringLiteral("cannot copy into the live item"));
        }
        copied.append(relative);
        remaining -= size;
    }

    base::Json item = base::Json::object();
    item["format"] = "varnoquin-live-item";
    item["version"] = 1;
    item["run"] = base::toJson(QFileInfo(runFolder).fileName());
    item["candidate"] = base::Json{{"name", base::toJson(context.candidate.name)},
                                   {"studentId", base::toJson(context.candidate.studentId)}};
    item["event"] = event;
    item["files"] = base::toJson(copied);
    if (!omitted.isEmpty())
        item["omitted"] = base::toJson(omitted);
    {
        const QString itemJson = QDir(cleanup.folder).filePath(QStringLiteral("item.json"));
        QFile file(itemJson);
        if (!file.open(QIODevice::WriteOnly) || file.write(base::compactJsonBytes(item)) < 0 || !file.flush())
            throw base::FileSystemError(QStringLiteral("write"), itemJson, file.errorString());
    }

    const QByteArray publicKey = QByteArray::fromBase64(context.descriptor.examinerPublicKey.toLatin1());
    base::Future<void> sealing =
        evidence::sealEvidencePackage(cleanup.itemFile, publicKey, context.descriptor.sessionId, cleanup.folder);
    co_await sealing;
    QByteArray body;
    {
        QFile file(cleanup.itemFile);
        if (!file.open(QIODevice::ReadOnly))
            throw base::FileSystemError(QStringLiteral("open"), cleanup.itemFile, file.errorString());
        body = file.readAll();
    }
    base::Future<QByteArray> posting =
        client.postRelayItem(context.descriptor.relayWriteToken.value_or(QString()), context.runName, body);
    co_await posting;
}

}  // namespace controller
