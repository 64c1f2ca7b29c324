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
#include <cstring>
#include <vector>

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

void writeAll(QFile& file, const char* data, qint64 size)
{
    if (file.write(data, size) != size)
        throw base::FileSystemError(QStringLiteral("write"), file.fileName(), file.errorString());
}

// Reads until `size` bytes are in or the file ends; returns the count.
qint64 readFully(QFile& file, char* into, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(into + done, size - done);
        if (got < 0)
            throw base::FileSystemError(QStringLiteral("read"), file.fileName(), file.errorString());
        if (got == 0)
            break;
        done += got;
    }
    return done;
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

    // Unbuffered: every chunk goes straight between the files and the one frame buffer below.
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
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
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw base::FileSystemError(QStringLiteral("open"), outputPath, output.errorString());
        QByteArray start(kEnvelopeMagic);
        start.append(littleEndian32(static_cast<std::uint32_t>(headerBytes.size())));
        start.append(headerBytes);
        writeAll(output, start.constData(), start.size());

        QByteArray additionalData = headerBytes;
        additionalData.append(9, '\0');
        char* const trailer = additionalData.data() + headerBytes.size();
        ChunkSealer sealer(key);
        // One frame for every chunk, allocated once: the length, the nonce, the chunk (read into
        // place and encrypted there) and the tag, written with one call.
        constexpr qsizetype kFrameHead = 4 + 12;
        std::vector<char> frame(static_cast<std::size_t>(kFrameHead + kEnvelopeChunkSize + 16));
        char* const chunk = frame.data() + kFrameHead;
        std::int64_t done = 0;
        for (std::uint64_t index = 0;; ++index) {
            // Read no further than the length measured above, so the size check holds.
            const std::int64_t wanted = std::min(kEnvelopeChunkSize, total - done);
            if (readFully(archive, chunk, wanted) != wanted)
                throw base::FileSystemError(QStringLiteral("read"), archivePath,
                                            QStringLiteral("the archive ended early"));
            done += wanted;
            const bool last = done >= total;
            qToLittleEndian(index, trailer);
            trailer[8] = last ? 1 : 0;
            const QByteArray nonce = randomBytes(random, 12);
            std::memcpy(frame.data() + 4, nonce.constData(), 12);
            sealer.seal(reinterpret_cast<unsigned char*>(chunk), static_cast<std::size_t>(wanted), additionalData,
                        nonce, reinterpret_cast<unsigned char*>(chunk + wanted));
            qToLittleEndian(static_cast<std::uint32_t>(wanted + 16), frame.data());
            writeAll(output, frame.data(), kFrameHead + wanted + 16);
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
