#include "evidence/hash_chain.h"

#include "base/errors.h"
#include "base/json.h"
#include "base/sha256.h"
#include "session/monitor_event_record.h"
#include "evidence_fixtures.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <limits>

using base::Json;
using namespace evidence;
using namespace evidence_test;

namespace {

constexpr char kGenesis[] = "5d01db2a0883fb2cebcf5f2b04171a08eca9414dec90a84400b588053a85c80f";
constexpr char kMetaHash[] = "1cfd698983d9a66ad5b12bdde57a69cdebedb4b9f4426affa857efc424aeb6c8";
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Json vectorRecordMap()
{
    Json data = Json::object();
    data["title"] = "Notes \u2014 \u7b14\u8bb0\n";
    data["pid"] = 4242;
    data["score"] = 0.1;
    data["big"] = 1e16;
    const session::MonitorEventRecord record = session::newMonitorEvent(QStringLiteral("focus_change"), session::Severity::Flag, data,
                                                      wallTime("2026-05-04T09:03:07.250431Z"));
    Json map = session::eventToMap(record);
    map["files"] = Json::array({session::fileEntryToMap(
        {QStringLiteral("files/shots/20260504T090307250431Z-focus-at.jpg"), QString::fromLatin1(kEmptySha), 0})});
    map["meta"] = kMetaHash;
    return map;
}

}  // namespace

TEST(HashChain, GenesisAndMetaHashMatchTheVectors)
{
    EXPECT_EQ(genesisHash(QString::fromLatin1(kSessionId), QString::fromLatin1(kStartedAt)), kGenesis);
    EXPECT_EQ(metaHash(Json{{"format", "varnoquin-evidence"}, {"version", 1}}), kMetaHash);
    // Canonical form sorts keys: member order does not matter.
    EXPECT_EQ(metaHash(Json{{"version", 1}, {"format", "varnoquin-evidence"}}), kMetaHash);
}

TEST(HashChain, FirstRecordMatchesTheVectorLine)
{
    testsupport::ManualLoop loop;
    ChainState chain{QString::fromLatin1(kGenesis), 0};
    const Json linked = appendChainLink(chain, vectorRecordMap());
    const std::string line = base::compactJson(linked);
    const std::string expected =
        "{\"kind\":\"focus_change\",\"severity\":\"flag\",\"t\":\"2026-05-04T09:03:07.250431Z\","
        "\"title\":\"Notes \xE2\x80\x94 \xE7\xAC\x94\xE8\xAE\xB0\\n\",\"pid\":4242,\"score\":0.1,"
        "\"big\":10000000000000000.0,\"files\":[{\"path\":\"files/shots/20260504T090307250431Z-focus-at.jpg\","
        "\"sha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\",\"bytes\":0}],"
        "\"meta\":\"1cfd698983d9a66ad5b12bdde57a69cdebedb4b9f4426affa857efc424aeb6c8\",\"seq\":0,"
        "\"prev\":\"5d01db2a0883fb2cebcf5f2b04171a08eca9414dec90a84400b588053a85c80f\","
        "\"hash\":\"e7a708113617308762b8ebbafbc68d7c80d248195f77ec62df898c47e1a1bfa7\"}";
    EXPECT_EQ(line, expected);
    EXPECT_EQ(line.size(), 538u);
    EXPECT_EQ(chain.seq, 1);
    EXPECT_EQ(chain.prev, "e7a708113617308762b8ebbafbc68d7c80d248195f77ec62df898c47e1a1bfa7");

    // Read back and written again, the line keeps its bytes and its hash: the
    // recovery restores the chain from such lines.
    Json reread = base::parseJson(line);
    EXPECT_EQ(base::compactJson(reread), line);
    reread.erase("hash");
    EXPECT_EQ(base::sha256Hex(base::canonicalJson(reread)), chain.prev);
}

TEST(HashChain, RestoredChainContinuesWhereTheReadableRecordsEnd)
{
    testsupport::ManualLoop loop;
    ChainState chain{QString::fromLatin1(kGenesis), 0};
    std::vector<Json> reread;
    for (const char* kind : {"a", "b", "c"})
        reread.push_back(base::parseJson(base::compactJson(appendChainLink(chain, session::eventToMap(session::newMonitorEvent(kind, session::Severity::Info))))));
    const ChainState restored = restoreChain(QString::fromLatin1(kGenesis), reread);
    EXPECT_EQ(restored.seq, chain.seq);
    EXPECT_EQ(restored.prev, chain.prev);
    const ChainState empty = restoreChain(QString::fromLatin1(kGenesis), {});
    EXPECT_EQ(empty.seq, 0);
    EXPECT_EQ(empty.prev, kGenesis);
}

TEST(HashChain, CanonicalKeysSortByUtf16CodeUnits)
{
    const Json map{{"a", 1}, {"B", 2}, {"\xF0\x9F\x98\x80", 3}, {"\xEF\xBC\xA1", 4}};
    EXPECT_EQ(base::canonicalJson(map), "{\"B\":2,\"a\":1,\"\xF0\x9F\x98\x80\":3,\"\xEF\xBC\xA1\":4}");
}

