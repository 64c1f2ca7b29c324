#include "evidence/envelope.h"

#include "base/json.h"
#include "base/loop.h"
#include "base/sha256.h"
#include "base/time_text.h"
#include "evidence/background.h"
#include "evidence/envelope_crypto.h"

#include <QFile>
#include <QtEndian>

#include <openssl/crypto.h>

#include <algorithm>

namespace evidence {
namespace {

QByteArray randomBytes(const session::RandomSource& random, qsizetype count)
{
    QByteArray bytes = random(count);
    if (bytes.size() != count)
        throw base::Error(QStringLiteral("the secure random source gave %1 bytes instead of %2")
                              .arg(bytes.size())
                              .arg(count));
    return bytes;
}

void cleanse(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

QByteArray littleEndian32(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

void writeAll(QFile& file, const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size())
        throw base::FileSystemError(QStringLiteral("write"), file.fileName(), file.errorString());
}

void sealArchive(const QString& archivePath, const QString& outputPath, const QByteArray& examinerPublicKey,
                 const QString& sessionId, const QString& createdAt, const session::RandomSource& random)
{
    EnvelopeKeyPair ephemeral = EnvelopeKeyPair::fromPrivateKey(randomBytes(random, 32));
    const QByteArray salt = randomBytes(random, 32);
    QByteArray key = deriveEnvelopeKey(ephemeral, examinerPublicKey, salt, sessionId);
    cleanse(ephemeral.privateKey);

    base::Json header = base::Json::object();
    header["version"] = 1;
    header["sessionId"] = base::toJson(sessionId);
    header["keyCheck"] = base::toJson(keyCheckValue(key));
    header["cipher"] = "AES-256-GCM";
    header["kdf"] = "HKDF-SHA256";
    header["ephemeralPublicKey"] = ephemeral.publicKey.toBase64().toStdString();
    header["salt"] = salt.toBase64().toStdString();
    header["chunkSize"] = kEnvelopeChunkSize;
    header["createdAt"] = base::toJson(createdAt);
    const QByteArray headerBytes = base::compactJsonBytes(header);

    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        throw base::FileSystemError(QStringLiteral("open"), archivePath, archive.errorString());
    const std::int64_t total = archive.size();
    const std::int64_t chunks = (total + kEnvelopeChunkSize - 1) / kEnvelopeChunkSize;
    if (static_cast<std::int64_t>(headerBytes.size()) + total + 32 * std::max<std::int64_t>(chunks, 1) + 12
        > kMaxPackageBytes) {
        cleanse(key);
        throw PackageSizeLimitError();
    }

    QFile output(outputPath);
    try {
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw base::FileSystemError(QStringLiteral("open"), outputPath, output.errorString());
        writeAll(output, QByteArray(kEnvelopeMagic));
        writeAll(output, littleEndian32(static_cast<std::uint32_t>(headerBytes.size())));
        writeAll(output, headerBytes);

        QByteArray additionalData = headerBytes;
        additionalData.append(9, '\0');
        char* const trailer = additionalData.data() + headerBytes.size();
        std::int64_t done = 0;
        for (std::uint64_t index = 0;; ++index) {
            // Read no further than the length measured above, so the size check holds.
            const std::int64_t wanted = std::min(kEnvelopeChunkSize, total - done);
            const QByteArray plain = archive.read(wanted);
            if (plain.size() != wanted) {
                if (archive.error() != QFileDevice::NoError)
                    throw base::FileSystemError(QStringLiteral("read"), archivePath, archive.errorString());
                throw base::FileSystemError(QStringLiteral("read"), archivePath,
                                            QStringLiteral("the archive ended early"));
            }
            done += plain.size();
            const bool last = done >= total;
            qToLittleEndian(index, trailer);
            trailer[8] = last ? 1 : 0;
            const QByteArray nonce = randomBytes(random, 12);
            const QByteArray sealed = encryptChunk(plain, additionalData, nonce, key);
            writeAll(output, littleEndian32(static_cast<std::uint32_t>(sealed.size())));
            writeAll(output, nonce);
            writeAll(output, sealed);
            if (last)
                break;
        }
        if (!output.flush())
            throw base::FileSystemError(QStringLiteral("flush"), outputPath, output.errorString());
    } catch (...) {
        cleanse(key);
        output.close();
        archive.close();
        throw;
    }
    cleanse(key);
    output.close();
    if (output.error() != QFileDevice::NoError)
        throw base::FileSystemError(QStringLiteral("close"), outputPath, output.errorString());
    archive.close();
}

}  // namespace

PackageSizeLimitError::PackageSizeLimitError()
    : base::Error(QString::fromUtf8(kPackageSizeLimitMessage))
{
}

EnvelopeKeyPair EnvelopeKeyPair::fromPrivateKey(QByteArrayView privateKey)
{
    return {privateKey.toByteArray(), x25519PublicKey(privateKey)};
}

QByteArray deriveEnvelopeKey(const EnvelopeKeyPair& ephemeral, QByteArrayView examinerPublicKey,
                             QByteArrayView salt, const QString& sessionId)
{
    QByteArray shared = x25519SharedSecret(ephemeral.privateKey, examinerPublicKey);
    const QByteArray info = QByteArray(kEnvelopeKdfLabel) + '|' + sessionId.toUtf8();
    QByteArray key;
    try {
        key = hkdfSha256(shared, salt, info, 32);
    } catch (...) {
        cleanse(shared);
        throw;
    }
    cleanse(shared);
    return key;
}

QString keyCheckValue(QByteArrayView key)
{
    QByteArray input(kEnvelopeKeyCheckLabel);
    input.append(key);
    const QString digest = base::sha256Hex(input);
    cleanse(input);
    return digest.left(32);
}

QByteArray encryptChunk(QByteArrayView plaintext, QByteArrayView additionalData, QByteArrayView nonce,
                        QByteArrayView key)
{
    SealedChunk sealed = aes256GcmEncrypt(plaintext, additionalData, nonce, key);
    return sealed.ciphertext + sealed.tag;
}

base::Future<void> writeEvidenceEnvelope(QString archiveFile, QString outputFile, QByteArray examinerPublicKey,
                                         QString sessionId, session::RandomSource random)
{
    const QString createdAt = base::utcTimeText(base::currentLoop().wallNow());
    return runInBackground([archiveFile, outputFile, examinerPublicKey, sessionId, createdAt, random] {
        sealArchive(archiveFile, outputFile, examinerPublicKey, sessionId, createdAt, random);
    });
}

}  // namespace evidence
