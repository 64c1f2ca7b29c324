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

// The short fingerprint of a sealed package that a person can read out: the
// first 16 digits of the file's SHA-256 in upper case, as XXXX-XXXX-XXXX-XXXX.
// Fails as fileSha256Hex does.
base::Future<QString> packageFingerprint(QString path);
QString packageFingerprintHere(const QString& path);

// The fingerprint of a digest given as 64 hexadecimal digits.
QString packageFingerprintOfDigest(const QString& sha256Hex);

}  // namespace core
