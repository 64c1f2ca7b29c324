#include "core/run_registry.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/time_text.h"
#include "core/atomic_file.h"
#include "support/manual_loop.h"
#include "support/scripted_protection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kKey = QString::fromLatin1(core::kRunsKeyPath);
const QString kValue = QStringLiteral("Runs");

// 2026-05-04T09:03:07.250Z
const base::WallTime kNow = base::fromEpochMicroseconds(1'777'885'387'250'000);

QString daysAgo(int days)
{
    return base::utcTimeText(kNow - std::chrono::hours(24) * days);
}

base::Json record(const QString& run, const QString& startedAt, const char* extra = "{}")
{
    base::Json r = base::Json::object();
    r["run"] = base::toJson(run);
    r["startedAt"] = base::toJson(startedAt);
    r["studentId"] = "S-001";
    const base::Json members = base::Json::parse(extra);
    for (const auto& [key, value] : members.items())
        r[key] = value;
    return r;
}

class RunRegistryTest : public ::testing::Test {
protected:
    RunRegistryTest() { m_loop.setWallTime(kNow); }

    QString folder() const { return QDir(m_dir.path()).filePath(QStringLiteral("candidate")); }
    QString runsFile() const { return QDir(folder()).filePath(QStringLiteral("runs.json")); }
    core::RunRegistry registry() const { return core::RunRegistry(folder(), m_store, m_protection); }

    base::Json fileRuns() const { return base::parseJson(core::readWholeFile(runsFile())); }
    // The stored copy as the code wrote it, opened with the scripted protection.
    std::optional<base::Json> copyRuns() const
    {
        const auto value = m_store->readValue(kKey, kValue);
        if (!value)
            return std::nullopt;
        return base::parseJson(m_protection->unprotect(std::get<QByteArray>(*value)));
    }
    void putCopy(const base::Json& runs) { m_store->put(kKey, kValue, m_protection->protect(base::compactJsonBytes(runs))); }
    void writeFile(const QByteArray& bytes)
    {
        core::createFolderChain(folder());
        core::writeBytesAtomic(runsFile(), bytes);
    }

    testsupport::ManualLoop m_loop;
    QTemporaryDir m_dir;
    std::shared_ptr<testsupport::MemoryUserStore> m_store = std::make_shared<testsupport::MemoryUserStore>();
    std::shared_ptr<testsupport::ScriptedProtection> m_protection = std::make_shared<testsupport::ScriptedProtection>();
};

}  // namespace

TEST_F(RunRegistryTest, TheCopyKeepsTheLast400DaysAndUnreadableStarts)
{
    base::Json runs = base::Json::object();
    runs["exam"] = base::Json::array({record("r401", daysAgo(401)), record("r399", daysAgo(399)),
                                      record("r400", daysAgo(400)), record("rbad", QStringLiteral("yesterday"))});
    runs["old"] = base::Json::array({record("o1", daysAgo(500))});
    base::Json noStart = base::Json::object();
    noStart["run"] = "n1";
    runs["nostart"] = base::Json::array({noStart});
    auto r = registry();
    core::saveRuns(r, runs);

    EXPECT_EQ(fileRuns(), runs);
    EXPECT_EQ(core::readWholeFile(runsFile()), base::indentedJsonBytes(runs));
    EXPECT_TRUE(core::readWholeFile(runsFile()).contains("\n  \"exam\": [\n    {\n      \"run\""));

    const auto copy = copyRuns();
    ASSERT_TRUE(copy);
    base::Json expected = base::Json::object();
    expected["exam"] = base::Json::array({record("r399", daysAgo(399)), record("rbad", QStringLiteral("yesterday"))});
    expected["nostart"] = base::Json::array({noStart});
    EXPECT_EQ(*copy, expected);
    // Compact JSON under the protection.
    EXPECT_EQ(m_protection->unprotect(std::get<QByteArray>(*m_store->readValue(kKey, kValue))),
              base::compactJsonBytes(expected));
}

