#include "session/request_codes.h"

#include "base/base64.h"
#include "base/errors.h"
#include "base/loop.h"
#include "base/sha256.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "core/domain_labels.h"
#include "session/session_descriptor.h"
#include "session/short_code.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <exception>
#include <memory>

namespace session {
namespace {

base::WallTime wallNow()
{
    return base::hasCurrentLoop() ? base::currentLoop().wallNow() : std::chrono::system_clock::now();
}

// A member that may be absent: none when absent or null, the text when it is a
// string; `valid` turns false for any other type.
std::optional<QString> optionalText(const base::Json& object, const char* key, bool& valid)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string()) {
        valid = false;
        return std::nullopt;
    }
    return base::jsonText(*found);
}

std::optional<std::int64_t> optionalInteger(const base::Json& object, const char* key, bool& valid)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        valid = false;
        return std::nullopt;
    }
    if (!found->is_number_integer()) {
        valid = false;
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The X25519 secret of a private seed and a peer's public key; none when
// OpenSSL refuses (a low-order peer key gives the all-zero secret, which it rejects).
std::optional<std::array<unsigned char, 32>> x25519Secret(QByteArrayView seed, QByteArrayView peer)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> own(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), static_cast<std::size_t>(seed.size())));
    std::unique_ptr<EVP_PKEY, PkeyDeleter> other(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(peer.data()), static_cast<std::size_t>(peer.size())));
    if (!own || !other)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new(own.get(), nullptr));
    std::array<unsigned char, 32> secret{};
    std::size_t length = secret.size();
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), other.get()) != 1
        || EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return std::nullopt;
    }
    return secret;
}

std::optional<int> verifyKeyAgreementCode(const DecodedShortCode& decoded, const RequestCode& request,
                                          QByteArrayView examinerPublicKey, const std::optional<QString>& seed)
{
    if (!seed || seed->isEmpty() || examinerPublicKey.size() != 32)
        return std::nullopt;
    QByteArray seedBytes;
    try {
        seedBytes = base::decodeBase64(*seed, base::Base64Alphabet::Either);
    } catch (const base::FormatError&) {
        return std::nullopt;
    }
    if (seedBytes.size() != 32)
        return std::nullopt;
    auto secret = x25519Secret(seedBytes, examinerPublicKey);
    OPENSSL_cleanse(seedBytes.data(), static_cast<std::size_t>(seedBytes.size()));
    if (!secret)
        return std::nullopt;

    const QByteArray text = (QLatin1StringView(core::kContinuationMacPrefix) + request.sessionId + u'|'
                             + request.studentId + u'|' + request.requestId + u'|' + QString::number(decoded.lead))
                                .toUtf8();
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macLength = 0;
    const bool computed = HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()),
                               reinterpret_cast<const unsigned char*>(text.constData()), static_cast<std::size_t>(text.size()),
                               mac.data(), &macLength)
        != nullptr;
    OPENSSL_cleanse(secret->data(), secret->size());
    if (!computed || macLength < decoded.body.size())
        return std::nullopt;
    if (CRYPTO_memcmp(mac.data(), decoded.body.data(), decoded.body.size()) != 0)
        return std::nullopt;
    return decoded.lead;
}

}  // namespace

NewRequest newRequestCode(std::int64_t count, const QString& name, const QString& reason, const QString& sessionId,
                          const QString& studentId, const RandomSource& random)
{
    const QByteArray bytes = random(8);
    if (bytes.size() != 8)
        throw base::Error(QStringLiteral("the secure random source gave %1 bytes instead of 8").arg(bytes.size()));
    NewRequest made;
    made.request.version = 2;
    made.request.sessionId = sessionId;
    made.request.studentId = studentId;
    made.request.name = name;
    made.request.requestId = QString::fromLatin1(bytes.toHex());
    made.request.count = count;
    made.request.reason = reason;
    made.request.createdAt = base::utcTimeText(wallNow());
    return made;
}

