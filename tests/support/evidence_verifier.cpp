#include "support/evidence_verifier.h"

#include "base/json.h"
#include "base/sha256.h"
#include "core/domain_labels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace testsupport {
namespace {

std::optional<QByteArray> readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QStringList keysOf(const base::Json& object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

QString text(const base::Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

struct EventLine {
    std::int64_t seq = 0;
    QString hash;
    QString kind;
};

void checkFiles(const QString& folder, const QString& where, const base::Json& files, QStringList& problems)
{
    for (const base::Json& entry : files) {
        const QString path = text(entry.value("path", base::Json()));
        if (!path.startsWith(QStringLiteral("files/")) || path.contains(QStringLiteral("..")) || path.contains('\\')) {
            problems << where + QStringLiteral("names a file outside files/: ") + path;
            continue;
        }
        const std::optional<QByteArray> bytes = readAll(QDir(folder).filePath(path));
        if (!bytes) {
            problems << where + QStringLiteral("names a missing file: ") + path;
            continue;
        }
        if (entry.value("bytes", base::Json()) != static_cast<std::int64_t>(bytes->size())
            || text(entry.value("sha256", base::Json())) != base::sha256Hex(*bytes))
            problems << where + QStringLiteral("names a file with other bytes: ") + path;
    }
}

void checkEvents(const QString& folder, const EvidenceExpectations& expected, QStringList& problems,
                 std::vector<EventLine>& lines)
{
    const std::optional<QByteArray> bytes = readAll(QDir(folder).filePath(QStringLiteral("events.jsonl")));
    if (!bytes) {
        problems << QStringLiteral("events.jsonl is missing");
        return;
    }
    if (!bytes->isEmpty() && !bytes->endsWith('\n'))
        problems << QStringLiteral("events.jsonl ends inside a line");
    QString prev = expected.genesis;
    std::int64_t index = 0;
    for (const QByteArray& line : bytes->split('\n')) {
        if (line.isEmpty())
            continue;
        const QString where = QStringLiteral("events line %1: ").arg(index);
        base::Json record;
        try {
            record = base::parseJson(line);
        } catch (const std::exception& e) {
            problems << where + QStringLiteral("does not parse: ") + QString::fromUtf8(e.what());
            ++index;
            continue;
        }
        if (base::compactJsonBytes(record) != line)
            problems << where + QStringLiteral("does not write back to the same bytes");
        const QStringList keys = keysOf(record);
        if (keys.size() < 6 || keys.mid(0, 3) != QStringList{"kind", "severity", "t"}
            || keys.mid(keys.size() - 3) != QStringList{"seq", "prev", "hash"})
            problems << where + QStringLiteral("members out of order: ") + keys.join(',');
        if (!record.contains("seq") || record["seq"] != index)
            problems << where + QStringLiteral("seq is not %1").arg(index);
        if (text(record.value("prev", base::Json())) != prev)
            problems << where + QStringLiteral("prev does not name the record before");
        if (record.contains("meta") != (index == 0))
            problems << where + QStringLiteral("meta belongs to the first record only");
        if (index == 0 && expected.metaHash && text(record.value("meta", base::Json())) != *expected.metaHash)
            problems << where + QStringLiteral("meta differs from the run's meta digest");
        if (record.contains("files") && (!record["files"].is_array() || record["files"].empty()))
            problems << where + QStringLiteral("files is not a non-empty list");
        else if (record.contains("files"))
            checkFiles(folder, where, record["files"], problems);
        const QString hash = text(record.value("hash", base::Json()));
        base::Json unhashed = record;
        unhashed.erase("hash");
        if (base::sha256Hex(base::canonicalJson(unhashed)) != hash)
            problems << where + QStringLiteral("hash does not match the content");
        lines.push_back({index, hash, text(record.value("kind", base::Json()))});
        prev = hash;
        ++index;
    }
}

void checkCheckpoints(const QString& folder, const EvidenceExpectations& expected,
                      const std::vector<EventLine>& lines, QStringList& problems)
{
    const QString path = QDir(folder).filePath(QStringLiteral("checkpoints.jsonl"));
    if (expected.publicKey.isEmpty()) {
        if (QFileInfo::exists(path))
            problems << QStringLiteral("checkpoints.jsonl exists without a signer");
        return;
    }
    const std::optional<QByteArray> bytes = readAll(path);
    if (!bytes) {
        if (!lines.empty())
            problems << QStringLiteral("checkpoints.jsonl is missing");
        return;
    }
    if (!bytes->isEmpty() && !bytes->endsWith('\n'))
        problems << QStringLiteral("checkpoints.jsonl ends inside a line");
    const QString runName = QFileInfo(folder).fileName();
    std::int64_t last = -1;
    std::vector<bool> covered(lines.size(), false);
    for (const QByteArray& line : bytes->split('\n')) {
        if (line.isEmpty())
            continue;
        base::Json checkpoint;
        try {
            checkpoint = base::parseJson(line);
        } catch (const std::exception& e) {
            problems << QStringLiteral("checkpoint does not parse: ") + QString::fromUtf8(e.what());
            continue;
        }
        const QString where = QStringLiteral("checkpoint %1: ").arg(QString::fromUtf8(line));
        if (keysOf(checkpoint) != QStringList{"seq", "hash", "keyId", "sig"} || base::compactJsonBytes(checkpoint) != line) {
            problems << where + QStringLiteral("layout differs");
            continue;
        }
        const std::int64_t seq = checkpoint["seq"].is_number_integer() ? checkpoint["seq"].get<std::int64_t>() : -1;
        if (seq <= last)
            problems << where + QStringLiteral("out of seq order");
        last = seq;
        if (seq >= 0 && seq < static_cast<std::int64_t>(lines.size()))
            covered[static_cast<std::size_t>(seq)] = true;
        const QString hash = text(checkpoint["hash"]);
        if (seq < 0 || seq >= static_cast<std::int64_t>(lines.size()) || lines[static_cast<std::size_t>(seq)].hash != hash)
            problems << where + QStringLiteral("names no record of the log");
        if (text(checkpoint["keyId"]) != expected.keyId)
            problems << where + QStringLiteral("key id differs");
        const QString message = QLatin1String(core::kCheckpointSigningPrefix) + expected.sessionId + '|' + runName
                                + '|' + QString::number(seq) + '|' + hash;
        if (!verifyEd25519(expected.publicKey, message.toUtf8(), QByteArray::fromBase64(text(checkpoint["sig"]).toLatin1())))
            problems << where + QStringLiteral("signature does not verify");
    }
    if (!lines.empty() && !covered[0])
        problems << QStringLiteral("the first record has no checkpoint");
    // Every heartbeat is checkpointed; only the last record may have died before its own.
    for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
        if (lines[index].kind == QStringLiteral("heartbeat") && !covered[index])
            problems << QStringLiteral("heartbeat %1 has no checkpoint").arg(index);
    }
}

void checkManifest(const QString& folder, const EvidenceExpectations& expected, const std::vector<EventLine>& lines,
                   QStringList& problems)
{
    const QString manifestPath = QDir(folder).filePath(QStringLiteral("manifest.json"));
    const QString attestationPath = QDir(folder).filePath(QStringLiteral("attestation.json"));
    if (!expected.closed) {
        if (QFileInfo::exists(manifestPath))
            problems << QStringLiteral("manifest.json exists for an open log");
        return;
    }
    const std::optional<QByteArray> bytes = readAll(manifestPath);
    if (!bytes) {
        problems << QStringLiteral("manifest.json is missing");
        return;
    }
    try {
        const base::Json manifest = base::parseJson(*bytes);
        QStringList wanted{"endedAt", "chainHead", "eventCount", "interrupted"};
        if (expected.metaHash)
            wanted << "metaSha256";
        if (expected.logIntact)
            wanted << "logIntact";
        if (expected.logIntact == false)
            wanted << "logProblems";
        if (keysOf(manifest) != wanted || base::indentedJsonBytes(manifest) != *bytes)
            problems << QStringLiteral("manifest layout differs");
        const QString head = lines.empty() ? expected.genesis : lines.back().hash;
        if (text(manifest.value("chainHead", base::Json())) != head)
            problems << QStringLiteral("manifest chainHead is not the last record's hash");
        if (manifest.value("eventCount", base::Json()) != static_cast<std::int64_t>(lines.size()))
            problems << QStringLiteral("manifest eventCount differs from the log");
        if (manifest.value("interrupted", base::Json()) != expected.interrupted)
            problems << QStringLiteral("manifest interrupted differs");
        if (expected.metaHash && text(manifest.value("metaSha256", base::Json())) != *expected.metaHash)
            problems << QStringLiteral("manifest metaSha256 differs");
        if (expected.logIntact && manifest.value("logIntact", base::Json()) != *expected.logIntact)
            problems << QStringLiteral("manifest logIntact differs");
    } catch (const std::exception& e) {
        problems << QStringLiteral("manifest.json does not parse: ") + QString::fromUtf8(e.what());
    }

    if (expected.publicKey.isEmpty()) {
        if (QFileInfo::exists(attestationPath))
            problems << QStringLiteral("attestation.json exists without a signer");
        return;
    }
    const std::optional<QByteArray> attestationBytes = readAll(attestationPath);
    if (!attestationBytes) {
        problems << QStringLiteral("attestation.json is missing");
        return;
    }
    try {
        const base::Json attestation = base::parseJson(*attestationBytes);
        if (keysOf(attestation) != QStringList{"v", "keyId", "version", "manifest", "signature"}
            || base::compactJsonBytes(attestation) != *attestationBytes)
            problems << QStringLiteral("attestation layout differs");
        if (attestation.value("v", base::Json()) != 1 || text(attestation.value("version", base::Json())) != "0.4.14")
            problems << QStringLiteral("attestation v or version differs");
        if (text(attestation.value("keyId", base::Json())) != expected.keyId)
            problems << QStringLiteral("attestation key id differs");
        const QString manifestHash = base::sha256Hex(*bytes);
        if (text(attestation.value("manifest", base::Json())) != manifestHash)
            problems << QStringLiteral("attestation does not match manifest.json");
        const QString message = QLatin1String(core::kAttestationSigningPrefix) + expected.sessionId + '|' + manifestHash;
        if (!verifyEd25519(expected.publicKey, message.toUtf8(),
                           QByteArray::fromBase64(text(attestation.value("signature", base::Json())).toLatin1())))
            problems << QStringLiteral("attestation signature does not verify");
    } catch (const std::exception& e) {
        problems << QStringLiteral("attestation.json does not parse: ") + QString::fromUtf8(e.what());
    }
}

}  // namespace

bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), 32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<std::size_t>(message.size()))
           == 1;
}

QStringList verifyRunFolder(const QString& runFolder, const EvidenceExpectations& expected)
{
    QStringList problems;
    std::vector<EventLine> lines;
    checkEvents(runFolder, expected, problems, lines);
    checkCheckpoints(runFolder, expected, lines, problems);
    checkManifest(runFolder, expected, lines, problems);
    return problems;
}

}  // namespace testsupport
