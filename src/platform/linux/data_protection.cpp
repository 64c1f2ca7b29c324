#include "platform/data_protection.h"

#include "base/errors.h"
#include "platform/files.h"
#include "platform/linux/factories.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/posix_io.h"
#include "platform/user_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Blob: version ‖ nonce ‖ ciphertext ‖ tag; the version byte is the AAD.
constexpr unsigned char kBlobVersion = 0x01;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kBlobOverhead = 1 + kNonceBytes + kTagBytes;

using Key = std::array<unsigned char, kKeyBytes>;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

void secureRandom(unsigned char* out, std::size_t count)
{
    while (count > 0) {
        const ssize_t got = ::getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw base::Error(QStringLiteral("the secure random source failed"));
        }
        out += got;
        count -= static_cast<std::size_t>(got);
    }
}

enum class KeyFileState { Missing, Damaged, Good };

struct KeyRead {
    KeyFileState state = KeyFileState::Missing;
    Key key{};
};

KeyRead readKeyFile(const QString& path)
{
    KeyRead result;
    const QByteArray native = QFile::encodeName(path);
    const int fd = detail::openRetrying(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return result;
        if (errno == ELOOP) {
            result.state = KeyFileState::Damaged;
            return result;
        }
        throw base::FileSystemError::fromErrno(QStringLiteral("open"), path, errno);
    }
    detail::FileDescriptor owned(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("inspect"), path, errno);
    if (!S_ISREG(status.st_mode) || status.st_size != static_cast<off_t>(kKeyBytes)) {
        result.state = KeyFileState::Damaged;
        return result;
    }
    std::size_t have = 0;
    while (have < kKeyBytes) {
        const ssize_t count = detail::readSome(fd, result.key.data() + have, kKeyBytes - have);
        if (count < 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
        if (count == 0)
            break;
        have += static_cast<std::size_t>(count);
    }
    if (have != kKeyBytes) {
        OPENSSL_cleanse(result.key.data(), result.key.size());
        result.state = KeyFileState::Damaged;
        return result;
    }
    result.state = KeyFileState::Good;
    return result;
}

// Places a new key at `path` unless one appears there first. Returns whether
// this call placed it.
bool createKeyFile(const QString& path)
{
    createPrivateFolder(QFileInfo(path).absolutePath());
    Key key{};
    secureRandom(key.data(), key.size());
    // Never replace a key that another process placed meanwhile: data may
    // already be protected under it.
    try {
        const bool placed = replaceFileAtomically(
            path, QByteArrayView(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size())),
            FileAccess::OwnerOnly, ExistingFile::Keep);
        OPENSSL_cleanse(key.data(), key.size());
        return placed;
    } catch (...) {
        OPENSSL_cleanse(key.data(), key.size());
        throw;
    }
}

class KeyFileProtection final : public DataProtection {
public:
    KeyFileProtection(QString keyFile, SetAsideFile setAside)
        : m_keyFile(std::move(keyFile))
        , m_setAside(std::move(setAside))
    {
    }
    ~KeyFileProtection() override
    {
        if (m_key)
            OPENSSL_cleanse(m_key->data(), m_key->size());
    }

