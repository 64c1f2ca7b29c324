#pragma once

#include "base/task.h"
#include "base/json.h"
#include "evidence/relay_client.h"
#include "session/session_descriptor.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace controller {

class SessionController;

inline constexpr std::int64_t kPackageChunkBytes = 4'194'304;
inline constexpr std::int64_t kMaxPackageChunks = 128;
inline constexpr int kChunkAttempts = 3;
inline constexpr std::int64_t kLiveItemFileBudget = 3'481'600;
inline constexpr char kPackageIncompleteMessage[] = "证据包不完整";
inline constexpr char kPackageOverRelayLimitMessage[] =
    "证据包超过中转的 512 MiB 上限，请手动提交本机保存的文件。";

// Chunks done so far and the total.
using UploadProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Number of 4 MiB chunks a package of `bytes` takes.
std::int64_t packageChunkCount(std::int64_t bytes);

// Uploads the sealed package in 4 MiB chunks, each tried three times (3 s and
// then 6 s apart). An empty package fails with base::FormatError, one over 128
// chunks with base::Error, both before any request; otherwise fails with the
// last attempt's error.
base::Task<void> uploadPackageToRelay(session::SessionDescriptor descriptor, QString packageFile, QString runName,
                                      UploadProgress progress = {});

// When the session holds a sealed package and a run and its relay is
// configured: uploads the package under the run's name. Otherwise nothing.
base::Task<void> maybeUploadPackage(SessionController& controller, UploadProgress progress = {});

// The file in the run folder that the relative evidence path names: only paths
// under "files/" that the package's entry rule accepts.
std::optional<QString> resolveEvidencePath(const QString& runFolder, const QString& relativePath);

// Where one live item is built and what goes in it.
struct LiveItemContext {
    session::SessionDescriptor descriptor;
    session::CandidateIdentity candidate;
    QString runName;
    QString workDir;  // the temporary folder and item file go here
};

// Builds the live item of `event` with as many of `paths` as the budget takes,
// seals it for the examiner, posts it and removes what it built, also when it
// fails.
base::Task<void> uploadLiveItem(evidence::RelayClient& client, LiveItemContext context, base::Json event,
                                QString runFolder, QStringList paths);

}  // namespace controller
