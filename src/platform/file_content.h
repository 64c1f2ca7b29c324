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

}  // namespace platform