    QByteArray protect(QByteArrayView clear) override
    {
        const Key key = loadKey(true);
        std::array<unsigned char, kNonceBytes> nonce{};
        secureRandom(nonce.data(), nonce.size());

        QByteArray blob(static_cast<qsizetype>(kBlobOverhead) + clear.size(), Qt::Uninitialized);
        auto* out = reinterpret_cast<unsigned char*>(blob.data());
        out[0] = kBlobVersion;
        std::copy(nonce.begin(), nonce.end(), out + 1);

        CipherContext context(EVP_CIPHER_CTX_new());
        int length = 0;
        const bool sealed = context
            && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
            && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
            && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) == 1
            && EVP_EncryptUpdate(context.get(), nullptr, &length, &kBlobVersion, 1) == 1
            && (clear.isEmpty()
                || EVP_EncryptUpdate(context.get(), out + 1 + kNonceBytes, &length,
                                     reinterpret_cast<const unsigned char*>(clear.data()),
                                     static_cast<int>(clear.size())) == 1)
            && EVP_EncryptFinal_ex(context.get(), out + 1 + kNonceBytes + clear.size(), &length) == 1
            && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                   out + 1 + kNonceBytes + clear.size()) == 1;
        if (!sealed)
            throw base::Error(QStringLiteral("AES-256-GCM encryption failed"));
        return blob;
    }

    QByteArray unprotect(QByteArrayView blob) override
    {
        if (static_cast<std::size_t>(blob.size()) < kBlobOverhead || static_cast<unsigned char>(blob[0]) != kBlobVersion)
            throw base::Error(QStringLiteral("not a protected blob"));
        const Key key = loadKey(false);
        const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
        const qsizetype textBytes = blob.size() - static_cast<qsizetype>(kBlobOverhead);
        const unsigned char* nonce = in + 1;
        const unsigned char* cipherText = in + 1 + kNonceBytes;
        // The tag is only read, but OpenSSL's control call takes a mutable pointer.
        std::array<unsigned char, kTagBytes> tag{};
        std::copy(cipherText + textBytes, cipherText + textBytes + kTagBytes, tag.begin());

        QByteArray clear(textBytes, Qt::Uninitialized);
        auto* out = reinterpret_cast<unsigned char*>(clear.data());
        CipherContext context(EVP_CIPHER_CTX_new());
        int length = 0;
        const bool opened = context
            && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
            && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
            && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1
            && EVP_DecryptUpdate(context.get(), nullptr, &length, &kBlobVersion, 1) == 1
            && (textBytes == 0
                || EVP_DecryptUpdate(context.get(), out, &length, cipherText, static_cast<int>(textBytes)) == 1)
            && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1
            && EVP_DecryptFinal_ex(context.get(), out + textBytes, &length) == 1;
        if (!opened) {
            OPENSSL_cleanse(clear.data(), static_cast<std::size_t>(clear.size()));
            throw base::Error(QStringLiteral("the protected blob does not open under this user's key"));
        }
        return clear;
    }

private:
    Key loadKey(bool create)
    {
        std::lock_guard lock(m_mutex);
        if (m_key)
            return *m_key;
        KeyRead read = readKeyFile(m_keyFile);
        if (read.state != KeyFileState::Good && create) {
            if (read.state == KeyFileState::Damaged && m_setAside)
                m_setAside(m_keyFile);
            createKeyFile(m_keyFile);
            // Whoever placed the key, this call or a concurrent one, it is read back.
            read = readKeyFile(m_keyFile);
        }
        if (read.state == KeyFileState::Missing)
            throw base::Error(QStringLiteral("no protection key for this user"));
        if (read.state == KeyFileState::Damaged)
            throw base::Error(QStringLiteral("the protection key file is damaged"));
        m_key = read.key;
        OPENSSL_cleanse(read.key.data(), read.key.size());
        return *m_key;
    }

    const QString m_keyFile;
    const SetAsideFile m_setAside;
    std::mutex m_mutex;
    std::optional<Key> m_key;
};

}  // namespace

std::unique_ptr<DataProtection> linux_backend::createKeyFileProtection(const QString& keyFile, SetAsideFile setAside)
{
    return std::make_unique<KeyFileProtection>(keyFile, std::move(setAside));
}

std::unique_ptr<DataProtection> createDataProtection(SetAsideFile setAside)
{
    return linux_backend::createKeyFileProtection(dataProtectionKeyFile(), std::move(setAside));
}

QString dataProtectionKeyFile()
{
    return QDir(userConfigFolder()).filePath(QStringLiteral("local-protection.key"));
}

}  // namespace platform
