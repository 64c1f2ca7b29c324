#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

enum class FlushToDisk { No, Yes };

// Creates the file (owner access only, 0600) or replaces its content with
// `bytes`. With FlushToDisk::Yes the data is on the disk before the file is
// closed. Not atomic: a crash can leave a partial file. Blocks: call it off the
// loop thread. Throws base::FileSystemError.
void writeFileContent(const QString& path, const QByteArray& bytes, FlushToDisk flush);

// Puts a written file's data on the disk and gives it the owner-only mode
// 0600, before it is renamed into place. Blocks. Throws base::FileSystemError.
void finishPrivateFile(const QString& path);

}  // namespace platform
