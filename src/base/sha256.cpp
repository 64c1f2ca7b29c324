#include "base/sha256.h"

#include "base/errors.h"

#include <openssl/evp.h>

namespace base {
namespace {

QByteArray digest(const void* data, std::size_t size)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, out, &length, EVP_sha256(), nullptr) != 1)
        throw Error(QStringLiteral("SHA-256 failed"));
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

}  // namespace

QByteArray sha256(const QByteArray& bytes)
{
    return digest(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString sha256Hex(std::span<const std::uint8_t> bytes)
{
    return QString::fromLatin1(digest(bytes.data(), bytes.size()).toHex());
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(sha256(bytes).toHex());
}

QString sha256Hex(std::string_view bytes)
{
    return QString::fromLatin1(digest(bytes.data(), bytes.size()).toHex());
}

}  // namespace base
