#include "evidence/envelope_crypto.h"

#include "base/errors.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <limits>
#include <memory>

namespace evidence {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextDeleter {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

const unsigned char* bytesOf(QByteArrayView bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }
unsigned char* bytesOf(QByteArray& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

Key privateKey(QByteArrayView raw)
{
    if (raw.size() != 32)
        throw base::Error(QStringLiteral("X25519 私钥须为 32 字节"));
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytesOf(raw), 32));
    if (!key)
        throw base::Error(QStringLiteral("无法生成 X25519 密钥"));
    return key;
}

}  // namespace

QByteArray x25519PublicKey(QByteArrayView raw)
{
    const Key key = privateKey(raw);
    QByteArray out(32, '\0');
    std::size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), bytesOf(out), &length) != 1 || length != 32)
        throw base::Error(QStringLiteral("无法读取 X25519 公钥"));
    return out;
}

QByteArray x25519SharedSecret(QByteArrayView ownPrivateKey, QByteArrayView peerPublicKey)
{
    const QString invalidPeer = QStringLiteral("考官公钥不是有效的 X25519 公钥");
    if (peerPublicKey.size() != 32)
        throw base::Error(invalidPeer);
    const Key own = privateKey(ownPrivateKey);
    const Key peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytesOf(peerPublicKey), 32));
    if (!peer)
        throw base::Error(invalidPeer);
    std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter> context(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1)
        throw base::Error(QStringLiteral("密钥协商失败"));
    // OpenSSL refuses a peer key of low order here: the shared secret would be all zero.
    if (EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
        throw base::Error(invalidPeer);
    QByteArray secret(32, '\0');
    std::size_t length = 32;
    if (EVP_PKEY_derive(context.get(), bytesOf(secret), &length) != 1 || length != 32)
        throw base::Error(invalidPeer);
    return secret;
}

QByteArray hkdfSha256(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info, int length)
{
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfContextDeleter> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context || length <= 0)
        throw base::Error(QStringLiteral("HKDF 失败"));
    char digest[] = "SHA256";
    // OpenSSL takes non-const pointers in its parameter records but only reads them.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(inputKeyMaterial.data()),
                                          static_cast<std::size_t>(inputKeyMaterial.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                          static_cast<std::size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          static_cast<std::size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, '\0');
    if (EVP_KDF_derive(context.get(), bytesOf(out), static_cast<std::size_t>(length), params) != 1)
        throw base::Error(QStringLiteral("HKDF 失败"));
    return out;
}

SealedChunk aes256GcmEncrypt(QByteArrayView plaintext, QByteArrayView additionalData, QByteArrayView nonce,
                             QByteArrayView key)
{
    const QString failed = QStringLiteral("AES-256-GCM 加密失败");
    if (key.size() != 32 || nonce.size() != 12)
        throw base::Error(failed);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) != 1)
        throw base::Error(failed);
    int written = 0;
    if (!additionalData.isEmpty()
        && EVP_EncryptUpdate(context.get(), nullptr, &written, bytesOf(additionalData),
                             static_cast<int>(additionalData.size()))
               != 1)
        throw base::Error(failed);
    SealedChunk sealed;
    sealed.ciphertext.resize(plaintext.size());
    int total = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(context.get(), bytesOf(sealed.ciphertext), &written, bytesOf(plaintext),
                              static_cast<int>(plaintext.size()))
            != 1)
            throw base::Error(failed);
        total = written;
    }
    unsigned char tail[16];
    if (EVP_EncryptFinal_ex(context.get(), tail, &written) != 1 || total + written != plaintext.size())
        throw base::Error(failed);
    sealed.tag.resize(16);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, bytesOf(sealed.tag)) != 1)
        throw base::Error(failed);
    return sealed;
}

struct ChunkSealer::Context {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> cipher;
};

ChunkSealer::ChunkSealer(QByteArrayView key)
    : m_context(std::make_unique<Context>())
{
    m_context->cipher.reset(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* context = m_context->cipher.get();
    if (key.size() != 32 || !context
        || EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_EncryptInit_ex(context, nullptr, nullptr, bytesOf(key), nullptr) != 1)
        throw base::Error(QStringLiteral("AES-256-GCM 加密失败"));
}

ChunkSealer::~ChunkSealer() = default;
ChunkSealer::ChunkSealer(ChunkSealer&& other) noexcept = default;
ChunkSealer& ChunkSealer::operator=(ChunkSealer&& other) noexcept = default;

void ChunkSealer::seal(unsigned char* data, std::size_t size, QByteArrayView additionalData, QByteArrayView nonce,
                       unsigned char* tag)
{
    const QString failed = QStringLiteral("AES-256-GCM 加密失败");
    if (!m_context || nonce.size() != 12 || size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw base::Error(failed);
    EVP_CIPHER_CTX* context = m_context->cipher.get();
    // A new nonce on the expanded key starts a new message.
    if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, bytesOf(nonce)) != 1)
        throw base::Error(failed);
    int written = 0;
    if (!additionalData.isEmpty()
        && EVP_EncryptUpdate(context, nullptr, &written, bytesOf(additionalData),
                             static_cast<int>(additionalData.size()))
               != 1)
        throw base::Error(failed);
    int total = 0;
    if (size > 0) {
        if (EVP_EncryptUpdate(context, data, &written, data, static_cast<int>(size)) != 1)
            throw base::Error(failed);
        total = written;
    }
    if (EVP_EncryptFinal_ex(context, data + total, &written) != 1
        || static_cast<std::size_t>(total + written) != size)
        throw base::Error(failed);
    if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
        throw base::Error(failed);
}

}  // namespace evidence
