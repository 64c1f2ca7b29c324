#include "controller/relay_upload.h"

#include "base/errors.h"
#include "controller/relay_adapters.h"
#include "controller_fixture.h"
#include "core/file_digest.h"
#include "sealed_reader.h"
#include "support/test_relay.h"
#include "support/virtual_time.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace controllertest;

namespace {

TEST(RelayUpload, ChunkCounts)
{
    const struct {
        std::int64_t bytes;
        std::int64_t chunks;
    } cases[] = {{0, 0}, {1, 1}, {4'194'304, 1}, {4'194'305, 2}, {536'870'912, 128}, {536'870'913, 129}};
    for (const auto& c : cases)
        EXPECT_EQ(controller::packageChunkCount(c.bytes), c.chunks) << c.bytes;
}

TEST(RelayUpload, EvidencePaths)
{
    const QString run = QStringLiteral("/data/run");
    EXPECT_EQ(controller::resolveEvidencePath(run, QStringLiteral("files/shots/a-at.jpg")),
              QStringLiteral("/data/run/files/shots/a-at.jpg"));
    EXPECT_EQ(controller::resolveEvidencePath(run, QStringLiteral("files\\audio\\b.wav")),
              QStringLiteral("/data/run/files/audio/b.wav"));
    for (const char* refused : {"meta.json", "events.jsonl", "files/../meta.json", "files/", "/etc/passwd",
                                "files//a", "../run2/files/a", "filesx/a", "files/aux.txt"})
        EXPECT_EQ(controller::resolveEvidencePath(run, QString::fromUtf8(refused)), std::nullopt) << refused;
}

class RelayUploadTest : public ControllerTest {
protected:
    session::SessionDescriptor relayDescriptor(const testsupport::TestRelay& relay)
    {
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.examinerPublicKey = QString::fromLatin1(QByteArray::fromHex(kExaminerPublic).toBase64());
        descriptor.relayUrl = relay.url();
        descriptor.relayWriteToken = QStringLiteral("write-token-1");
        return descriptor;
    }
    QString makeFile(const QString& name, std::int64_t size, char fill = 'p')
    {
        const QString path = QDir(root.path()).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        if (size > 0 && size <= 16 * 1024 * 1024)
            file.write(QByteArray(size, fill));
        else
            file.resize(size);
        return path;
    }
    // Runs an upload against the relay; its longest wait of its own is the
    // pause before a third try, shorter than any limit on an answer.
    template <typename T>
    bool drive(const base::Future<T>& future)
    {
        return testsupport::driveUntilComplete(loop, future, std::chrono::seconds(6));
    }
    QStringList leftovers() const
    {
        return QDir(workDir).entryList({QStringLiteral("relay-*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

TEST_F(RelayUploadTest, ChunksAreRetriedAndReported)
{
    // The first chunk fails twice, then every request succeeds.
    testsupport::TestRelay relay(loop, QJsonArray{QJsonObject{{"status", 500}}, QJsonObject{{"status", 503}}});
    ASSERT_TRUE(relay.isRunning());
    const QString package = makeFile(QStringLiteral("p.varnoquin"), 4'194'305);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const base::MonotonicTime started = loop.now();
    base::Future<void> uploading = controller::uploadPackageToRelay(
        relayDescriptor(relay), package, QStringLiteral("run-7"),
        [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(drive(uploading));
    ASSERT_FALSE(uploading.hasError()) << base::errorMessage(uploading.error()).toStdString();
    EXPECT_GE(loop.now() - started, std::chrono::seconds(9));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 2}}));

    const auto records = relay.records();
    ASSERT_EQ(records.size(), 4u);
    const QString prefix = QStringLiteral("/v1/sessions/%1/packages/run-7/").arg(testDescriptor().sessionId);
    const QStringList targets = {prefix + QStringLiteral("0"), prefix + QStringLiteral("0"),
                                 prefix + QStringLiteral("0"), prefix + QStringLiteral("1")};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].method, QStringLiteral("PUT"));
        EXPECT_EQ(records[i].target, targets[static_cast<qsizetype>(i)]);
        EXPECT_EQ(records[i].header("x-chunks"), QStringLiteral("2"));
        EXPECT_EQ(records[i].header("x-sha256"), core::fileSha256HexHere(package));
    }
    EXPECT_EQ(records[2].body.size(), 4'194'304);
    EXPECT_EQ(records[3].body, QByteArray(1, 'p'));
}

TEST_F(RelayUploadTest, ThirdFailureEndsTheUpload)
{
    testsupport::TestRelay relay(
        loop, QJsonArray{QJsonObject{{"status", 500}}, QJsonObject{{"status", 500}}, QJsonObject{{"status", 502}}});
    ASSERT_TRUE(relay.isRunning());
    int progressCalls = 0;
    base::Future<void> uploading =
        controller::uploadPackageToRelay(relayDescriptor(relay), makeFile(QStringLiteral("p.varnoquin"), 10),
                                         QStringLiteral("run-7"), [&](std::int64_t, std::int64_t) { ++progressCalls; });
    ASSERT_TRUE(drive(uploading));
    ASSERT_TRUE(uploading.hasError());
    try {
        std::rethrow_exception(uploading.error());
    } catch (const evidence::RelayStatusError& failure) {
        EXPECT_EQ(failure.status(), 502);
    } catch (...) {
        ADD_FAILURE() << base::errorMessage(uploading.error()).toStdString();
    }
    EXPECT_EQ(relay.records().size(), 3u);
    EXPECT_EQ(progressCalls, 0);
}

TEST_F(RelayUploadTest, LimitsAreRefusedBeforeAnyRequest)
{
    testsupport::TestRelay relay(loop);
    ASSERT_TRUE(relay.isRunning());
    const struct {
        std::int64_t size;
        const char* message;
    } cases[] = {{0, controller::kPackageIncompleteMessage}, {536'870'913, controller::kPackageOverRelayLimitMessage}};
    for (const auto& c : cases) {
        base::Future<void> uploading = controller::uploadPackageToRelay(
            relayDescriptor(relay), makeFile(QStringLiteral("limit.varnoquin"), c.size), QStringLiteral("run-7"));
        ASSERT_TRUE(drive(uploading));
        ASSERT_TRUE(uploading.hasError()) << c.size;
        EXPECT_EQ(base::errorMessage(uploading.error()), QString::fromUtf8(c.message));
    }
    EXPECT_TRUE(relay.records().empty());
}

TEST_F(RelayUploadTest, LiveItemKeepsToTheBudgetAndLeavesNothingBehind)
{
    testsupport::TestRelay relay(loop, QJsonArray{QJsonObject{}, QJsonObject{{"status", 500}}});
    ASSERT_TRUE(relay.isRunning());
    const session::SessionDescriptor descriptor = relayDescriptor(relay);
    const QString runFolder = QDir(root.path()).filePath(QStringLiteral("run-7"));
    makeFile(QStringLiteral("run-7/files/audio/0001-speech.wav"), 600'000, 'a');
    makeFile(QStringLiteral("run-7/files/shots/0001-focus-at.jpg"), 3'000'000, 's');
    controller::RelayFactory factory = controller::evidenceRelayFactory(protection);
    std::shared_ptr<controller::LiveRelayClient> client = factory.makeClient(
        session::CandidateIdentity(QStringLiteral("Ada"), QStringLiteral("s-17")), descriptor, QStringLiteral("run-7"),
        workDir);
    const QStringList files = {QStringLiteral("files/audio/0001-speech.wav"),
                               QStringLiteral("files/shots/0001-focus-at.jpg"), QStringLiteral("files/gone.txt")};
    base::Future<void> sending = client->sendLiveItem(base::Json{{"kind", "focus"}, {"seq", 4}}, runFolder, files);
    ASSERT_TRUE(drive(sending));
    ASSERT_FALSE(sending.hasError()) << base::errorMessage(sending.error()).toStdString();
    EXPECT_EQ(leftovers(), QStringList());

    // The second post fails: the failure reaches the caller, and nothing stays.
    base::Future<void> failing = client->sendLiveItem(base::Json{{"kind", "focus"}, {"seq", 5}}, runFolder, files);
    ASSERT_TRUE(drive(failing));
    EXPECT_TRUE(failing.hasError());
    EXPECT_EQ(leftovers(), QStringList());
    client->closeRelayClient();

    const auto records = relay.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].header("x-run"), QStringLiteral("run-7"));
    const auto entries = openSealed(records[0].body, QDir(root.path()).filePath(QStringLiteral("item.zip")));
    ASSERT_TRUE(entries.count("item.json"));
    EXPECT_EQ(entries.at("files/shots/0001-focus-at.jpg").size(), 3'000'000);
    EXPECT_FALSE(entries.count("files/audio/0001-speech.wav"));
    const base::Json item = base::parseJson(entries.at("item.json"));
    EXPECT_EQ(item["files"], base::Json::array({"files/shots/0001-focus-at.jpg"}));
    EXPECT_EQ(item["omitted"], base::Json::array({"files/audio/0001-speech.wav"}));
    EXPECT_EQ(item["candidate"], (base::Json{{"name", "Ada"}, {"studentId", "s-17"}}));
    EXPECT_EQ(item["event"]["seq"], 4);
}

}  // namespace