TEST(HashChain, DataOrderDoesNotChangeTheHash)
{
    testsupport::ManualLoop loop;
    const base::WallTime t = wallTime(kStartedAt);
    ChainState first{QString::fromLatin1(kGenesis), 0};
    ChainState second = first;
    const Json a = appendChainLink(first, session::eventToMap(session::newMonitorEvent("x", session::Severity::Info, Json{{"p", 1}, {"q", "r"}}, t)));
    const Json b = appendChainLink(second, session::eventToMap(session::newMonitorEvent("x", session::Severity::Info, Json{{"q", "r"}, {"p", 1}}, t)));
    EXPECT_NE(base::compactJson(a), base::compactJson(b));
    EXPECT_EQ(a["hash"], b["hash"]);
}

TEST(HashChain, SystemMembersReplaceDataEntriesInPlace)
{
    testsupport::ManualLoop loop;
    ChainState chain{QString::fromLatin1(kGenesis), 5};
    const Json data{{"kind", "renamed"}, {"seq", 99}, {"hash", "forged"}, {"x", 1}};
    const Json linked = appendChainLink(chain, session::eventToMap(session::newMonitorEvent("focus", session::Severity::Info, data, wallTime(kStartedAt))));
    EXPECT_EQ(base::compactJson(linked).substr(0, 38), "{\"kind\":\"renamed\",\"severity\":\"info\",\"t");
    EXPECT_EQ(linked["seq"], 5);
    // `seq` keeps the data entry's slot; the forged hash is gone and the real
    // one, covering everything else, comes last.
    std::vector<std::string> keys;
    for (auto it = linked.begin(); it != linked.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "severity", "t", "seq", "x", "prev", "hash"}));
    Json unhashed = linked;
    unhashed.erase("hash");
    EXPECT_EQ(QString::fromStdString(linked["hash"].get<std::string>()), base::sha256Hex(base::canonicalJson(unhashed)));
}

TEST(HashChain, NonFiniteRealFailsAndLeavesTheChain)
{
    testsupport::ManualLoop loop;
    ChainState chain{QString::fromLatin1(kGenesis), 3};
    const Json data{{"ratio", std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(appendChainLink(chain, session::eventToMap(session::newMonitorEvent("x", session::Severity::Info, data))), base::FormatError);
    EXPECT_EQ(chain.seq, 3);
    EXPECT_EQ(chain.prev, kGenesis);
}

// The log writes its lines with appendChainLine, which must give the bytes and the chain that
// appendChainLink and the compact writer give.
TEST(HashChain, ChainLineIsTheCompactFormOfTheLinkedRecord)
{
    testsupport::ManualLoop loop;
    const Json nested{{"z", Json{{"b", 1}, {"a", Json::array({Json{{"y", 2}, {"x", 3}}, 4})}}}, {"a", "\x01\"q\\"}};
    const Json records[] = {
        vectorRecordMap(),
        Json{{"kind", "x"}, {"hash", "forged"}, {"seq", 99}, {"prev", "p"}, {"n", nullptr}},
        nested,
        Json{{"\xEF\xBC\xA1", 1}, {"\xF0\x9F\x98\x80", 2}, {"B", Json::array()}, {"a", Json::object()}},
        Json{{"bad utf8 \xC3", "\xE2\x82"}, {"reals", Json::array({0.1, -0.0, 1e21, 5e-324, 123456789.0})}},
        Json::object(),
    };
    for (const Json& record : records) {
        SCOPED_TRACE(base::compactJson(record));
        ChainState viaLink{QString::fromLatin1(kGenesis), 7};
        ChainState viaLine = viaLink;
        const std::string expected = base::compactJson(appendChainLink(viaLink, record));
        EXPECT_EQ(appendChainLine(viaLine, record), expected);
        EXPECT_EQ(viaLine.seq, viaLink.seq);
        EXPECT_EQ(viaLine.prev, viaLink.prev);
    }
    ChainState chain{QString::fromLatin1(kGenesis), 3};
    EXPECT_THROW(appendChainLine(chain, Json{{"ratio", std::numeric_limits<double>::infinity()}}), base::FormatError);
    EXPECT_EQ(chain.seq, 3);
    EXPECT_EQ(chain.prev, kGenesis);
}

TEST(MonitorEventRecord, TimesDefaultToTheLoopClockInMicroseconds)
{
    testsupport::ManualLoop loop;
    loop.setWallTime(wallTime("2026-05-04T09:03:07.000431Z") + std::chrono::nanoseconds(999));
    const session::MonitorEventRecord record = session::newMonitorEvent("x", session::Severity::Context);
    EXPECT_EQ(session::eventToMap(record).dump(), R"({"kind":"x","severity":"context","t":"2026-05-04T09:03:07.000431Z"})");
    EXPECT_TRUE(record.data.is_object());
    EXPECT_FALSE(record.wantsCapture);
    const session::MonitorEventRecord whole = session::newMonitorEvent("y", session::Severity::Info, Json::object(), wallTime(kStartedAt), true);
    EXPECT_EQ(session::eventToMap(whole)["t"], kStartedAt);
    EXPECT_FALSE(session::eventToMap(whole).contains("wantsCapture"));
    Json inMap;
    inMap["record"] = whole;
    EXPECT_EQ(inMap["record"]["kind"], "y");
}
