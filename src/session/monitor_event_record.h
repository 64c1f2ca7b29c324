#pragma once

#include "base/json.h"
#include "base/loop.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace session {

// How the examiner must weigh a record. `Flag` items are counted, listed in the
// summary and forwarded to the relay.
enum class Severity { Info, Flag, Context };

// "info", "flag" or "context": the name written into records.
QString severityName(Severity severity);

// One observation handed to the session log.
struct MonitorEventRecord {
    QString kind;
    Severity severity = Severity::Info;
    base::WallTime t;
    base::Json data = base::Json::object();
    // Asks the capture step for a screenshot; never written.
    bool wantsCapture = false;
};

// Time defaults to the loop's wall clock now, truncated to microseconds, as
// every evidence time is. A data value that is not a map counts as empty.
MonitorEventRecord newMonitorEvent(QString kind, Severity severity, base::Json data = base::Json::object(),
                                   std::optional<base::WallTime> time = std::nullopt, bool wantsCapture = false);

// A file saved with a record, named by its path below the run folder.
struct EvidenceFileEntry {
    QString path;     // "files/..." with "/" separators
    QString sha256;   // 64 lower-case hexadecimal digits
    std::int64_t bytes = 0;
};

// {kind, severity, t, then the data entries in their order}. A data entry named
// kind, severity or t takes that member's place and value.
base::Json eventToMap(const MonitorEventRecord& record);
// The same, taking the data over instead of copying it.
base::Json eventToMap(MonitorEventRecord&& record);

// {path, sha256, bytes}.
base::Json fileEntryToMap(const EvidenceFileEntry& entry);

// So that records and file entries can be put straight into a base::Json.
void to_json(base::Json& json, const MonitorEventRecord& record);
void to_json(base::Json& json, const EvidenceFileEntry& entry);

}  // namespace session
