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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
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

// Frame buffers passed between the three stages of sealing, in the order they were put in. Closed
// when a stage fails, which ends the others.
class SlotQueue {
public:
    void push(int slot)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_slots.push_back(slot);
        }
        m_changed.notify_one();
    }
    // The next slot; none once the queue is closed.
    std::optional<int> pop()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_slots.empty() || m_closed; });
        if (m_closed)
            return std::nullopt;
        const int slot = m_slots.front();
        m_slots.pop_front();
        return slot;
    }
    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_slots;
    bool m_closed = false;
};

// One frame: the length, the nonce, the chunk (read into place and encrypted there) and the tag,
// written with one call, and the additional data it is sealed with.
struct Frame {
    static constexpr qsizetype kHead = 4 + 12;
    std::vector<char> bytes;
    QByteArray additionalData;
    qint64 plainSize = 0;
    bool last = false;

    char* chunk() { return bytes.data() + kHead; }
    qint64 size() const { return kHead + plainSize + 16; }
};

// Reading (on the calling thread), encrypting and writing (on a thread each) overlap: while one
// chunk is encrypted, the next is read and the one before is written. A few frames, allocated
// once, go round; each belongs to one stage at a time. The archive and the cipher stay with their
// stage; the output belongs to the writer until the pipeline has ended.
class SealingPipeline {
public:
    static constexpr int kFrames = 4;

    SealingPipeline(QFile& output, QByteArrayView key, const QByteArray& headerBytes)
        : m_output(output)
        , m_sealer(key)
    {
        for (Frame& frame : m_frames) {
            frame.bytes.resize(static_cast<std::size_t>(Frame::kHead + kEnvelopeChunkSize + 16));
            frame.additionalData = headerBytes;
            frame.additionalData.append(9, '\0');
        }
    }

    // `read` fills a chunk of the frame and says whether it was the last; it runs here.
    template <typename Read>
    void run(Read read)
    {
        std::thread sealing([this] { stage([this](Frame& frame) { seal(frame); }, m_toSeal, &m_toWrite); });
        std::thread writing([this] {
            stage([this](Frame& frame) { writeAll(m_output, frame.bytes.data(), frame.size()); }, m_toWrite, nullptr);
        });
        try {
            for (int slot = 0; slot < kFrames; ++slot)
                m_free.push(slot);
            for (std::uint64_t index = 0;; ++index) {
                const std::optional<int> slot = m_free.pop();
                if (!slot)
                    break;
                Frame& frame = m_frames[*slot];
                read(index, frame);
                m_toSeal.push(*slot);
                if (frame.last)
                    break;
            }
        } catch (...) {
            fail(std::current_exception());
        }
        sealing.join();
        writing.join();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    // Takes frames from `in`, works on each, and hands it to `out` (or back to reading); ends after
    // the last frame or when the pipeline fails.
    template <typename Work>
    void stage(Work work, SlotQueue& in, SlotQueue* out)
    {
        while (const std::optional<int> slot = in.pop()) {
            Frame& frame = m_frames[*slot];
            try {
                work(frame);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            if (out)
                out->push(*slot);
            else
                m_free.push(*slot);
            if (frame.last) {
                if (!out)
                    m_free.close();
                return;
            }
        }
    }

    void seal(Frame& frame)
    {
        auto* chunk = reinterpret_cast<unsigned char*>(frame.chunk());
        m_sealer.seal(chunk, static_cast<std::size_t>(frame.plainSize), frame.additionalData,
                      QByteArrayView(frame.bytes.data() + 4, 12), chunk + frame.plainSize);
    }

    void fail(std::exception_ptr failure)
    {
        {
            const std::lock_guard lock(m_failureMutex);
            if (!m_failure)
                m_failure = std::move(failure);
        }
        m_free.close();
        m_toSeal.close();
        m_toWrite.close();
    }

    QFile& m_output;
    ChunkSealer m_sealer;
    Frame m_frames[kFrames];
    SlotQueue m_free;
    SlotQueue m_toSeal;
    SlotQueue m_toWrite;
    std::mutex m_failureMutex;
    std::exception_ptr m_failure;
};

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

        SealingPipeline pipeline(output, key, headerBytes);
        std::int64_t done = 0;
        pipeline.run([&](std::uint64_t index, Frame& frame) {
            // Read no further than the length measured above, so the size check holds.
            const std::int64_t wanted = std::min(kEnvelopeChunkSize, total - done);
            if (readFully(archive, frame.chunk(), wanted) != wanted)
                throw base::FileSystemError(QStringLiteral("read"), archivePath,
                                            QStringLiteral("the archive ended early"));
            done += wanted;
            frame.plainSize = wanted;
            frame.last = done >= total;
            char* const trailer = frame.additionalData.data() + headerBytes.size();
            qToLittleEndian(index, trailer);
            trailer[8] = frame.last ? 1 : 0;
            const QByteArray nonce = randomBytes(random, 12);
            std::memcpy(frame.bytes.data() + 4, nonce.constData(), 12);
            qToLittleEndian(static_cast<std::uint32_t>(wanted + 16), frame.bytes.data());
        });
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