TEST_F(RunRegistryTest, ReadsOnlyABinaryValueOfOneByteToOneMebibyte)
{
    const struct {
        const char* name;
        platform::UserValue value;
        bool read;
    } cases[] = {
        {"empty", QByteArray(), false},
        {"1 MiB + 1", QByteArray(1'048'577, 'x'), false},
        {"2 MiB", QByteArray(2 * 1'048'576, 'x'), false},
        {"text", QStringLiteral("abc"), false},
        {"number", std::uint32_t{7}, false},
        {"1 MiB", QByteArray(1'048'576, 'x'), true},
        {"1 byte", QByteArray(1, 'x'), true},
    };
    auto r = registry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_store->put(kKey, kValue, c.value);
        const auto bytes = core::readRegistryRuns(r);
        EXPECT_EQ(bytes.has_value(), c.read);
        if (bytes) {
            EXPECT_EQ(*bytes, std::get<QByteArray>(c.value));
        }
    }
    m_store->erase(kKey, kValue);
    EXPECT_EQ(core::readRegistryRuns(r), std::nullopt);
    m_store->put(kKey, kValue, QByteArray("x"));
    m_store->setFailRead(true);
    EXPECT_EQ(core::readRegistryRuns(r), std::nullopt);
    m_store->setFailWrite(true);
    EXPECT_FALSE(core::writeRegistryRuns(r, QByteArray("x")));
}

TEST(ParseRunsMap, AcceptsOnlyAnObjectOfListsOfObjects)
{
    const struct {
        std::optional<QString> text;
        bool accepted;
    } cases[] = {
        {std::nullopt, false},
        {QStringLiteral("not json"), false},
        {QStringLiteral("[]"), false},
        {QStringLiteral("\"s\""), false},
        {QStringLiteral(R"({"s":{}})"), false},
        {QStringLiteral(R"({"s":[1]})"), false},
        {QStringLiteral(R"({"s":[{}, null]})"), false},
        {QStringLiteral(R"({"s":[]})"), true},
        {QStringLiteral("{}"), true},
        {QStringLiteral(R"({"s":[{"run":"a","x":[1]}],"t":[]})"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("(none)")).toStdString());
        const auto runs = core::parseRunsMap(c.text);
        EXPECT_EQ(runs.has_value(), c.accepted);
        if (runs) {
            EXPECT_EQ(*runs, base::Json::parse(c.text->toStdString()));
        }
    }
}

TEST_F(RunRegistryTest, RecordRunEndSetsTheEndOfKnownRunsAndKeepsOtherKeys)
{
    auto r = registry();
    base::Json runs = base::Json::object();
    runs["exam"] = base::Json::array({record("a", daysAgo(1), R"({"custom":{"k":1}})"), record("b", daysAgo(1))});
    core::saveRuns(r, runs);
    const int writes = m_store->writes();

    core::recordRunEnd(r, QStringLiteral("exam"), QStringLiteral("unknown"), true);
    EXPECT_EQ(fileRuns(), runs);
    EXPECT_EQ(copyRuns(), runs);
    EXPECT_EQ(m_store->writes(), writes + 1);

    m_loop.advance(1500ms);
    core::recordRunEnd(r, QStringLiteral("exam"), QStringLiteral("a"), false, QStringLiteral("E3B0-C442-98FC-1C14"));
    core::recordRunEnd(r, QStringLiteral("exam"), QStringLiteral("b"), true);
    runs["exam"][0]["endedAt"] = "2026-05-04T09:03:08.750Z";
    runs["exam"][0]["interrupted"] = false;
    runs["exam"][0]["seal"] = "E3B0-C442-98FC-1C14";
    runs["exam"][1]["endedAt"] = "2026-05-04T09:03:08.750Z";
    runs["exam"][1]["interrupted"] = true;
    EXPECT_EQ(fileRuns(), runs);
    EXPECT_EQ(copyRuns(), runs);
    EXPECT_TRUE(core::endedNormally(runs["exam"][0]));
    EXPECT_FALSE(core::endedNormally(runs["exam"][1]));
}

