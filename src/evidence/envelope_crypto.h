#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <memory>

namespace evidence {

// The primitives of the evidence envelope, over OpenSSL. Every failure throws
// base::Error; no message carries key material. Thread-safe.

// The 32-byte X25519 public key of a 32-byte private key.
QByteArray x25519PublicKey(QByteArrayView privateKey);

// X25519 of our private key and the peer's public key (both 32 bytes). Fails
// for a key of the wrong length and for a peer key of low order (an all-zero
// shared secret).
QByteArray x25519SharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey);

// HKDF-SHA256: `length` bytes from the input key material, salt and info.
QByteArray hkdfSha256(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info, int length);

// AES-256-GCM with a 32-byte key and a 12-byte nonce. The tag is 16 bytes.
struct SealedChunk {
    QByteArray ciphertext;
    QByteArray tag;
};
SealedChunk aes256GcmEncrypt(QByteArrayView plaintext, QByteArrayView additionalData, QByteArrayView nonce,
                             QByteArrayView key);

// AES-256-GCM under one key for many chunks: the key is expanded once, and each chunk is
// encrypted where it lies. Move-only; one thread at a time.
class ChunkSealer {
public:
    explicit ChunkSealer(QByteArrayView key);  // 32 bytes
    ~ChunkSealer();
    ChunkSealer(ChunkSealer&& other) noexcept;
    ChunkSealer& operator=(ChunkSealer&& other) noexcept;
    ChunkSealer(const ChunkSealer&) = delete;
    ChunkSealer& operator=(const ChunkSealer&) = delete;

    // Encrypts `size` bytes at `data` in place with the 12-byte nonce and writes the 16-byte tag.
    void seal(unsigned char* data, std::size_t size, QByteArrayView additionalData, QByteArrayView nonce,
              unsigned char* tag);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

}  // namespace evidence
