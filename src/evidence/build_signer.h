#pragma once

#include "base/task.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace core {
class GuardCalls;
}

namespace evidence {

// The build's Ed25519 key, made at run time from the share its host hands
// over. Copies share one key. The private key lives only inside OpenSSL.
class BuildSigner {
public:
    // `seed` is the 32-byte RFC 8032 private key; `keyId` names the key in
    // checkpoints and attestations.
    static BuildSigner fromSeed(std::span<const std::uint8_t, 32> seed, QString keyId);

    const QString& keyId() const { return m_keyId; }
    // The 32-byte public key.
    QByteArray publicKey() const;
    // The 64-byte pure Ed25519 signature of `message`.
    QByteArray sign(QByteArrayView message) const;

private:
    struct Key;
    BuildSigner(std::shared_ptr<const Key> key, QString keyId);

    std::shared_ptr<const Key> m_key;
    QString m_keyId;
};

// The seed from a share: seed[perm[j]] = share[j] ^ mask[j] for j in 0..31.
// `share` must hold 32 bytes; `perm` must be a permutation of 0..31.
std::array<std::uint8_t, 32> deriveBuildSigningKey(std::span<const std::uint8_t, 32> share,
                                                    const std::array<std::uint8_t, 32>& mask,
                                                    const std::array<std::uint8_t, 32>& perm);

// Asks the host for its share (guard call `attestShare`). Any failure, a reply
// that is not bytes, or "not implemented" gives none.
base::Task<std::optional<QByteArray>> fetchAttestShare(core::GuardCalls& guard);

// The signer of this build, or none when the host gives no share of 32 bytes.
// Quiet on failure: a missing signer only means a log without checkpoints.
// `guard` must outlive the call.
base::Task<std::optional<BuildSigner>> loadBuildSigner(core::GuardCalls& guard);

// Standard base64 (88 characters) of the signature of the text's UTF-8 bytes.
QString signText(const BuildSigner& signer, const QString& text);

// Whether `signature` (standard base64 of 64 bytes) is the pure Ed25519
// signature of the text's UTF-8 bytes by the 32-byte `publicKey`. Anything
// malformed is false.
bool verifySignedText(const QByteArray& publicKey, const QString& text, const QString& signature);

}  // namespace evidence
