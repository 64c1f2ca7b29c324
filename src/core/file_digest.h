#pragma once

#include "base/future.h"

#include <QString>

namespace core {

// Lower-case hexadecimal SHA-256 of a file's whole content, read in chunks so
// that the file is never held in memory. Runs on a worker thread; the result
// arrives on the loop. Fails with FileSystemError when the file cannot be
// opened or read.
base::Future<QString> fileSha256Hex(QString path);

// The same on the calling thread: for code that already runs on a worker.
QString fileSha256HexHere(const QString& path);

}  // namespace core
