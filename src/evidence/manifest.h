#pragma once

#include "base/future.h"
#include "base/json.h"
#include "base/task.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace evidence {

class BuildSigner;

// Writes the UTF-8 bytes of `text` to `file`, creating it (0600) or replacing
// its content; with `flush` the data is on the disk before the file is closed.
// Not atomic. Runs on a worker thread.
base::Future<void> writeTextFile(QString file, QString text, bool flush = false);

// Writes manifest.json into the run folder, two-space indented, with no final
// line feed: {endedAt (now), chainHead, eventCount, interrupted[, metaSha256]}.
// The recovery of an interrupted run also gives what its check of the log
// found (checkSessionLog): then logIntact follows, and logProblems when there
// are any, so that no signature over the manifest vouches for a broken log.
// The file is replaced atomically (0600): a crash leaves the old manifest or
// the new one.
base::Task<void> writeManifest(QString runFolder, QString chainHead, std::int64_t eventCount, bool interrupted,
                               std::optional<QString> metaSha256 = std::nullopt,
                               std::optional<base::Json> logProblems = std::nullopt);

// "<attestation prefix><sessionId>|<manifestHash>": the text the attestation signs.
QString attestationMessage(const QString& sessionId, const QString& manifestHash);

// Hashes manifest.json as it lies on disk, signs that hash for the session and
// writes attestation.json (compact, no final line feed, atomically, 0600):
// {v, keyId, version, manifest, signature}.
base::Task<void> writeAttestation(QString runFolder, QString sessionId, BuildSigner signer);

}  // namespace evidence