base::Json requestCodeToMap(const RequestCode& request)
{
    base::Json map = base::Json::object();
    map["v"] = request.version;
    map["s"] = base::toJson(request.sessionId);
    map["i"] = base::toJson(request.studentId);
    map["n"] = base::toJson(request.name);
    map["r"] = base::toJson(request.requestId);
    if (!request.requestPublicKey.isEmpty())
        map["k"] = base::toJson(request.requestPublicKey);
    map["c"] = request.count;
    map["w"] = base::toJson(request.reason);
    map["t"] = base::toJson(request.createdAt);
    return map;
}

QString encodeRequestCode(const RequestCode& request)
{
    const QByteArray json = base::compactJsonBytes(requestCodeToMap(request));
    return QLatin1StringView(kRequestCodePrefix)
        + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<RequestCode> parseRequestCode(const QString& text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        if (!c.isSpace())
            compact.append(c);
    }
    const QLatin1StringView prefix(kRequestCodePrefix);
    if (!compact.startsWith(prefix, Qt::CaseSensitive))
        return std::nullopt;

    base::Json object;
    try {
        const QByteArray bytes = base::decodeBase64(QStringView(compact).sliced(prefix.size()), base::Base64Alphabet::Either);
        if (base::findInvalidUtf8(bytes))
            return std::nullopt;
        object = base::parseJson(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!object.is_object())
        return std::nullopt;

    bool valid = true;
    const auto version = optionalInteger(object, "v", valid);
    if (!valid || !version || (*version != 1 && *version != 2))
        return std::nullopt;
    const auto sessionId = optionalText(object, "s", valid);
    const auto studentId = optionalText(object, "i", valid);
    const auto requestId = optionalText(object, "r", valid);
    const auto name = optionalText(object, "n", valid);
    const auto publicKey = optionalText(object, "k", valid);
    const auto reason = optionalText(object, "w", valid);
    const auto createdAt = optionalText(object, "t", valid);
    const auto count = optionalInteger(object, "c", valid);
    if (!valid || !sessionId || !studentId || !requestId || (*version == 1 && !publicKey))
        return std::nullopt;

    RequestCode request;
    request.version = *version;
    request.sessionId = *sessionId;
    request.studentId = *studentId;
    request.name = name.value_or(QString());
    request.requestId = *requestId;
    request.requestPublicKey = publicKey.value_or(QString());
    request.count = count.value_or(0);
    request.reason = reason.value_or(QStringLiteral("approval"));
    request.createdAt = createdAt.value_or(QString());
    return request;
}

std::optional<int> verifyContinuationCode(const QString& code, const RequestCode& request,
                                          QByteArrayView examinerPublicKey, const std::optional<QString>& seed)
{
    const auto decoded = decodeShortCode(code);
    if (!decoded)
        return std::nullopt;
    if (request.version == 1)
        return verifyKeyAgreementCode(*decoded, request, examinerPublicKey, seed);

    // A checksum, not a secret: a plain comparison is enough.
    QByteArray checked = request.requestId.toUtf8();
    checked.append(static_cast<char>(decoded->lead));
    checked.append(reinterpret_cast<const char*>(decoded->body.data()), 8);
    const std::uint16_t crc = crc16Ccitt(checked);
    if ((crc >> 8) != decoded->body[8] || (crc & 0xFF) != decoded->body[9])
        return std::nullopt;
    return decoded->lead;
}

std::optional<QString> unmaskAccessCode(const SessionDescriptor& descriptor)
{
    if (!descriptor.accessCode)
        return std::nullopt;
    try {
        QByteArray bytes = base::decodeBase64(*descriptor.accessCode, base::Base64Alphabet::Either);
        const QByteArray mask =
            base::sha256((QLatin1StringView(core::kAccessCodeMaskPrefix) + descriptor.sessionId).toUtf8());
        for (qsizetype j = 0; j < bytes.size(); ++j)
            bytes[j] = static_cast<char>(bytes[j] ^ mask[j % mask.size()]);
        return base::decodeUtf8Strict(bytes);
    } catch (const base::FormatError&) {
        return std::nullopt;
    }
}

}  // namespace session