TEST_F(RunRegistryTest, DeletingTheCandidateFolderLosesNoRecentRun)
{
    auto r = registry();
    core::registerRun(r, QStringLiteral("exam"), QStringLiteral("run-1"), daysAgo(2), QStringLiteral("S-001"));
    core::registerRun(r, QStringLiteral("exam"), QStringLiteral("run-2"), daysAgo(1), QStringLiteral("S-001"));
    core::recordRunEnd(r, QStringLiteral("exam"), QStringLiteral("run-1"), true);
    const base::Json before = fileRuns();
    ASSERT_TRUE(QDir(folder()).removeRecursively());

    auto fresh = registry();
    EXPECT_EQ(core::loadRunRegistry(fresh), before);
    EXPECT_EQ(fresh.restoredCount(), 2);
    EXPECT_EQ(core::runsOf(fresh, QStringLiteral("exam")), before["exam"]);
    EXPECT_EQ(core::runsOf(fresh, QStringLiteral("other")), base::Json::array());
    EXPECT_FALSE(QFileInfo::exists(runsFile()));

    // The next save writes the folder and the file again.
    core::registerRun(fresh, QStringLiteral("exam"), QStringLiteral("run-3"), daysAgo(0), QStringLiteral("S-001"));
    EXPECT_EQ(fileRuns()["exam"].size(), 3u);
}

TEST_F(RunRegistryTest, ARunInBothCopiesGainsOnlyTheKeysItLacks)
{
    base::Json file = base::Json::object();
    file["exam"] = base::Json::array({record("b", daysAgo(2), R"({"interrupted":true})")});
    writeFile(base::indentedJsonBytes(file));
    base::Json copy = base::Json::object();
    copy["exam"] = base::Json::array({record("c", daysAgo(1)), record("a", daysAgo(3)),
                                      record("b", daysAgo(9), R"({"interrupted":false,"endedAt":"x"})")});
    copy["other"] = base::Json::array({record("o", daysAgo(1))});
    putCopy(copy);

    auto r = registry();
    const base::Json merged = core::loadRunRegistry(r);
    EXPECT_EQ(r.restoredCount(), 3);
    base::Json expected = base::Json::object();
    expected["exam"] = base::Json::array({record("a", daysAgo(3)), record("b", daysAgo(2), R"({"interrupted":true,"endedAt":"x"})"),
                                          record("c", daysAgo(1))});
    expected["other"] = base::Json::array({record("o", daysAgo(1))});
    EXPECT_EQ(merged, expected);
    // Loading writes nothing back.
    EXPECT_EQ(fileRuns(), file);
}

TEST_F(RunRegistryTest, OneRestoredRecordIsCounted)
{
    base::Json file = base::Json::object();
    file["exam"] = base::Json::array({record("a", daysAgo(2))});
    writeFile(base::indentedJsonBytes(file));
    base::Json copy = file;
    copy["exam"].push_back(record("b", daysAgo(1)));
    putCopy(copy);
    auto r = registry();
    EXPECT_EQ(core::loadRunRegistry(r), copy);
    EXPECT_EQ(r.restoredCount(), 1);
}

TEST_F(RunRegistryTest, ADamagedFileIsSetAsideAndTheCopyGivesTheHistory)
{
    base::Json copy = base::Json::object();
    copy["exam"] = base::Json::array({record("a", daysAgo(2))});
    putCopy(copy);
    for (const QByteArray& damaged : {QByteArray("{\"exam\": [{\"run\""), QByteArray("[]"), QByteArray("{\"exam\":\"\xff\"}")}) {
        SCOPED_TRACE(damaged.toStdString());
        m_loop.advance(1ms);  // each set-aside copy gets its own time stamp
        writeFile(damaged);
        auto r = registry();
        EXPECT_EQ(core::loadRunRegistry(r), copy);
        EXPECT_EQ(r.restoredCount(), 1);
        EXPECT_FALSE(QFileInfo::exists(runsFile()));
    }
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("runs.json.corrupt-*")}, QDir::Files).size(), 3);
}

