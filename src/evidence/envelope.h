#pragma once

#include "base/errors.h"
#include "base/future.h"
#include "session/identifiers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace evidence {

// The sealed evidence file: "VRNQEV01", a 32-bit little-endian header length,
// the compact JSON header, then AES-256-GCM chunk frames of the archive, each
// [u32 length of ciphertext+tag][12-byte nonce][ciphertext][16-byte tag]. The
// additional data of chunk i is the header bytes, i as u64 little-endian and a
// byte that is 1 only for the last chunk, so chunks can be neither reordered,
// dropped at the end nor moved to another package.
inline constexpr char kEnvelopeMagic[] = "VRNQEV01";
inline constexpr std::int64_t kEnvelopeChunkSize = 1'048'576;
// Neither the archive nor the envelope may be larger than this.
inline constexpr std::int64_t kMaxPackageBytes = 1'073'741'824;

// Fixed labels of the key derivation (21 characters, then "|" and the session
// id) and of the key check (19 characters). The examiner's reader uses the
// same; changing either makes every earlier package unreadable.
inline constexpr char kEnvelopeKdfLabel[] = "varnoquin-envelope-v1";
inline constexpr char kEnvelopeKeyCheckLabel[] = "varnoquin-kcheck-v1";
static_assert(sizeof kEnvelopeKdfLabel - 1 == 21);
static_assert(sizeof kEnvelopeKeyCheckLabel - 1 == 19);

// The message of a package or archive that exceeds the limits.
inline constexpr char kPackageSizeLimitMessage[] = "证据包超过文件大小或解包上限。原始证据已保留。";

// Evidence that is too large to be packaged; the run folder is kept.
class PackageSizeLimitError : public base::Error {
public:
    PackageSizeLimitError();
};

// A fresh X25519 key pair of one package.
struct EnvelopeKeyPair {
    QByteArray privateKey;  // 32 bytes
    QByteArray publicKey;   // 32 bytes

    static EnvelopeKeyPair fromPrivateKey(QByteArrayView privateKey);
};

// HKDF-SHA256 over X25519(ephemeral, examiner) with the salt and the info
// kEnvelopeKdfLabel + "|" + sessionId: the 32-byte AES key. Throws base::Error
// for an examiner key that is not a valid 32-byte X25519 public key.
QByteArray deriveEnvelopeKey(const EnvelopeKeyPair& ephemeral, QByteArrayView examinerPublicKey,
                             QByteArrayView salt, const QString& sessionId);

// The first 32 lower-case hex digits of SHA-256(kEnvelopeKeyCheckLabel + key):
// lets a reader confirm its key before it decrypts anything.
QString keyCheckValue(QByteArrayView key);

// The ciphertext followed by its 16-byte tag.
QByteArray encryptChunk(QByteArrayView plaintext, QByteArrayView additionalData, QByteArrayView nonce,
                        QByteArrayView key);

// Writes the envelope of `archiveFile` to `outputFile` (created or replaced)
// on a worker thread, in 1 MiB chunks, with reading, encryption and writing of
// neighbouring chunks overlapping (at most a few chunks are in memory at once).
// `examinerPublicKey` is the decoded 32-byte key; `random` must be safe to call
// from the worker, and is called from it alone. Fails with PackageSizeLimitError or a bad key before the
// output is opened; a read or write error (base::FileSystemError) leaves a
// partial output for the caller to delete. An archive that shrinks while it is
// read fails rather than produce a short package.
base::Future<void> writeEvidenceEnvelope(QString archiveFile, QString outputFile, QByteArray examinerPublicKey,
                                         QString sessionId,
                                         session::RandomSource random = session::systemRandomBytes);

}  // namespace evidence
