#pragma once

#include "base/future.h"
#include "base/loop.h"
#include "base/task.h"
#include "session/monitor_event_record.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace evidence {

class EvidenceRecorder;

// The model files of the data/models folder that the check covers; other files
// there are the candidate's business.
inline const QStringList kRequiredModelFiles = {QStringLiteral("Qwen3.5-0.8B-Q4_K_M.gguf"),
                                                QStringLiteral("mmproj-Q8_0.gguf")};

// One digest over the supporting files that ship with the program.
struct BuildCheckResult {
    QString digest;  // sha256Hex of the sorted "path:sha256" lines joined by line feeds
    std::int64_t files = 0;

    bool operator==(const BuildCheckResult&) const = default;
};

// Hashes every file below data/runtime and data/speech of the program folder,
// and the required model files (names compared in lower case) below
// data/models, following links. Each line is the file's path relative to the
// program folder in lower case with "/" separators, ":" and its SHA-256. None
// when no file was found. Reads files in 4 MiB pieces; blocks, so call it on a
// worker. Throws base::FileSystemError "Exists failed" when a folder's
// existence cannot be determined and "readSync failed" when a file cannot be
// read.
std::optional<BuildCheckResult> listBuildFiles(const QString& programFolder, const QStringList& requiredModelNames);

// listBuildFiles with the required model files, on a worker thread.
base::Future<std::optional<BuildCheckResult>> runBuildCheck(QString programFolder);

// The `build_check` event {data, files, ms}, ms counted from `startedAt` on the
// loop's monotonic clock.
session::MonitorEventRecord buildCheckRecord(const BuildCheckResult& result, base::MonotonicTime startedAt);

// Appends buildCheckRecord through the recorder; completes with its seq.
base::Task<std::int64_t> buildCheckEvent(EvidenceRecorder& recorder, BuildCheckResult result,
                                         base::MonotonicTime startedAt);

}  // namespace evidence
