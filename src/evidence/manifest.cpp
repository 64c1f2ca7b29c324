#include "evidence/manifest.h"

#include "base/errors.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/time_text.h"
#include "core/atomic_file.h"
#include "core/domain_labels.h"
#include "evidence/background.h"
#include "evidence/build_fingerprint.h"
#include "evidence/build_signer.h"
#include "platform/file_content.h"

#include <QDir>
#include <QFile>

namespace evidence {
namespace {

QString manifestPath(const QString& runFolder) { return QDir(runFolder).filePath(QString::fromLatin1("manifest.json")); }

}  // namespace

base::Future<void> writeTextFile(QString file, QString text, bool flush)
{
    return runInBackground([file, bytes = text.toUtf8(), flush] {
        platform::writeFileContent(file, bytes, flush ? platform::FlushToDisk::Yes : platform::FlushToDisk::No);
    });
}

base::Task<void> writeManifest(QString runFolder, QString chainHead, std::int64_t eventCount, bool interrupted,
                               std::optional<QString> metaSha256, std::optional<base::Json> logProblems)
{
    base::Json manifest = base::Json::object();
    manifest["endedAt"] = base::utcTimeText(base::currentLoop().wallNow()).toStdString();
    manifest["chainHead"] = chainHead.toStdString();
    manifest["eventCount"] = eventCount;
    manifest["interrupted"] = interrupted;
    if (metaSha256)
        manifest["metaSha256"] = metaSha256->toStdString();
    if (logProblems) {
        const bool intact = !logProblems->is_array() || logProblems->empty();
        manifest["logIntact"] = intact;
        if (!intact)
            manifest["logProblems"] = *logProblems;
    }
    base::Future<void> writing = core::writeBytesAtomicAsync(
        manifestPath(runFolder), QByteArray::fromStdString(base::indentedJson(manifest)), core::FileAccess::OwnerOnly);
    co_await writing;
}

QString attestationMessage(const QString& sessionId, const QString& manifestHash)
{
    return QLatin1String(core::kAttestationSigningPrefix) + sessionId + QLatin1Char('|') + manifestHash;
}

base::Task<void> writeAttestation(QString runFolder, QString sessionId, BuildSigner signer)
{
    base::Future<QString> hashing = runInBackground([path = manifestPath(runFolder)] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw base::FileSystemError(QString::fromLatin1("open"), path, file.errorString());
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw base::FileSystemError(QString::fromLatin1("read"), path, file.errorString());
        return base::sha256Hex(bytes);
    });
    const QString manifestHash = co_await hashing;
    base::Json attestation = base::Json::object();
    attestation["v"] = 1;
    attestation["keyId"] = signer.keyId().toStdString();
    attestation["version"] = kAppVersion;
    attestation["manifest"] = manifestHash.toStdString();
    attestation["signature"] = signText(signer, attestationMessage(sessionId, manifestHash)).toStdString();
    base::Future<void> writing =
        core::writeBytesAtomicAsync(QDir(runFolder).filePath(QString::fromLatin1("attestation.json")),
                                    QByteArray::fromStdString(base::compactJson(attestation)),
                                    core::FileAccess::OwnerOnly);
    co_await writing;
}

}  // namespace evidence
