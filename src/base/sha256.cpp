#include "base/sha256.h"

#include "base/errors.h"

#include <openssl/evp.h>

#include <memory>

namespace base {
namespace {

// The algorithm fetched once and a context kept per thread: a one-shot digest would look the
// algorithm up and make a context on every call, which costs more than hashing a log line.
struct Hasher {
    struct MdDeleter {
        void operator()(EVP_MD* md) const { EVP_MD_free(md); }
    };
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD, MdDeleter> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{EVP_MD_CTX_new()};
};

// The 32 bytes of the digest into `out`.
void digestInto(const void* data, std::size_t size, unsigned char* out)
{
    thread_local Hasher hasher;
    unsigned int length = 0;
    if (!hasher.md || !hasher.context || EVP_DigestInit_ex2(hasher.context.get(), hasher.md.get(), nullptr) != 1
        || EVP_DigestUpdate(hasher.context.get(), data, size) != 1
        || EVP_DigestFinal_ex(hasher.context.get(), out, &length) != 1 || length != 32)
        throw Error(QStringLiteral("SHA-256 failed"));
}

QByteArray digest(const void* data, std::size_t size)
{
    unsigned char out[32];
    digestInto(data, size, out);
    return QByteArray(reinterpret_cast<const char*>(out), 32);
}

QString hexDigest(const void* data, std::size_t size)
{
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned char out[32];
    digestInto(data, size, out);
    QString text(64, Qt::Uninitialized);
    QChar* at = text.data();
    for (const unsigned char byte : out) {
        *at++ = QLatin1Char(kHex[byte >> 4]);
        *at++ = QLatin1Char(kHex[byte & 0xF]);
    }
    return text;
}

}  // namespace

QByteArray sha256(const QByteArray& bytes)
{
    return digest(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString sha256Hex(std::span<const std::uint8_t> bytes)
{
    return hexDigest(bytes.data(), bytes.size());
}

QString sha256Hex(const QByteArray& bytes)
{
    return hexDigest(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString sha256Hex(std::string_view bytes)
{
    return hexDigest(bytes.data(), bytes.size());
}

}  // namespace base