TEST_F(RunRegistryTest, ACopyThatDoesNotOpenIsNoCopy)
{
    base::Json copy = base::Json::object();
    copy["exam"] = base::Json::array({record("a", daysAgo(2))});
    m_store->put(kKey, kValue, testsupport::ScriptedProtection(QStringLiteral("someone else")).protect(base::compactJsonBytes(copy)));
    auto r = registry();
    EXPECT_EQ(core::loadRunRegistry(r), base::Json::object());
    m_store->put(kKey, kValue, m_protection->protect(QByteArray("{\"exam\":\"\xff\"}")));
    EXPECT_EQ(core::loadRunRegistry(r), base::Json::object());
    EXPECT_EQ(r.restoredCount(), 0);
}

TEST_F(RunRegistryTest, TheFileFailureReachesTheCallerAndTheCopyFailuresDoNot)
{
    base::Json runs = base::Json::object();
    runs["exam"] = base::Json::array({record("a", daysAgo(1))});
    auto r = registry();
    m_store->setFailWrite(true);
    EXPECT_NO_THROW(core::saveRuns(r, runs));
    m_store->setFailWrite(false);
    m_protection->setFailProtect(true);
    EXPECT_NO_THROW(core::saveRuns(r, runs));
    EXPECT_EQ(fileRuns(), runs);
    EXPECT_EQ(m_store->writes(), 0);

    ASSERT_TRUE(QDir(folder()).removeRecursively());
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(core::saveRuns(r, runs), base::FileSystemError);
}

TEST_F(RunRegistryTest, TheCopyDropsItsOldestRecordsToStayWithinOneMebibyte)
{
    QStringList lines;
    base::setDiagnosticSink([&](const QString& line) { lines.append(line); });
    base::Json runs = base::Json::object();
    const std::string padding(1000, 'p');
    // About 1.2 MB of records, the oldest first in the second session.
    for (int i = 0; i < 1200; ++i) {
        base::Json r = record(QStringLiteral("run-%1").arg(i), daysAgo(300 - i / 10));
        r["padding"] = padding;
        runs[i % 2 == 0 ? "even" : "odd"].push_back(r);
    }
    auto registry = this->registry();
    core::saveRuns(registry, runs);
    base::setDiagnosticSink(nullptr);

    EXPECT_EQ(fileRuns(), runs);
    const QByteArray blob = std::get<QByteArray>(*m_store->readValue(kKey, kValue));
    EXPECT_LE(blob.size(), core::kMaxRegistryRunsBytes);
    EXPECT_GT(blob.size(), core::kMaxRegistryRunsBytes - 3000);
    const base::Json copy = *copyRuns();
    std::size_t kept = 0;
    QString oldestKept = QStringLiteral("~");
    for (const auto& [session, records] : copy.items()) {
        kept += records.size();
        for (const auto& r : records)
            oldestKept = std::min(oldestKept, base::jsonText(r["startedAt"]));
    }
    EXPECT_LT(kept, 1200u);
    // Every record left out is no newer than every record kept.
    for (const auto& [session, records] : runs.items()) {
        for (const auto& r : records) {
            const base::Json& kept = copy.contains(session) ? copy[session] : base::Json::array();
            if (std::find(kept.begin(), kept.end(), r) == kept.end()) {
                EXPECT_LE(base::jsonText(r["startedAt"]), oldestKept);
            }
        }
    }
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("run registry: "))) << lines[0].toStdString();
}
