#include "core/file_digest.h"

#include "base/errors.h"

#include <QFile>
#include <QStringList>
#include <QThreadPool>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace core {
namespace {

constexpr qint64 kChunkBytes = 1 << 20;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

QString fileSha256HexHere(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw base::FileSystemError(QStringLiteral("open"), path, file.errorString());

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw base::Error(QStringLiteral("SHA-256 failed"));
    std::vector<char> chunk(static_cast<std::size_t>(kChunkBytes));
    for (;;) {
        const qint64 count = file.read(chunk.data(), kChunkBytes);
        if (count < 0)
            throw base::FileSystemError(QStringLiteral("read"), path, file.errorString());
        if (count == 0)
            break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(count)) != 1)
            throw base::Error(QStringLiteral("SHA-256 failed"));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw base::Error(QStringLiteral("SHA-256 failed"));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}
base::Future<QString> fileSha256Hex(QString path)
{
    base::Completer<QString> completer;
    base::Loop& loop = base::currentLoop();
    QThreadPool::globalInstance()->start([completer, path, &loop] {
        try {
            QString digest = fileSha256HexHere(path);
            loop.post([completer, digest] { completer.complete(digest); });
        } catch (...) {
            loop.post([completer, error = std::current_exception()] { completer.fail(error); });
        }
    });
    return completer.future();
}

QString packageFingerprintOfDigest(const QString& sha256Hex)
{
    const QString digits = sha256Hex.left(16).toUpper();
    QStringList groups;
    for (qsizetype at = 0; at < digits.size(); at += 4)
        groups.append(digits.mid(at, 4));
    return groups.join(u'-');
}

QString packageFingerprintHere(const QString& path)
{
    return packageFingerprintOfDigest(fileSha256HexHere(path));
}

base::Future<QString> packageFingerprint(QString path)
{
    base::Completer<QString> completer;
    base::Future<QString> digest = fileSha256Hex(std::move(path));
    digest.then([completer, digest] {
        try {
            completer.complete(packageFingerprintOfDigest(digest.result()));
        } catch (...) {
            completer.fail(std::current_exception());
        }
    });
    return completer.future();
}

}  // namespace core
