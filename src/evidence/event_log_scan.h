#pragma once

#include "base/json.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace evidence {

// What the bytes of an events.jsonl hold, as the recovery of an interrupted
// run reads them.
struct EventLogScan {
    // Every record of the log, in file order.
    std::vector<base::Json> records;
    // The bytes up to the end of the last whole record: what is kept.
    std::int64_t wholeBytes = 0;
    // The bytes after it: a last line that a crash tore (it is not JSON).
    std::int64_t tornBytes = 0;
    // Whether the kept part ends with a line feed: a last record can lie
    // whole on the disk without the line feed that was written after it.
    bool endsWithLineFeed = true;
};

// Splits the log into lines (bytes that are not UTF-8 become U+FFFD, lines
// empty after trimming are skipped) and parses each one. Only the last line
// may be torn; it is left out of the records. Throws base::FormatError for a
// line that is JSON but not an object, and for a line before the last that
// is not JSON: such a log was not cut by a crash, and nothing may be added
// after it.
EventLogScan scanEventLog(const QByteArray& bytes);

}  // namespace evidence
