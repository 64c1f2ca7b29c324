#include "controller/relay_adapters.h"

#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "evidence/session_log_writer.h"
#include "support/test_relay.h"
#include "monitor/detection_catalogue.h"
#include "sealed_reader.h"

#include <QDirIterator>

#include <numeric>


using namespace controllertest;

namespace {

class RelayWiringTest : public ControllerTest {
protected:
    session::SessionDescriptor relayDescriptor(const testsupport::TestRelay& relay)
    {
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.examinerPublicKey = QString::fromLatin1(QByteArray::fromHex(kExaminerPublic).toBase64());
        descriptor.relayUrl = relay.url();
        descriptor.relayWriteToken = QStringLiteral("write-token-1");
        return descriptor;
    }
    // The application's own relay and sealing.
    controller::SessionServices realServices()
    {
        controller::SessionServices s = services();
        s.relay = controller::evidenceRelayFactory(protection);
        s.evidence.packages.seal = {};
        return s;
    }
    std::unique_ptr<controller::SessionController> makeReal(const session::SessionDescriptor& descriptor)
    {
        return std::make_unique<controller::SessionController>(
            descriptor, session::CandidateIdentity(QStringLiteral("Ada Lovelace"), QStringLiteral("s-17")),
            monitor::loadCatalogue(), realServices());
    }
    QStringList leftovers() const
    {
        return QDir(workDir).entryList({QStringLiteral("relay-*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

TEST_F(RelayWiringTest, SessionSealsItsPackageAndTalksToTheRelay)
{
    testsupport::TestRelay relay(loop);
    ASSERT_TRUE(relay.isRunning());
    auto controller = makeReal(relayDescriptor(relay));
    ASSERT_EQ(begin(*controller), QString());
    ASSERT_NE(controller->relayQueue(), nullptr);
    const QString runFolder = controller->run()->folder();
    const QString runName = controller->run()->name();

    // A flagged event with its screenshot, and a path outside the evidence files.
    QDir(runFolder).mkpath(QStringLiteral("files/shots"));
    QFile shot(QDir(runFolder).filePath(QStringLiteral("files/shots/0001-at.jpg")));
    ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
    shot.write(QByteArray(5000, 'j'));
    shot.close();
    base::Json item = base::Json::object();
    item["event"] = base::Json{{"kind", "window_focus"}, {"severity", "flag"}, {"seq", 3}};
    item["files"] = base::Json::array({"meta.json", "files/shots/0001-at.jpg", "files/../meta.json"});
    controller->relayQueue()->add(QStringLiteral("item"), item);
    controller->sendFingerprint();
    ASSERT_TRUE(loop.runUntil([&] { return controller->pendingLiveItems() == 0; }));

    base::Future<std::optional<QString>> ending = controller->finishSession();
    ASSERT_TRUE(loop.runUntilComplete(ending));
    ASSERT_FALSE(ending.hasError()) << base::errorMessage(ending.error()).toStdString();
    const std::optional<QString> package = ending.result();
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->startsWith(outputFolders[0]));
    EXPECT_FALSE(QFileInfo::exists(runFolder));
    EXPECT_EQ(leftovers(), QStringList());

    // The package opens for the examiner and holds the whole run.
    const auto entries = openSealed(readFile(*package), QDir(root.path()).filePath(QStringLiteral("package.zip")));
    ASSERT_TRUE(entries.count("events.jsonl"));
    EXPECT_TRUE(entries.count("meta.json"));
    EXPECT_EQ(entries.at("files/shots/0001-at.jpg").size(), 5000);
    EXPECT_TRUE(entries.at("events.jsonl").contains("\"session_end\""));

    // What the relay received: the live item, the fingerprint, and the end.
    const std::vector<testsupport::RelayRecord> records = relay.records();
    const QString prefix = QStringLiteral("/v1/sessions/%1/").arg(controller->descriptor().sessionId);
    std::vector<const testsupport::RelayRecord*> items;
    std::vector<base::Json> progress;
    for (const testsupport::RelayRecord& record : records) {
        EXPECT_EQ(record.header("authorization"), QStringLiteral("Bearer write-token-1")) << record.target.toStdString();
        if (record.target == prefix + QStringLiteral("items"))
            items.push_back(&record);
        else if (record.target == prefix + QStringLiteral("fingerprints"))
            progress.push_back(base::parseJson(record.body));
        else
            ADD_FAILURE() << "unexpected request " << record.target.toStdString();
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->header("x-run"), runName);
    const auto live = openSealed(items[0]->body, QDir(root.path()).filePath(QStringLiteral("item.zip")));
    ASSERT_TRUE(live.count("item.json"));
    const base::Json itemJson = base::parseJson(live.at("item.json"));
    EXPECT_EQ(itemJson["format"], "varnoquin-live-item");
    EXPECT_EQ(itemJson["run"], runName.toStdString());
    EXPECT_EQ(itemJson["candidate"]["studentId"], "s-17");
    EXPECT_EQ(itemJson["event"]["seq"], 3);
    EXPECT_EQ(itemJson["files"], base::Json::array({"files/shots/0001-at.jpg"}));
    EXPECT_FALSE(itemJson.contains("omitted"));
    EXPECT_EQ(live.at("files/shots/0001-at.jpg").size(), 5000);
    EXPECT_FALSE(live.count("meta.json"));

    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front()["run"], runName.toStdString());
    EXPECT_FALSE(progress.front().contains("end"));
    EXPECT_EQ(progress.back()["end"], true);
    EXPECT_EQ(progress.back()["seal"], controller->packageFingerprint().toStdString());
}

TEST_F(RelayWiringTest, LiveItemsWaitForARelayThatIsDownAndArriveOnceEachInOrder)
{
    testsupport::TestRelay relay(loop);
    ASSERT_TRUE(relay.isRunning());
    relay.stop();
    auto controller = makeReal(relayDescriptor(relay));
    ASSERT_EQ(begin(*controller), QString());
    auto* queue = dynamic_cast<controller::EvidenceLiveItemQueue*>(controller->relayQueue().get());
    ASSERT_NE(queue, nullptr);
    const QString runFolder = controller->run()->folder();
    QDir(runFolder).mkpath(QStringLiteral("files/shots"));
    QFile shot(QDir(runFolder).filePath(QStringLiteral("files/shots/burst-at.jpg")));
    ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
    shot.write(QByteArray(2000, 'j'));
    shot.close();

    // A burst of 300 flagged events while nothing answers at the relay's address.
    constexpr int kBurst = 300;
    for (int seq = 0; seq < kBurst; ++seq) {
        base::Json item = base::Json::object();
        item["event"] = base::Json{{"kind", "messaging_app"}, {"severity", "flag"}, {"seq", 1000 + seq}};
        item["files"] = base::Json::array({"files/shots/burst-at.jpg"});
        controller->relayQueue()->add(QStringLiteral("item"), item);
    }
    ASSERT_TRUE(loop.runUntil([&] { return queue->queue().isWaitingToRetry(); }));
    // Real requests run in real time; only the waits between attempts are
    // skipped, while no request is in flight whose time limit could fire.
    const auto retryOnce = [&] {
        ASSERT_TRUE(loop.runUntil([&] { return queue->queue().isWaitingToRetry() || controller->pendingLiveItems() == 0; },
                                  std::chrono::seconds(60)));
        if (queue->queue().isWaitingToRetry())
            loop.advance(evidence::RelayPendingQueue::kLongestRetryDelay);
    };
    for (int attempt = 0; attempt < 3; ++attempt)
        retryOnce();
    EXPECT_GE(controller->pendingLiveItems(), kBurst);
    EXPECT_LE(queue->queue().memoryCount(), evidence::RelayPendingQueue::kMemoryCapacity);
    EXPECT_TRUE(QFileInfo::exists(runFolder + QStringLiteral(".relay-pending")));

    ASSERT_TRUE(relay.start());
    while (controller->pendingLiveItems() > 0 && !HasFatalFailure())
        retryOnce();

    std::vector<std::int64_t> seqs;
    const QString items = QStringLiteral("/v1/sessions/%1/items").arg(controller->descriptor().sessionId);
    for (const testsupport::RelayRecord& record : relay.records()) {
        if (record.target != items)
            continue;
        const auto live = openSealed(record.body, QDir(root.path()).filePath(QStringLiteral("item.zip")));
        ASSERT_TRUE(live.count("item.json"));
        EXPECT_EQ(live.at("files/shots/burst-at.jpg").size(), 2000);
        seqs.push_back(base::parseJson(live.at("item.json"))["event"]["seq"].get<std::int64_t>());
    }
    std::vector<std::int64_t> expected(kBurst);
    std::iota(expected.begin(), expected.end(), 1000);
    EXPECT_EQ(seqs, expected);
    EXPECT_FALSE(QFileInfo::exists(runFolder + QStringLiteral(".relay-pending")));
    EXPECT_EQ(leftovers(), QStringList());

    // The log tells of the outage once.
    base::Future<std::optional<QString>> ending = controller->finishSession();
    ASSERT_TRUE(loop.runUntilComplete(ending));
    ASSERT_TRUE(ending.result());
    const auto entries = openSealed(readFile(*ending.result()), QDir(root.path()).filePath(QStringLiteral("package.zip")));
    EXPECT_EQ(entries.at("events.jsonl").count("\"kind\":\"relay_error\""), 1);
}

}  // namespace
