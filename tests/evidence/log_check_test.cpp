#include "evidence/log_check.h"

#include "base/sha256.h"
#include "evidence/build_signer.h"
#include "evidence/hash_chain.h"
#include "evidence_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace evidence_test;

namespace {

constexpr char kMeta[] = "5b0a5d5a6b0d8f3c3c0e5a1f0c1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c";

struct Log {
    std::vector<base::Json> records;
    QByteArray checkpoints;
};

class LogCheck : public testing::Test {
public:  // the cases below spoil the fixture through lambdas
    LogCheck()
    {
        context.runFolder = dir.path();
        context.sessionId = QString::fromLatin1(kSessionId);
        context.runName = QString::fromLatin1(kRunName);
        context.genesis = evidence::genesisHash(context.sessionId, QString::fromLatin1(kStartedAt));
        context.metaHash = QString::fromLatin1(kMeta);
        context.publicKey = signer.publicKey();
        context.keyId = signer.keyId();
        QDir(dir.path()).mkpath(QStringLiteral("files/shots"));
        QFile shot(dir.filePath(QStringLiteral("files/shots/a-at.jpg")));
        shot.open(QIODevice::WriteOnly);
        shot.write("jpeg");
    }

    // start (checkpoint), heartbeat (checkpoint), a flag with a screenshot,
    // heartbeat (checkpoint), and a last heartbeat whose checkpoint the crash took.
    Log writtenLog(const evidence::BuildSigner& by) const
    {
        Log log;
        evidence::ChainState chain{context.genesis, 0};
        const auto add = [&](const char* kind, bool checkpointed, base::Json extra = base::Json::object()) {
            base::Json record{{"kind", kind}, {"severity", "info"}, {"t", "2026-05-04T09:03:07.250Z"}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                record[it.key()] = it.value();
            if (chain.seq == 0)
                record["meta"] = kMeta;
            log.records.push_back(evidence::appendChainLink(chain, record));
            if (!checkpointed)
                return;
            const std::int64_t seq = chain.seq - 1;
            const QString sig = evidence::signText(by, evidence::checkpointText(context.sessionId, context.runName,
                                                                                seq, chain.prev));
            log.checkpoints += base::compactJsonBytes(base::Json{
                {"seq", seq}, {"hash", base::toJson(chain.prev)}, {"keyId", base::toJson(by.keyId())},
                {"sig", base::toJson(sig)}}) + '\n';
        };
        add("session_start", true);
        add("heartbeat", true);
        add("messaging_app", false,
            base::Json{{"files", base::Json::array({base::Json{{"path", "files/shots/a-at.jpg"},
                                                               {"sha256", base::sha256Hex(QByteArray("jpeg")).toStdString()},
                                                               {"bytes", 4}}})}});
        add("heartbeat", true);
        add("heartbeat", false);
        return log;
    }

    QTemporaryDir dir;
    evidence::BuildSigner signer = signerFromSeed(kRfcTest1Seed);
    evidence::LogCheckContext context;
};

TEST_F(LogCheck, AWholeLogHasNoProblem)
{
    Log log = writtenLog(signer);
    EXPECT_EQ(evidence::checkSessionLog(context, log.records, log.checkpoints), base::Json::array());
    // A checkpoint torn by the crash claims nothing.
    log.checkpoints += "{\"seq\":4,\"hash\":\"ab";
    EXPECT_EQ(evidence::checkSessionLog(context, log.records, log.checkpoints), base::Json::array());
    // Without the build's key, a log without checkpoints is only unsigned.
    context.publicKey.clear();
    EXPECT_EQ(evidence::checkSessionLog(context, log.records, QByteArray()), base::Json::array());
}

TEST_F(LogCheck, NamesEachFault)
{
    const struct {
        const char* name;
        std::function<void(Log&, LogCheck&)> spoil;
        base::Json problem;
    } cases[] = {
        {"content edited", [](Log& log, LogCheck&) { log.records[2]["kind"] = "nothing"; },
         {{"problem", "hash_mismatch"}, {"seq", 2}}},
        {"record removed", [](Log& log, LogCheck&) { log.records.erase(log.records.begin() + 2); },
         {{"problem", "seq_out_of_place"}, {"seq", 2}}},
        {"meta.json changed", [](Log&, LogCheck& self) { self.context.metaHash = QStringLiteral("00"); },
         {{"problem", "meta_mismatch"}, {"seq", 0}}},
        {"screenshot gone", [](Log&, LogCheck& self) { QFile::remove(self.dir.filePath("files/shots/a-at.jpg")); },
         {{"problem", "file_missing"}, {"seq", 2}, {"path", "files/shots/a-at.jpg"}}},
        {"signed by another key", [](Log& log, LogCheck& self) {
             log = self.writtenLog(signerFromSeed(kRfcTest2Seed, "fedcba9876543210"));
         }, {{"problem", "checkpoint_bad_signature"}, {"seq", 0}}},
        {"checkpoints removed", [](Log& log, LogCheck&) { log.checkpoints.clear(); },
         {{"problem", "checkpoint_missing"}, {"seq", 0}}},
        {"garbage among the checkpoints", [](Log& log, LogCheck&) { log.checkpoints.prepend("not json\n"); },
         {{"problem", "checkpoint_unreadable"}, {"line", 1}}},
        {"checkpoint for another record", [](Log& log, LogCheck&) {
             log.checkpoints.replace("\"seq\":1,", "\"seq\":2,");
         }, {{"problem", "checkpoint_mismatch"}, {"seq", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCheck& self = *this;
        const evidence::LogCheckContext kept = context;
        Log log = writtenLog(signer);
        c.spoil(log, self);
        const base::Json problems = evidence::checkSessionLog(context, log.records, log.checkpoints);
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end()) << problems.dump();
        context = kept;
        QFile shot(dir.filePath(QStringLiteral("files/shots/a-at.jpg")));
        shot.open(QIODevice::WriteOnly);
        shot.write("jpeg");
    }
}

TEST_F(LogCheck, ListsAHundredProblemsAndCountsTheRest)
{
    Log log = writtenLog(signer);
    for (int i = 0; i < 150; ++i)
        log.records.push_back(base::Json{{"kind", "x"}});
    const base::Json problems = evidence::checkSessionLog(context, log.records, log.checkpoints);
    ASSERT_EQ(problems.size(), evidence::kMaxListedLogProblems + 1);
    EXPECT_EQ(problems.back()["problem"], "more");
    EXPECT_GT(problems.back()["count"].get<std::int64_t>(), 100);
}

}  // namespace
