#pragma once

#include <QString>
#include <stdexcept>

namespace base {

// The application's own failure: a message meant to be recorded or shown.
// Internal messages are Simplified Chinese; screens look up their English text.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A file operation failed: names what was done, the path and the system's reason.
class FileSystemError : public Error {
public:
    FileSystemError(const QString& operation, const QString& path, const QString& reason);
    // Takes the reason from an errno value.
    static FileSystemError fromErrno(const QString& operation, const QString& path, int errorNumber);

    QString operation() const { return m_operation; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

private:
    QString m_operation;
    QString m_path;
    QString m_reason;
};

// Input that does not have the expected form (a file, a link, a JSON text).
class FormatError : public Error {
public:
    using Error::Error;
};

// An operation called in a state that does not allow it.
class StateError : public Error {
public:
    using Error::Error;
};

// A wait that ran out of time; the operation waited for may still be running.
class TimeoutError : public Error {
public:
    using Error::Error;
};

// The text of any exception, for diagnostics and records.
QString errorMessage(const std::exception& error);
QString errorMessage(const std::exception_ptr& error);

}  // namespace base
