#pragma once

#include "base/future.h"
#include "base/task.h"
#include "session/identifiers.h"
#include "session/session_descriptor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class FileLock;
}

namespace controller {

inline constexpr char kPackageExtension[] = ".varnoquin";
// The file-system failure when no folder is there to take the package.
inline constexpr char kNoPackageFolder[] = "没有可以存证据包的文件夹";

// Seals `folder` into `target` as the encrypted evidence package for the
// examiner's 32-byte public key. Fails with base::FileSystemError when a file
// cannot be written, or with the sealing's own error.
using SealEvidencePackage = std::function<base::Future<void>(QString target, QByteArray examinerPublicKey,
                                                             QString sessionId, QString folder)>;

struct PackagePlacement {
    QString file;
    bool usedFallbackFolder = false;
};

// Where and how packages are placed; the defaults are the application's.
struct PackagePlacementServices {
    SealEvidencePackage seal;
    std::function<base::Future<QStringList>()> outputFolders;  // default core::packageOutputFolders
};

// Seals the run folder into the first folder of the output list that takes
// it, under a free name, waits for `waitBefore` and then deletes the run
// folder. A file-system failure moves on to the next folder; any other failure
// ends the placement at once. With no folder left, fails with the last
// file-system failure (kNoPackageFolder when the list was empty). The run
// folder stays unless a package exists.
base::Task<PackagePlacement> placeEvidencePackage(QString runFolder, session::SessionDescriptor descriptor,
                                                  session::CandidateIdentity candidate,
                                                  std::optional<base::Future<void>> waitBefore,
                                                  PackagePlacementServices services);

// Unlocks and closes the run's lock and deletes the lock file; ignores every
// failure.
base::Task<void> releaseRunLock(QString runFolder, std::shared_ptr<platform::FileLock> lock);

}  // namespace controller
