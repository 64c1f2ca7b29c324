#pragma once

#include "base/json.h"
#include "core/json_state_file.h"
#include "session/session_time_status.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace session {

// resume.json: continuation requests and grants per session and candidate,
// {sessionId: {studentId: {"request": {"code", "seed"}, "grants": [{"request",
// "code", "extraMinutes", "seed", "usedByRun"?}]}}}. Written whole, with
// two-space indentation, atomically; a damaged file reads as empty and the
// next write replaces it.

// candidateFolder/resume.json, beside runs.json.
core::JsonStateFile resumeFileIn(const QString& candidateFolder);

// The entry of one candidate in the file's content, created empty where missing
// (a member of the wrong type is replaced).
base::Json& sessionEntry(base::Json& content, const QString& sessionId, const QString& studentId);

// The pending request and its seed as stored.
struct PendingRequest {
    RequestCode request;
    QString seed;

    bool operator==(const PendingRequest&) const = default;
};

// Keeps `request` as the candidate's pending request. Throws
// base::FileSystemError when the file can't be written.
void storePendingRequest(const core::JsonStateFile& file, const RequestCode& request, const QString& seed);

// The pending request, or none when there is none, its code doesn't parse or
// its seed is not a text.
std::optional<PendingRequest> readPendingRequest(const core::JsonStateFile& file, const QString& sessionId,
                                                 const QString& studentId);

// The stored grants in order; grants whose request doesn't parse are skipped.
std::vector<ContinuationGrant> readGrants(const core::JsonStateFile& file, const QString& sessionId,
                                          const QString& studentId);

// Marks every unused grant of the request `requestId` as used by `run`, then
// writes the file.
void markGrantsUsed(const core::JsonStateFile& file, const QString& sessionId, const QString& studentId,
                    const QString& requestId, const QString& run);

// Turns the pending request into a grant: drops the entry's `request` and
// appends {request, code (trimmed), extraMinutes, seed} to its grants.
void storeGrant(const core::JsonStateFile& file, const RequestCode& request, const QString& code,
                std::int64_t extraMinutes, const QString& seed);

}  // namespace session
