#include "session/run_history.h"

#include "base/base64.h"
#include "base/errors.h"
#include "base/loop.h"
#include "base/time_text.h"
#include "core/run_registry.h"
#include "session/request_codes.h"
#include "session/resume_store.h"
#include "session/session_descriptor.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace session {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? kMax : kMin;
    return sum;
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) == (b < 0) ? kMax : kMin;
    return product;
}

Instant toInstant(base::WallTime time)
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

// Runs of the session that belong to the candidate or to nobody.
std::vector<base::Json> candidateRuns(core::RunRegistry& registry, const QString& sessionId, const QString& studentId)
{
    std::vector<base::Json> runs;
    const base::Json candidate = base::toJson(studentId);
    for (const base::Json& record : core::runsOf(registry, sessionId)) {
        const auto owner = record.find("studentId");
        if (owner != record.end() && !owner->is_null() && *owner != candidate)
            continue;
        runs.push_back(record);
    }
    return runs;
}

QByteArray examinerKeyOf(const SessionDescriptor& descriptor)
{
    try {
        return base::decodeBase64(descriptor.examinerPublicKey, base::Base64Alphabet::Either);
    } catch (const base::FormatError&) {
        return {};
    }
}

}  // namespace

Instant currentInstant()
{
    return toInstant(base::hasCurrentLoop() ? base::currentLoop().wallNow() : std::chrono::system_clock::now());
}

SessionTimeStatus computeTimeStatus(const SessionDescriptor& descriptor, core::RunRegistry& registry,
                                    const core::JsonStateFile& resumeFile, const QString& studentId, Instant now)
{
    SessionTimeStatus status;
    status.now = now;

    const std::vector<base::Json> runs = candidateRuns(registry, descriptor.sessionId, studentId);
    std::vector<Instant> starts;
    for (const base::Json& record : runs) {
        if (!record.contains("startedAt") || !record["startedAt"].is_string())
            continue;
        if (const auto started = core::tryParseDateTime(base::jsonText(record["startedAt"])))
            starts.push_back(toInstant(*started));
    }
    std::sort(starts.begin(), starts.end());
    if (!starts.empty())
        status.firstStartedAt = starts.front();

    // A grant counts only when its code still verifies with its minutes, so an
    // edited resume.json extends nothing and a broken grant blocks no later one.
    const QByteArray examinerKey = examinerKeyOf(descriptor);
    std::int64_t extra = 0;
    for (const ContinuationGrant& grant : readGrants(resumeFile, descriptor.sessionId, studentId)) {
        const auto minutes = verifyContinuationCode(grant.code, grant.request, examinerKey, grant.seed);
        if (!minutes || *minutes != grant.extraMinutes)
            continue;
        extra = addExtraMinutes(extra, grant);
        if (!status.grant && isUnusedGrant(grant))
            status.grant = grant;
    }

    if (descriptor.durationMinutes && *descriptor.durationMinutes > 0) {
        const Instant from = status.firstStartedAt.value_or(now);
        const std::int64_t minutes = saturatingAdd(*descriptor.durationMinutes, extra);
        const std::int64_t micros = saturatingMultiply(minutes, 60'000'000);
        status.deadline = Instant(std::chrono::microseconds(saturatingAdd(from.time_since_epoch().count(), micros)));
    }

    status.interruptions = static_cast<std::int64_t>(runs.size());
    if (descriptor.resumeAllowed && *descriptor.resumeAllowed >= 0)
        status.allowed = *descriptor.resumeAllowed;
    if (descriptor.resumeAllowed)
        status.finishedBefore = std::any_of(runs.begin(), runs.end(), core::endedNormally);
    return status;
}

bool deadlinePassed(const SessionTimeStatus& status)
{
    return status.deadline && status.now >= *status.deadline;
}

bool grantApplies(const SessionTimeStatus& status)
{
    return status.grant
        && (status.finishedBefore || (status.allowed && *status.allowed < status.interruptions) || deadlinePassed(status));
}

base::Json timeStatusToMap(const SessionTimeStatus& status)
{
    base::Json map = base::Json::object();
    map["interruptions"] = status.interruptions;
    map["allowed"] = status.allowed ? base::Json(*status.allowed) : base::Json(nullptr);
    map["finishedBefore"] = status.finishedBefore;
    if (status.firstStartedAt)
        map["firstStartedAt"] = base::toJson(instantText(*status.firstStartedAt));
    if (status.deadline)
        map["deadline"] = base::toJson(instantText(*status.deadline));
    if (grantApplies(status))
        map["grant"] = grantToMap(*status.grant);
    return map;
}

base::Json grantToMap(const ContinuationGrant& grant)
{
    base::Json map = base::Json::object();
    map["requestVersion"] = grant.request.version;
    map["requestId"] = base::toJson(grant.request.requestId);
    if (!grant.request.requestPublicKey.isEmpty())
        map["requestPublicKey"] = base::toJson(grant.request.requestPublicKey);
    map["reason"] = base::toJson(grant.request.reason);
    map["code"] = base::toJson(grant.code);
    map["extraMinutes"] = grant.extraMinutes;
    return map;
}

bool isUnusedGrant(const ContinuationGrant& grant)
{
    return !grant.usedByRun.has_value();
}

std::int64_t addExtraMinutes(std::int64_t total, const ContinuationGrant& grant)
{
    return saturatingAdd(total, grant.extraMinutes);
}

QString instantText(Instant instant)
{
    using WallDuration = base::WallTime::duration;
    const auto last = std::chrono::floor<std::chrono::microseconds>(base::WallTime::max()).time_since_epoch();
    const auto first = std::chrono::ceil<std::chrono::microseconds>(base::WallTime::min()).time_since_epoch();
    const auto micros = std::clamp(instant.time_since_epoch(), first, last);
    return base::utcTimeText(base::WallTime(std::chrono::duration_cast<WallDuration>(micros)));
}

}  // namespace session
