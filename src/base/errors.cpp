#include "base/errors.h"

#include <cstring>

namespace base {

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

FileSystemError::FileSystemError(const QString& operation, const QString& path, const QString& reason)
    : Error(QStringLiteral("%1, path = '%2' (%3)").arg(operation, path, reason))
    , m_operation(operation)
    , m_path(path)
    , m_reason(reason)
{
}

FileSystemError FileSystemError::fromErrno(const QString& operation, const QString& path, int errorNumber)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return FileSystemError(operation, path,
                           QStringLiteral("%1, errno = %2").arg(QString::fromLocal8Bit(text)).arg(errorNumber));
}

QString errorMessage(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

QString errorMessage(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorMessage(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace base
