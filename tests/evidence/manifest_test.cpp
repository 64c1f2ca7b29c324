#include "evidence/manifest.h"

#include "base/json.h"
#include "base/sha256.h"
#include "evidence/build_signer.h"
#include "evidence_fixtures.h"
#include "support/evidence_verifier.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace evidence;
using namespace evidence_test;

namespace {

constexpr char kRecordHash[] = "e7a708113617308762b8ebbafbc68d7c80d248195f77ec62df898c47e1a1bfa7";
constexpr char kMetaHash[] = "1cfd698983d9a66ad5b12bdde57a69cdebedb4b9f4426affa857efc424aeb6c8";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void await(testsupport::ManualLoop& loop, const base::Future<void>& future)
{
    ASSERT_TRUE(loop.runUntilComplete(future));
    future.result();
}

}  // namespace

TEST(Manifest, LayoutWithAndWithoutMetaDigest)
{
    testsupport::ManualLoop loop;
    loop.setWallTime(wallTime("2026-05-04T10:03:07.250Z"));
    QTemporaryDir dir;
    await(loop, writeManifest(dir.path(), QString::fromLatin1(kRecordHash), 0, false));
    const QString path = QDir(dir.path()).filePath("manifest.json");
    EXPECT_EQ(readFile(path), QByteArray("{\n  \"endedAt\": \"2026-05-04T10:03:07.250Z\",\n  \"chainHead\": \"")
                                  + kRecordHash + "\",\n  \"eventCount\": 0,\n  \"interrupted\": false\n}");
    EXPECT_EQ(QFileInfo(path).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    await(loop, writeManifest(dir.path(), QString::fromLatin1(kRecordHash), 1, true, QString::fromLatin1(kMetaHash)));
    EXPECT_EQ(readFile(path), QByteArray("{\n  \"endedAt\": \"2026-05-04T10:03:07.250Z\",\n  \"chainHead\": \"")
                                  + kRecordHash + "\",\n  \"eventCount\": 1,\n  \"interrupted\": true,\n"
                                  + "  \"metaSha256\": \"" + kMetaHash + "\"\n}");
}

TEST(Manifest, AttestationMatchesTheVectorAndTheManifestOnDisk)
{
    testsupport::ManualLoop loop;
    loop.setWallTime(wallTime("2026-05-04T10:03:07.250Z"));
    QTemporaryDir dir;
    const BuildSigner signer = signerFromSeed(kRfcTest1Seed);
    await(loop, writeManifest(dir.path(), QString::fromLatin1(kRecordHash), 1, false, QString::fromLatin1(kMetaHash)));
    await(loop, writeAttestation(dir.path(), QString::fromLatin1(kSessionId), signer));

    const QString manifestPath = QDir(dir.path()).filePath("manifest.json");
    constexpr char kManifestSha[] = "d49eddcf752f5cca20e2655b32a11c46e4fc46b5fbfa8706d06345180f8ce767";
    EXPECT_EQ(base::sha256Hex(readFile(manifestPath)), kManifestSha);
    EXPECT_EQ(attestationMessage(QString::fromLatin1(kSessionId), QString::fromLatin1(kManifestSha)),
              QStringLiteral("varnoquin-attest-v1|final-exam-2026|") + kManifestSha);
    EXPECT_EQ(readFile(QDir(dir.path()).filePath("attestation.json")),
              QByteArray("{\"v\":1,\"keyId\":\"0123456789abcdef\",\"version\":\"0.4.14\",\"manifest\":\"") + kManifestSha
                  + "\",\"signature\":\"H/XUh1eBEnPt2HH2+Jiy5ar5qebTiJ5rzLXfEGfVYvcS10Pne6nm8qEMz8X6NsCjfBGuX5X4Lxo3cV0dY/P0DQ==\"}");

    // The standard tool agrees on the digest of the bytes on disk.
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {manifestPath});
    ASSERT_TRUE(sum.waitForFinished(10000));
    EXPECT_TRUE(sum.readAllStandardOutput().startsWith(kManifestSha));
}

TEST(Manifest, OneChangedByteBreaksTheAttestation)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const BuildSigner signer = signerFromSeed(kRfcTest1Seed);
    const QString genesis = QStringLiteral("5d01db2a0883fb2cebcf5f2b04171a08eca9414dec90a84400b588053a85c80f");
    QFile events(QDir(dir.path()).filePath("events.jsonl"));
    ASSERT_TRUE(events.open(QIODevice::WriteOnly));
    events.close();
    await(loop, writeManifest(dir.path(), genesis, 0, false));
    await(loop, writeAttestation(dir.path(), QString::fromLatin1(kSessionId), signer));

    testsupport::EvidenceExpectations expected;
    expected.sessionId = QString::fromLatin1(kSessionId);
    expected.genesis = genesis;
    expected.publicKey = signer.publicKey();
    expected.keyId = signer.keyId();
    EXPECT_EQ(testsupport::verifyRunFolder(dir.path(), expected), QStringList());

    const QString manifestPath = QDir(dir.path()).filePath("manifest.json");
    QByteArray bytes = readFile(manifestPath);
    bytes.replace("\n  \"chainHead\"", "\n   \"chainHead\"");
    QFile file(manifestPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    EXPECT_TRUE(testsupport::verifyRunFolder(dir.path(), expected).contains("attestation does not match manifest.json"));
}
