#include "evidence/event_log_scan.h"

#include "base/errors.h"

#include <gtest/gtest.h>

namespace {

TEST(EventLogScan, KeepsWholeRecordsAndCutsOnlyATornLastLine)
{
    const struct {
        const char* name;
        QByteArray bytes;
        std::size_t records;
        std::int64_t wholeBytes;
        std::int64_t tornBytes;
        bool endsWithLineFeed;
    } cases[] = {
        {"empty", "", 0, 0, 0, true},
        {"whole lines", "{\"a\":1}\n{\"b\":2}\n", 2, 16, 0, true},
        {"last line without its line feed", "{\"a\":1}\n{\"b\":2}", 2, 15, 0, false},
        {"torn last line", "{\"a\":1}\n{\"b\":", 1, 8, 5, true},
        {"torn last line with a line feed", "{\"a\":1}\n{\"b\":\n", 1, 8, 6, true},
        {"zeros of a lost block", QByteArray("{\"a\":1}\n") + QByteArray(12, '\0'), 1, 8, 12, true},
        {"blank lines", "\n{\"a\":1}\n  \n\n", 1, 13, 0, true},
        {"bytes that are not UTF-8", "{\"a\":\"\xff\"}\n", 1, 10, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const evidence::EventLogScan scan = evidence::scanEventLog(c.bytes);
        EXPECT_EQ(scan.records.size(), c.records);
        EXPECT_EQ(scan.wholeBytes, c.wholeBytes);
        EXPECT_EQ(scan.tornBytes, c.tornBytes);
        EXPECT_EQ(scan.endsWithLineFeed, c.endsWithLineFeed);
    }
    EXPECT_EQ(evidence::scanEventLog("{\"a\":\"\xff\"}\n").records[0]["a"], "\xef\xbf\xbd");
}

TEST(EventLogScan, RefusesALogThatNoCrashCouldHaveLeft)
{
    for (const char* bytes : {"{\"a\":1}\n{\"b\":\n{\"c\":3}\n", "{\"a\":1}\n[1,2]\n", "7\n"}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(evidence::scanEventLog(bytes), base::FormatError);
    }
}

}  // namespace
