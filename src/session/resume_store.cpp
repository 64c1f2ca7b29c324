#include "session/resume_store.h"

#include "core/atomic_file.h"
#include "session/request_codes.h"

#include <QDir>
#include <QFileInfo>

namespace session {
namespace {

std::string key(const QString& text)
{
    return text.toStdString();
}

void writeContent(const core::JsonStateFile& file, const base::Json& content)
{
    core::createFolderChain(QFileInfo(file.path()).absolutePath());
    core::writeBytesAtomic(file.path(), base::indentedJsonBytes(content));
}

// The entry when the content holds one, without creating anything.
const base::Json* findEntry(const base::Json& content, const QString& sessionId, const QString& studentId)
{
    const auto session = content.find(key(sessionId));
    if (session == content.end() || !session->is_object())
        return nullptr;
    const auto entry = session->find(key(studentId));
    if (entry == session->end() || !entry->is_object())
        return nullptr;
    return &*entry;
}

bool isText(const base::Json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string();
}

}  // namespace

core::JsonStateFile resumeFileIn(const QString& candidateFolder)
{
    return core::JsonStateFile(QDir(candidateFolder).filePath(QStringLiteral("resume.json")));
}

base::Json& sessionEntry(base::Json& content, const QString& sessionId, const QString& studentId)
{
    if (!content.is_object())
        content = base::Json::object();
    base::Json& session = content[key(sessionId)];
    if (!session.is_object())
        session = base::Json::object();
    base::Json& entry = session[key(studentId)];
    if (!entry.is_object())
        entry = base::Json::object();
    return entry;
}

void storePendingRequest(const core::JsonStateFile& file, const RequestCode& request, const QString& seed)
{
    base::Json content = file.readJsonMap();
    base::Json pending = base::Json::object();
    pending["code"] = base::toJson(encodeRequestCode(request));
    pending["seed"] = base::toJson(seed);
    sessionEntry(content, request.sessionId, request.studentId)["request"] = std::move(pending);
    writeContent(file, content);
}

std::optional<PendingRequest> readPendingRequest(const core::JsonStateFile& file, const QString& sessionId,
                                                 const QString& studentId)
{
    const base::Json content = file.readJsonMap();
    const base::Json* entry = findEntry(content, sessionId, studentId);
    if (entry == nullptr || !entry->contains("request") || !(*entry)["request"].is_object())
        return std::nullopt;
    const base::Json& pending = (*entry)["request"];
    if (!isText(pending, "seed"))
        return std::nullopt;
    const auto request = parseRequestCode(isText(pending, "code") ? base::jsonText(pending["code"]) : QString());
    if (!request)
        return std::nullopt;
    return PendingRequest{*request, base::jsonText(pending["seed"])};
}

std::vector<ContinuationGrant> readGrants(const core::JsonStateFile& file, const QString& sessionId,
                                          const QString& studentId)
{
    std::vector<ContinuationGrant> grants;
    const base::Json content = file.readJsonMap();
    const base::Json* entry = findEntry(content, sessionId, studentId);
    if (entry == nullptr || !entry->contains("grants") || !(*entry)["grants"].is_array())
        return grants;
    for (const base::Json& stored : (*entry)["grants"]) {
        if (!stored.is_object() || !isText(stored, "request"))
            continue;
        const auto request = parseRequestCode(base::jsonText(stored["request"]));
        if (!request)
            continue;
        ContinuationGrant grant;
        grant.request = *request;
        grant.code = isText(stored, "code") ? base::jsonText(stored["code"]) : QString();
        if (stored.contains("extraMinutes") && stored["extraMinutes"].is_number_integer()
            && !(stored["extraMinutes"].is_number_unsigned()
                 && stored["extraMinutes"].get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            grant.extraMinutes = stored["extraMinutes"].get<std::int64_t>();
        if (isText(stored, "seed"))
            grant.seed = base::jsonText(stored["seed"]);
        if (isText(stored, "usedByRun"))
            grant.usedByRun = base::jsonText(stored["usedByRun"]);
        grants.push_back(std::move(grant));
    }
    return grants;
}

void markGrantsUsed(const core::JsonStateFile& file, const QString& sessionId, const QString& studentId,
                    const QString& requestId, const QString& run)
{
    base::Json content = file.readJsonMap();
    base::Json& entry = sessionEntry(content, sessionId, studentId);
    if (entry.contains("grants") && entry["grants"].is_array()) {
        for (base::Json& stored : entry["grants"]) {
            if (!stored.is_object() || isText(stored, "usedByRun") || !isText(stored, "request"))
                continue;
            const auto request = parseRequestCode(base::jsonText(stored["request"]));
            if (request && request->requestId == requestId)
                stored["usedByRun"] = base::toJson(run);
        }
    }
    writeContent(file, content);
}

void storeGrant(const core::JsonStateFile& file, const RequestCode& request, const QString& code,
                std::int64_t extraMinutes, const QString& seed)
{
    base::Json content = file.readJsonMap();
    base::Json& entry = sessionEntry(content, request.sessionId, request.studentId);
    entry.erase("request");
    base::Json& grants = entry["grants"];
    if (!grants.is_array())
        grants = base::Json::array();
    base::Json grant = base::Json::object();
    grant["request"] = base::toJson(encodeRequestCode(request));
    grant["code"] = base::toJson(code.trimmed());
    grant["extraMinutes"] = extraMinutes;
    grant["seed"] = base::toJson(seed);
    grants.push_back(std::move(grant));
    writeContent(file, content);
}

}  // namespace session
