#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace platform {

// Who may read what the application creates. The mode is set explicitly, so
// the process's umask never widens or narrows it: owner-only files are 0600
// and their folders 0700; shared ones (desktop entries, reports for others)
// 0644 and 0755.
enum class FileAccess { OwnerOnly, Shared };

// The temporary path for `file`: the target, ".tmp-", the process id, "-" and a
// microsecond stamp since the Unix epoch. The stamp is the clock's reading but
// strictly increasing within the process, so two writes never share a name.
QString atomicTempName(const QString& file);

// Creates `folder` and every missing parent with the mode of `access`;
// folders that exist keep theirs. Throws base::FileSystemError naming the
// folder that could not be made.
void createFolderChain(const QString& folder, FileAccess access);

// Puts the folder's entries (a rename, a new file) on the disk. Throws
// base::FileSystemError.
void syncFolder(const QString& folder);

// What replaceFileAtomically does when `file` already exists.
enum class ExistingFile { Replace, Keep };

// Writes `bytes` to a fresh temporary file beside `file` (atomicTempName,
// created exclusively, with the mode of `access`), flushes it to the disk and
// renames it onto `file`, so that a reader sees the old or the new content,
// never a torn one. With ExistingFile::Keep a file that is already there (or
// appears meanwhile) stays, and the call returns false. On failure the
// temporary file is removed, the target keeps its old content, and
// base::FileSystemError names the step. The folder must exist; its entry is
// not flushed (syncFolder does that). Blocks.
bool replaceFileAtomically(const QString& file, QByteArrayView bytes, FileAccess access,
                           ExistingFile existing = ExistingFile::Replace);

// Puts a file that was written whole beside `target` (a temporary name in the
// same folder) in its place: its data on the disk, the owner-only mode 0600,
// then the rename, which replaces what was there. The folder's entry is not
// flushed (syncFolder does that). Blocks. Throws base::FileSystemError.
void placeWrittenFile(const QString& written, const QString& target);

// All bytes of `file`. Throws base::FileSystemError naming the path.
QByteArray readWholeFile(const QString& file);

// At most `limit` bytes of `file` when it is a regular file (links followed); none when the path
// names anything else. A FIFO, a device, a socket or a folder is never read, and looking at one
// cannot block. Throws base::FileSystemError when the file cannot be opened or read.
std::optional<QByteArray> readRegularFileAtMost(const QString& file, qint64 limit);

// Whether `path` (links followed) names a regular file or a folder; false when
// nothing is there. Throws base::FileSystemError when the system cannot tell.
bool isFileOrFolder(const QString& path);

}  // namespace platform
