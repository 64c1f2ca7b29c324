#pragma once

#include "base/future.h"
#include "platform/files.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace core {

// Files that the application rewrites in place are written beside the target
// and renamed onto it, so that a reader sees either the old or the new complete
// content, never a torn one.

// Who may read what the application creates (0600/0700 or 0644/0755, set exactly).
using FileAccess = platform::FileAccess;

// The temporary path beside `file` that every atomic write uses (platform::atomicTempName).
QString atomicTempName(const QString& file);

// Creates `folder` and every missing parent with the mode of `access`;
// folders that exist keep theirs. Throws base::FileSystemError naming the
// folder that could not be made.
void createFolderChain(const QString& folder, FileAccess access = FileAccess::OwnerOnly);

// Writes `bytes` to a fresh temporary file (created exclusively, with the mode
// of `access`), flushes it to the disk, renames it onto `file` and flushes the
// folder, so that the new name survives a power loss. Missing folders are made
// with the same access. On failure the temporary file is removed, the target
// keeps its old content, and base::FileSystemError names the step.
void writeBytesAtomic(const QString& file, const QByteArray& bytes, FileAccess access = FileAccess::OwnerOnly);
void writeTextAtomic(const QString& file, const QString& text, FileAccess access = FileAccess::OwnerOnly);

// The same on a worker thread; the future completes on the current loop,
// which must outlive the write.
base::Future<void> writeBytesAtomicAsync(QString file, QByteArray bytes, FileAccess access = FileAccess::OwnerOnly);
base::Future<void> writeTextAtomicAsync(QString file, QString text, FileAccess access = FileAccess::OwnerOnly);

// Puts the folder's entries (a rename, a new file) on the disk. Throws
// base::FileSystemError.
void syncFolder(const QString& folder);

// All bytes of `file`. Throws base::FileSystemError naming the path.
QByteArray readWholeFile(const QString& file);
// readWholeFile decoded as UTF-8.
QString readTextFile(const QString& file);

// At most `limit` bytes of `file` when it is a regular file (links followed); none when the path
// names anything else. A FIFO, a device, a socket or a folder is never read, and looking at one
// cannot block. Throws base::FileSystemError when the file cannot be opened or read.
std::optional<QByteArray> readRegularFileAtMost(const QString& file, qint64 limit);
// The same on a worker thread of its own, so that a slow disk never holds the loop; the future
// completes on the current loop, which must outlive the read.
base::Future<std::optional<QByteArray>> readRegularFileAtMostAsync(QString file, qint64 limit);

}  // namespace core
