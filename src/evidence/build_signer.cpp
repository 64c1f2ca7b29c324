#include "evidence/build_signer.h"

#include "base/errors.h"
#include "core/guard_calls.h"
#include "evidence/signer_settings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace evidence {

struct BuildSigner::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

namespace {

struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

}  // namespace

BuildSigner::BuildSigner(std::shared_ptr<const Key> key, QString keyId)
    : m_key(std::move(key))
    , m_keyId(std::move(keyId))
{
}

BuildSigner BuildSigner::fromSeed(std::span<const std::uint8_t, 32> seed, QString keyId)
{
    auto key = std::make_shared<Key>();
    key->key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (!key->key)
        throw base::Error(QStringLiteral("无法生成签名密钥"));
    return BuildSigner(std::move(key), std::move(keyId));
}

QByteArray BuildSigner::publicKey() const
{
    QByteArray out(32, '\0');
    std::size_t length = static_cast<std::size_t>(out.size());
    if (EVP_PKEY_get_raw_public_key(m_key->key, reinterpret_cast<unsigned char*>(out.data()), &length) != 1
        || length != 32)
        throw base::Error(QStringLiteral("无法读取签名公钥"));
    return out;
}

QByteArray BuildSigner::sign(QByteArrayView message) const
{
    DigestContext digest;
    if (!digest.context || EVP_DigestSignInit(digest.context, nullptr, nullptr, nullptr, m_key->key) != 1)
        throw base::Error(QStringLiteral("签名失败"));
    QByteArray signature(64, '\0');
    std::size_t length = static_cast<std::size_t>(signature.size());
    if (EVP_DigestSign(digest.context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       static_cast<std::size_t>(message.size()))
            != 1
        || length != 64)
        throw base::Error(QStringLiteral("签名失败"));
    return signature;
}

std::array<std::uint8_t, 32> deriveBuildSigningKey(std::span<const std::uint8_t, 32> share,
                                                    const std::array<std::uint8_t, 32>& mask,
                                                    const std::array<std::uint8_t, 32>& perm)
{
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t j = 0; j < 32; ++j)
        seed[perm[j] % 32] = static_cast<std::uint8_t>(share[j] ^ mask[j]);
    return seed;
}

base::Task<std::optional<QByteArray>> fetchAttestShare(core::GuardCalls& guard)
{
    core::GuardReply reply;
    try {
        base::Future<core::GuardReply> answer = guard.call(QString::fromLatin1("attestShare"), QVariantMap());
        reply = co_await answer;
    } catch (const std::exception&) {
        // No host, or the host went away: the run is recorded without a signer.
        co_return std::nullopt;
    }
    if (reply.outcome != core::GuardReply::Outcome::Success || reply.value.typeId() != QMetaType::QByteArray)
        co_return std::nullopt;
    // Leave the reply no second reference, so that the caller can cleanse the bytes.
    QByteArray share = reply.value.toByteArray();
    reply.value.clear();
    co_return share;
}

base::Task<std::optional<BuildSigner>> loadBuildSigner(core::GuardCalls& guard)
{
    base::Future<std::optional<QByteArray>> fetching = fetchAttestShare(guard);
    std::optional<QByteArray> share = co_await fetching;
    if (!share || share->size() != 32)
        co_return std::nullopt;
    std::array<std::uint8_t, 32> seed = deriveBuildSigningKey(
        std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(share->constData()), 32),
        settings::kSignerMask, settings::kSignerPerm);
    OPENSSL_cleanse(share->data(), static_cast<std::size_t>(share->size()));
    std::optional<BuildSigner> signer;
    try {
        signer = BuildSigner::fromSeed(seed, QString::fromLatin1(settings::kSignerKeyId));
    } catch (const std::exception&) {
        OPENSSL_cleanse(seed.data(), seed.size());
        throw;
    }
    OPENSSL_cleanse(seed.data(), seed.size());
    co_return signer;
}

QString signText(const BuildSigner& signer, const QString& text)
{
    return QString::fromLatin1(signer.sign(text.toUtf8()).toBase64());
}

bool verifySignedText(const QByteArray& publicKey, const QString& text, const QString& signature)
{
    const auto decoded = QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (publicKey.size() != 32 || !decoded || decoded.decoded.size() != 64)
        return false;
    EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey.constData()), 32);
    if (!raw)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
    DigestContext digest;
    if (!digest.context || EVP_DigestVerifyInit(digest.context, nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    const QByteArray message = text.toUtf8();
    return EVP_DigestVerify(digest.context, reinterpret_cast<const unsigned char*>(decoded.decoded.constData()), 64,
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<std::size_t>(message.size()))
           == 1;
}

}  // namespace evidence
