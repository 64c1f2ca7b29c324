#include "core/local_secret.h"

#include "base/errors.h"
#include "core/data_folders.h"
#include "platform/data_protection.h"

#include <QString>

#include <exception>
#include <mutex>

namespace core {
namespace {

struct CachedProtection {
    std::mutex mutex;
    QString keyFile;
    std::shared_ptr<platform::DataProtection> protection;
};

CachedProtection& cache()
{
    static CachedProtection cached;
    return cached;
}

}  // namespace

std::shared_ptr<platform::DataProtection> currentUserProtection()
{
    const QString keyFile = platform::dataProtectionKeyFile();
    CachedProtection& cached = cache();
    std::lock_guard lock(cached.mutex);
    if (!cached.protection || cached.keyFile != keyFile) {
        cached.protection = platform::createDataProtection([](const QString& file) { quarantineFile(file); });
        cached.keyFile = keyFile;
    }
    return cached.protection;
}

// The platform's reason is dropped on purpose: callers and screens know only
// the two fixed texts, and neither may carry the data.
QByteArray protectLocalSecret(platform::DataProtection& protection, QByteArrayView bytes)
{
    try {
        return protection.protect(bytes);
    } catch (const std::exception&) {
        throw base::StateError(QString::fromUtf8(kProtectFailed));
    }
}

QByteArray unprotectLocalSecret(platform::DataProtection& protection, QByteArrayView blob)
{
    try {
        return protection.unprotect(blob);
    } catch (const std::exception&) {
        throw base::StateError(QString::fromUtf8(kUnprotectFailed));
    }
}

QByteArray protectLocalSecret(QByteArrayView bytes)
{
    return protectLocalSecret(*currentUserProtection(), bytes);
}

QByteArray unprotectLocalSecret(QByteArrayView blob)
{
    return unprotectLocalSecret(*currentUserProtection(), blob);
}

}  // namespace core
