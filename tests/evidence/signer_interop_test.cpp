#include "evidence/build_signer.h"

#include "base/json.h"
#include "evidence/hash_chain.h"
#include "evidence/manifest.h"
#include "evidence/session_log_writer.h"
#include "evidence/line_sink.h"
#include "evidence_fixtures.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace evidence;
using namespace evidence_test;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The public key as a DER SubjectPublicKeyInfo: the fixed Ed25519 prefix, then the key.
QByteArray publicKeyDer(const QByteArray& key)
{
    return QByteArray::fromHex("302a300506032b6570032100") + key;
}

// Runs `openssl pkeyutl -verify` on the exact text; true when the tool accepts it.
bool opensslAccepts(const QTemporaryDir& dir, const QByteArray& publicKey, const QByteArray& text, const QString& base64)
{
    const QDir folder(dir.path());
    writeFile(folder.filePath("key.der"), publicKeyDer(publicKey));
    writeFile(folder.filePath("message"), text);
    writeFile(folder.filePath("signature"), QByteArray::fromBase64(base64.toLatin1()));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"pkeyutl", "-verify", "-pubin", "-inkey", folder.filePath("key.der"), "-keyform", "DER", "-rawin",
                   "-in", folder.filePath("message"), "-sigfile", folder.filePath("signature")});
    if (!openssl.waitForFinished(30000))
        return false;
    return openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

}  // namespace

TEST(SignerInterop, OpensslVerifiesCheckpointAndAttestation)
{
    testsupport::ManualLoop loop;
    loop.setWallTime(wallTime(kStartedAt));
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(kRunName);
    const QString runFolder = QDir(dir.path()).filePath(kRunName);
    const BuildSigner signer = signerFromSeed(kRfcTest2Seed);
    SessionLogWriter writer(runFolder, openEventLog(QDir(runFolder).filePath("events.jsonl")), QString::fromLatin1(kSessionId),
                            genesisHash(QString::fromLatin1(kSessionId), QString::fromLatin1(kStartedAt)), QString(64, 'c'));
    writer.setSigner(signer);
    base::Future<std::int64_t> appended =
        writer.appendRecord(session::newMonitorEvent(QStringLiteral("session_start"), session::Severity::Info,
                                            base::Json{{"title", "\xE7\xAC\x94\xE8\xAE\xB0"}}));
    ASSERT_TRUE(loop.runUntilComplete(appended));
    base::Future<void> closing = writer.closeSessionLog();
    ASSERT_TRUE(loop.runUntilComplete(closing));
    closing.result();

    QTemporaryDir work;
    const base::Json checkpoint = base::parseJson(readFile(QDir(runFolder).filePath("checkpoints.jsonl")).trimmed());
    const QString hash = QString::fromStdString(checkpoint["hash"].get<std::string>());
    const QByteArray checkpointMessage = checkpointText(QString::fromLatin1(kSessionId), QString::fromLatin1(kRunName), 0, hash).toUtf8();
    const QString checkpointSig = QString::fromStdString(checkpoint["sig"].get<std::string>());
    EXPECT_TRUE(opensslAccepts(work, signer.publicKey(), checkpointMessage, checkpointSig));
    EXPECT_FALSE(opensslAccepts(work, signer.publicKey(), checkpointMessage + "x", checkpointSig));

    const base::Json attestation = base::parseJson(readFile(QDir(runFolder).filePath("attestation.json")));
    const QString manifestHash = QString::fromStdString(attestation["manifest"].get<std::string>());
    EXPECT_TRUE(opensslAccepts(work, signer.publicKey(),
                               attestationMessage(QString::fromLatin1(kSessionId), manifestHash).toUtf8(),
                               QString::fromStdString(attestation["signature"].get<std::string>())));
}
