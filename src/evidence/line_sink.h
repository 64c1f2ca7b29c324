#pragma once

#include "base/future.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace platform {
class AppendOnlyFile;
}

namespace evidence {

// Where a JSON-lines log goes: events.jsonl or checkpoints.jsonl. Callers issue
// one operation at a time and wait for it.
class LineSink {
public:
    virtual ~LineSink() = default;

    // Appends `line` and a line feed. A write that fails part-way leaves no torn
    // line behind: the sink cuts the file back to its last whole line, and fails
    // later appends as long as it cannot.
    virtual base::Future<void> appendLine(std::string line) = 0;

    // Appends the lines one after another exactly as as many appendLine calls
    // would, stopping after a line whose append does not complete at once (the
    // one-at-a-time rule holds); answers for the lines it took, which it moves
    // out, the first ones in order. A sink may write them with fewer writes.
    virtual std::vector<base::Future<void>> appendLines(std::vector<std::string>& lines);

    // Puts everything appended so far on the disk, off the loop thread.
    virtual base::Future<void> sync() = 0;

    // Syncs and closes; later appends fail.
    virtual base::Future<void> close() = 0;
};

// A line sink appending to `path`, creating it (0600) when missing.
// Throws base::FileSystemError when the file cannot be opened.
std::unique_ptr<LineSink> openEventLog(const QString& path);

// The same over a file that is already open; `path` names it in errors.
std::unique_ptr<LineSink> makeFileLineSink(std::unique_ptr<platform::AppendOnlyFile> file, const QString& path);

}  // namespace evidence
