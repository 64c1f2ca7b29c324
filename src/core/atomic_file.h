#pragma once

#include "base/future.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace core {

// Files that the application rewrites in place are written beside the target
// and renamed onto it, so that a reader sees either the old or the new complete
// content, never a torn one.

// The temporary path for `file`: the target, ".tmp-", the process id, "-" and a
// microsecond stamp since the Unix epoch. The stamp is the clock's reading but
// strictly increasing within the process, so two writes never share a name.
QString atomicTempName(const QString& file);

// Creates `folder` and every missing parent. Throws base::FileSystemError naming
// the folder that could not be made.
void createFolderChain(const QString& folder);

// Writes `bytes` to a fresh temporary file (created exclusively), flushes it to
// the disk and renames it onto `file`. On failure the temporary file is removed,
// the target keeps its old content, and base::FileSystemError names the step.
void writeBytesAtomic(const QString& file, const QByteArray& bytes);
void writeTextAtomic(const QString& file, const QString& text);

// The same on a worker thread; the future completes on the current loop,
// which must outlive the write.
base::Future<void> writeBytesAtomicAsync(QString file, QByteArray bytes);
base::Future<void> writeTextAtomicAsync(QString file, QString text);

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
