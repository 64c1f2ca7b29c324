#include "session/monitor_event_record.h"

#include "base/time_text.h"

#include <chrono>

namespace session {

QString severityName(Severity severity)
{
    switch (severity) {
    case Severity::Info: return QStringLiteral("info");
    case Severity::Flag: return QStringLiteral("flag");
    case Severity::Context: return QStringLiteral("context");
    }
    return QStringLiteral("info");
}

MonitorEventRecord newMonitorEvent(QString kind, Severity severity, base::Json data,
                                   std::optional<base::WallTime> time, bool wantsCapture)
{
    MonitorEventRecord record;
    record.kind = std::move(kind);
    record.severity = severity;
    const base::WallTime when = time ? *time : base::currentLoop().wallNow();
    record.t = std::chrono::floor<std::chrono::microseconds>(when);
    if (data.is_object())
        record.data = std::move(data);
    record.wantsCapture = wantsCapture;
    return record;
}

base::Json eventToMap(const MonitorEventRecord& record)
{
    base::Json map = base::Json::object();
    map["kind"] = record.kind.toStdString();
    map["severity"] = severityName(record.severity).toStdString();
    map["t"] = base::utcTimeText(record.t).toStdString();
    if (record.data.is_object()) {
        for (auto it = record.data.begin(); it != record.data.end(); ++it)
            map[it.key()] = it.value();
    }
    return map;
}

base::Json eventToMap(MonitorEventRecord&& record)
{
    base::Json map = base::Json::object();
    map.get_ref<base::Json::object_t&>().reserve(8 + (record.data.is_object() ? record.data.size() : 0));
    map["kind"] = record.kind.toStdString();
    map["severity"] = severityName(record.severity).toStdString();
    map["t"] = base::utcTimeText(record.t).toStdString();
    if (record.data.is_object()) {
        for (auto it = record.data.begin(); it != record.data.end(); ++it)
            map[it.key()] = std::move(it.value());
    }
    return map;
}

base::Json fileEntryToMap(const EvidenceFileEntry& entry)
{
    base::Json map = base::Json::object();
    map["path"] = entry.path.toStdString();
    map["sha256"] = entry.sha256.toStdString();
    map["bytes"] = entry.bytes;
    return map;
}

void to_json(base::Json& json, const MonitorEventRecord& record) { json = eventToMap(record); }
void to_json(base::Json& json, const EvidenceFileEntry& entry) { json = fileEntryToMap(entry); }

}  // namespace session
