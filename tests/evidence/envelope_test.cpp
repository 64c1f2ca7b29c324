#include "evidence/envelope.h"

#include "base/errors.h"
#include "evidence/envelope_crypto.h"
#include "evidence_fixtures.h"
#include "envelope_reader.h"
#include "support/manual_loop.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using evidence_test::openEnvelope;

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// RFC 7748, section 6.1.
constexpr char kAlicePrivate[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr char kAlicePublic[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr char kBobPrivate[] = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr char kBobPublic[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr char kShared[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(EnvelopeCrypto, X25519KnownAnswers)
{
    EXPECT_EQ(evidence::x25519PublicKey(hex(kAlicePrivate)).toHex(), kAlicePublic);
    EXPECT_EQ(evidence::x25519PublicKey(hex(kBobPrivate)).toHex(), kBobPublic);
    EXPECT_EQ(evidence::x25519SharedSecret(hex(kAlicePrivate), hex(kBobPublic)).toHex(), kShared);
    EXPECT_EQ(evidence::x25519SharedSecret(hex(kBobPrivate), hex(kAlicePublic)).toHex(), kShared);
}

TEST(EnvelopeCrypto, HkdfKnownAnswer)
{
    // RFC 5869, test case 1.
    const QByteArray okm = evidence::hkdfSha256(QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"),
                                                hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(okm.toHex(),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(EnvelopeCrypto, AesGcmKnownAnswer)
{
    // Test case 16 of the published AES-GCM test vectors (AES-256, 60 bytes, 20 bytes of additional data).
    const QByteArray sealed = evidence::encryptChunk(
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5"
            "aa0de657ba637b39"),
        hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), hex("cafebabefacedbaddecaf888"),
        hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"));
    EXPECT_EQ(sealed.toHex(),
              "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
              "93ba7a0abcc9f662"
              "76fc6ece0f4e1768cddf8853bb2d551b");
}

TEST(EnvelopeCrypto, RefusesBadExaminerKeys)
{
    const evidence::EnvelopeKeyPair pair = evidence::EnvelopeKeyPair::fromPrivateKey(hex(kAlicePrivate));
    const QByteArray salt(32, 's');
    EXPECT_THROW(evidence::deriveEnvelopeKey(pair, QByteArray(31, 'k'), salt, "s"), base::Error);
    // A point of small order gives an all-zero secret.
    EXPECT_THROW(evidence::deriveEnvelopeKey(pair, QByteArray(32, '\0'), salt, "s"), base::Error);
}

TEST(EnvelopeCrypto, KeyDependsOnSessionAndSalt)
{
    const evidence::EnvelopeKeyPair pair = evidence::EnvelopeKeyPair::fromPrivateKey(hex(kAlicePrivate));
    const QByteArray key = evidence::deriveEnvelopeKey(pair, hex(kBobPublic), QByteArray(32, 's'), "exam-1");
    EXPECT_EQ(key.size(), 32);
    EXPECT_NE(key, evidence::deriveEnvelopeKey(pair, hex(kBobPublic), QByteArray(32, 's'), "exam-2"));
    EXPECT_NE(key, evidence::deriveEnvelopeKey(pair, hex(kBobPublic), QByteArray(32, 't'), "exam-1"));
    const QString check = evidence::keyCheckValue(key);
    EXPECT_EQ(check.size(), 32);
    EXPECT_EQ(check, check.toLower());
}

class EnvelopeFile : public ::testing::Test {
protected:
    QString writeArchive(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
        m_archive = bytes;
        const QString path = m_dir.filePath(QStringLiteral("evidence.zip"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    QByteArray seal(const QString& archive, const QString& name = QStringLiteral("sealed"))
    {
        const QString output = m_dir.filePath(name);
        base::Future<void> writing = evidence::writeEvidenceEnvelope(archive, output, hex(kBobPublic),
                                                                     QStringLiteral("final-exam-2026"));
        EXPECT_TRUE(m_loop.runUntilComplete(writing));
        writing.result();
        return evidence_test::readAll(output);
    }

    evidence_test::OpenedEnvelope open(const QByteArray& envelope)
    {
        return openEnvelope(envelope, hex(kBobPrivate), evidence::kEnvelopeKdfLabel,
                            evidence::kEnvelopeKeyCheckLabel);
    }

    testsupport::ManualLoop m_loop;
    QTemporaryDir m_dir;
    QByteArray m_archive;
};

TEST_F(EnvelopeFile, HeaderLayout)
{
    m_loop.setWallTime(evidence_test::wallTime("2026-05-04T09:03:07.250Z"));
    const QByteArray envelope = seal(writeArchive(10));
    const evidence_test::OpenedEnvelope opened = open(envelope);
    EXPECT_EQ(opened.plaintext, m_archive);
    std::vector<std::string> keys;
    for (const auto& [key, value] : opened.header.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "sessionId", "keyCheck", "cipher", "kdf",
                                              "ephemeralPublicKey", "salt", "chunkSize", "createdAt"}));
    EXPECT_EQ(opened.header["version"], 1);
    EXPECT_EQ(opened.header["sessionId"], "final-exam-2026");
    EXPECT_EQ(opened.header["keyCheck"].get<std::string>().size(), 32u);
    EXPECT_EQ(opened.header["cipher"], "AES-256-GCM");
    EXPECT_EQ(opened.header["kdf"], "HKDF-SHA256");
    EXPECT_TRUE(opened.header["chunkSize"].is_number_integer());
    EXPECT_EQ(opened.header["chunkSize"], 1048576);
    EXPECT_EQ(opened.header["createdAt"], "2026-05-04T09:03:07.250Z");
    EXPECT_EQ(opened.header["ephemeralPublicKey"].get<std::string>().size(), 44u);
    EXPECT_EQ(opened.headerBytes, base::compactJsonBytes(opened.header));
}

TEST_F(EnvelopeFile, ChunkBoundaries)
{
    struct Case {
        qsizetype size;
        std::vector<qsizetype> frames;  // 4 + 12 + ciphertext + 16
    };
    for (const Case& c : {Case{0, {32}}, Case{1048576, {1048576 + 32}}, Case{1048577, {1048576 + 32, 33}}}) {
        SCOPED_TRACE(c.size);
        const QByteArray envelope = seal(writeArchive(c.size));
        std::vector<qsizetype> sizes;
        for (const evidence_test::ChunkFrame& frame : evidence_test::chunkFrames(envelope))
            sizes.push_back(frame.size);
        EXPECT_EQ(sizes, c.frames);
        EXPECT_EQ(open(envelope).plaintext, m_archive);
    }
}

TEST_F(EnvelopeFile, ReorderedOrCutChunksFailToOpen)
{
    const QByteArray envelope = seal(writeArchive(2 * 1048576 + 5));
    const std::vector<evidence_test::ChunkFrame> frames = evidence_test::chunkFrames(envelope);
    ASSERT_EQ(frames.size(), 3u);

    // The first two frames have the same length, so swapping them keeps the layout.
    QByteArray swapped = envelope.left(frames[0].offset) + envelope.mid(frames[1].offset, frames[1].size)
                         + envelope.mid(frames[0].offset, frames[0].size) + envelope.mid(frames[2].offset);
    EXPECT_THROW(open(swapped), std::runtime_error);
    const QByteArray cut = envelope.left(frames[2].offset);
    EXPECT_THROW(open(cut), std::runtime_error);
    QByteArray flipped = envelope;
    flipped[frames[1].offset + 20] = static_cast<char>(flipped[frames[1].offset + 20] ^ 1);
    EXPECT_THROW(open(flipped), std::runtime_error);
    EXPECT_EQ(open(envelope).plaintext, m_archive);
}

TEST_F(EnvelopeFile, EachEnvelopeIsFresh)
{
    const QString archive = writeArchive(3000);
    const evidence_test::OpenedEnvelope first = open(seal(archive, QStringLiteral("a")));
    const evidence_test::OpenedEnvelope second = open(seal(archive, QStringLiteral("b")));
    for (const char* member : {"ephemeralPublicKey", "salt", "keyCheck"})
        EXPECT_NE(first.header[member], second.header[member]) << member;
    EXPECT_NE(first.nonces, second.nonces);
    EXPECT_EQ(first.plaintext, second.plaintext);
}

TEST_F(EnvelopeFile, BadKeyOrMissingArchiveWritesNoOutput)
{
    const QString archive = writeArchive(100);
    const QString output = m_dir.filePath(QStringLiteral("sealed"));
    base::Future<void> badKey =
        evidence::writeEvidenceEnvelope(archive, output, QByteArray(32, '\0'), QStringLiteral("s"));
    ASSERT_TRUE(m_loop.runUntilComplete(badKey));
    EXPECT_THROW(badKey.result(), base::Error);
    EXPECT_FALSE(QFile::exists(output));

    base::Future<void> missing = evidence::writeEvidenceEnvelope(m_dir.filePath(QStringLiteral("none.zip")), output,
                                                                 hex(kBobPublic), QStringLiteral("s"));
    ASSERT_TRUE(m_loop.runUntilComplete(missing));
    EXPECT_THROW(missing.result(), base::FileSystemError);
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(EnvelopeFile, ArchiveOverTheLimitFailsBeforeOutput)
{
    // A sparse file: its length counts, its bytes are never read.
    const QString archive = m_dir.filePath(QStringLiteral("big.zip"));
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(evidence::kMaxPackageBytes - 1000));
    file.close();
    const QString output = m_dir.filePath(QStringLiteral("sealed"));
    base::Future<void> writing =
        evidence::writeEvidenceEnvelope(archive, output, hex(kBobPublic), QStringLiteral("s"));
    ASSERT_TRUE(m_loop.runUntilComplete(writing));
    try {
        writing.result();
        FAIL() << "sealed an archive over the limit";
    } catch (const evidence::PackageSizeLimitError& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(evidence::kPackageSizeLimitMessage));
    }
    EXPECT_FALSE(QFile::exists(output));
}

}  // namespace
