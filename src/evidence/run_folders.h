#pragma once

#include "base/future.h"
#include "base/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

namespace platform {
class DataProtection;
}

namespace evidence {

// The content of runFolder/meta.json. Throws base::FileSystemError when it is
// missing or unreadable and base::FormatError when it is not a JSON object.
base::Json readRunMeta(const QString& runFolder);

// Answers whether a live process holds a run's lock (the session layer's check).
using RunLockCheck = std::function<bool(const QString& runFolder)>;

// The direct subfolders of the runs folder, in listing order, that hold a
// meta.json and whose run lock is free. Empty when the folder does not exist.
QStringList listRecoverableRuns(const QString& runsFolder, const RunLockCheck& isRunLocked);

// Why a subfolder of the runs folder is not recoverable now.
enum class SkippedRun { NoMeta, Locked };
using SkippedRunNotice = std::function<void(const QString& folder, SkippedRun why)>;

// The same, telling `skipped` of every other subfolder but the temporary
// folders of live items ("relay-...").
QStringList listRecoverableRuns(const QString& runsFolder, const RunLockCheck& isRunLocked,
                                const SkippedRunNotice& skipped);

// The file's bytes; bytes that begin with the protection marker "VRNQDP01"
// are unprotected for the current user after it. Throws base::FileSystemError
// when the file cannot be read, and base::StateError "DPAPI 解密失败" when the
// protected part does not open.
QByteArray readFileUnwrapped(const QString& file);
QByteArray readFileUnwrapped(const QString& file, platform::DataProtection& protection);

// readFileUnwrapped on a worker thread.
base::Future<QByteArray> readStoredFile(QString file);
base::Future<QByteArray> readStoredFile(QString file, std::shared_ptr<platform::DataProtection> protection);

// Compact JSON of the value followed by a line feed: one line of a JSON-lines log.
std::string jsonLine(const base::Json& value);

}  // namespace evidence
