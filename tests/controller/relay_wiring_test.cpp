#include "controller/relay_adapters.h"

#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "evidence/session_log_writer.h"
#include "evidence/test_relay.h"
#include "monitor/detection_catalogue.h"
#include "sealed_reader.h"

#include <QDirIterator>


using namespace controllertest;

namespace {

class RelayWiringTest : public ControllerTest {
protected:
    session::SessionDescriptor relayDescriptor(const evidence_test::TestRelay& relay)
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
        s.packages.seal = {};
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
    evidence_test::TestRelay relay(loop);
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
    const std::vector<evidence_test::RelayRecord> records = relay.records();
    const QString prefix = QStringLiteral("/v1/sessions/%1/").arg(controller->descriptor().sessionId);
    std::vector<const evidence_test::RelayRecord*> items;
    std::vector<base::Json> progress;
    for (const evidence_test::RelayRecord& record : records) {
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

}  // namespace
