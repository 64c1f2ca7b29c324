#include "evidence/relay_client.h"

#include "base/json.h"
#include "core/scoped_env.h"
#include "evidence/relay_client_proxy.h"
#include "evidence_fixtures.h"
#include "support/manual_loop.h"
#include "support/test_relay.h"

#include <QCryptographicHash>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using testsupport::TestRelay;

constexpr char kToken[] = "write-token-123";

TEST(RelayAddress, AllowsHttpsAndLoopbackHttpOnly)
{
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://relay.example.org", true},
        {"  https://relay.example.org/r/  ", true},
        {"HTTPS://Relay.Example.org:8443/x", true},
        {"http://LOCALHOST:8080/relay", true},
        {"http://127.0.0.1:9/", true},
        {"http://192.168.1.10/relay", false},
        {"http://127.0.0.2/", false},
        {"http://localhost.example.org/", false},
        {"ftp://relay.example.org/", false},
        {"https:///nohost", false},
        {"relay.example.org", false},
        {"", false},
        {"https://exa mple.org/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evidence::isAllowedRelayUrl(QString::fromLatin1(c.url)), c.allowed) << c.url;
}

TEST(RelayAddress, SessionPathsResolveBelowTheBase)
{
    testsupport::ManualLoop loop;
    evidence::RelayClient bare(QStringLiteral("https://relay.example.org"), QStringLiteral("final-exam-2026"));
    EXPECT_EQ(bare.base().toString(), QStringLiteral("https://relay.example.org/"));
    EXPECT_EQ(bare.relaySessionUrl(QStringLiteral("items")).toString(),
              QStringLiteral("https://relay.example.org/v1/sessions/final-exam-2026/items"));
    evidence::RelayClient withPath(QStringLiteral("https://relay.example.org/r"), QStringLiteral("final-exam-2026"));
    EXPECT_EQ(withPath.relaySessionUrl(QStringLiteral("fingerprints")).toString(),
              QStringLiteral("https://relay.example.org/r/v1/sessions/final-exam-2026/fingerprints"));
}

TEST(RelayProxy, SystemSettingChoosesByScheme)
{
    const QUrl https(QStringLiteral("https://relay.example.org/"));
    const QUrl http(QStringLiteral("http://relay.example.org/"));
    const auto setting = [](const char* server, const char* bypass = "") {
        return core::ProxySetting{true, QString::fromLatin1(server), QString::fromLatin1(bypass)};
    };
    EXPECT_EQ(evidence::systemProxyFor(setting("http=p1:3128;https=p2:8443"), https), QStringLiteral("p2:8443"));
    EXPECT_EQ(evidence::systemProxyFor(setting("http=p1:3128;https=p2:8443"), http), QStringLiteral("p1:3128"));
    EXPECT_EQ(evidence::systemProxyFor(setting("http=p1:3128"), https), QStringLiteral("p1:3128"));
    EXPECT_EQ(evidence::systemProxyFor(setting("p3"), https), QStringLiteral("p3:80"));
    EXPECT_EQ(evidence::systemProxyFor(setting(" ; HTTP://p4:81/path ; p5:1"), https), QStringLiteral("p4:81"));
    EXPECT_EQ(evidence::systemProxyFor(setting("ftp=p6:21"), https), std::nullopt);
    EXPECT_EQ(evidence::systemProxyFor(setting("  "), https), std::nullopt);
    EXPECT_EQ(evidence::systemProxyFor(core::ProxySetting{false, QStringLiteral("p3:1"), {}}, https), std::nullopt);
    EXPECT_EQ(evidence::systemProxyFor(setting("p3:1", "*.example.org"), https), std::nullopt);
}

TEST(RelayProxy, BypassList)
{
    const core::ProxySetting names{true, QStringLiteral("p:1"), QStringLiteral(" <local> ; *.CORP;;10.0.*")};
    const core::ProxySetting networks{true, QStringLiteral("p:1"), QStringLiteral("172.16.0.0/12;fd00::/8;bad/99")};
    struct Case {
        const core::ProxySetting& setting;
        const char* host;
        bool bypassed;
    } cases[] = {
        {names, "intranet", true},          {names, "a.corp", true},           {names, "a.corp.other", false},
        {names, "corp", true},              {names, "10.0.3.4", true},         {names, "10.1.0.1", false},
        {names, "relay.example.org", false}, {networks, "172.31.255.1", true}, {networks, "172.32.0.1", false},
        {networks, "fd00::5", true},        {networks, "[fd00::5]", true},     {networks, "fe80::1", false},
        {networks, "172.16.example", false}, {networks, "bad", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evidence::bypassesProxy(c.setting, QString::fromLatin1(c.host)), c.bypassed) << c.host;
}

TEST(RelayProxy, LoopbackThenEnvironmentThenSystem)
{
    const char* const names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                 "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> environment;
        const char* https;  // the choice for https://relay.example.org/
        const char* http;   // the choice for http://relay.example.org/
    } cases[] = {
        {"nothing set: the system setting", {}, "PROXY sysproxy:8080", "PROXY sysproxy:8080"},
        {"https proxy with credentials, which are dropped",
         {{"HTTPS_PROXY", "http://user:secret@envproxy:3128/"}}, "PROXY envproxy:3128", "PROXY sysproxy:8080"},
        {"lower case first", {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}}, "PROXY lower:1",
         "PROXY sysproxy:8080"},
        {"blank lower case gives way", {{"https_proxy", "  "}, {"HTTPS_PROXY", "upper:2"}}, "PROXY upper:2",
         "PROXY sysproxy:8080"},
        {"http proxy without a port", {{"http_proxy", "plainproxy"}}, "PROXY sysproxy:8080",
         "PROXY plainproxy:1080"},
        {"HTTP_PROXY counts too", {{"HTTP_PROXY", "http://UpperProxy:81"}}, "PROXY sysproxy:8080",
         "PROXY UpperProxy:81"},
        {"all_proxy serves both", {{"all_proxy", "http://every:3128"}}, "PROXY every:3128", "PROXY every:3128"},
        {"ALL_PROXY after the named ones", {{"ALL_PROXY", "every:1"}, {"https_proxy", "named:2"}}, "PROXY named:2",
         "PROXY every:1"},
        {"a SOCKS proxy cannot carry the relay", {{"all_proxy", "socks5h://socks:1080"}}, "PROXY sysproxy:8080",
         "PROXY sysproxy:8080"},
        {"an IPv6 proxy", {{"https_proxy", "http://[fd00::3]"}}, "PROXY [fd00::3]:1080", "PROXY sysproxy:8080"},
        {"no_proxy names the domain", {{"all_proxy", "every:1"}, {"no_proxy", "other.org, .example.org"}},
         "PROXY sysproxy:8080", "PROXY sysproxy:8080"},
        {"NO_PROXY with a port and blanks", {{"all_proxy", "every:1"}, {"NO_PROXY", "other.org example.org:443"}},
         "PROXY sysproxy:8080", "PROXY sysproxy:8080"},
        {"no_proxy of another domain", {{"all_proxy", "every:1"}, {"no_proxy", "ample.org,*.other.org"}},
         "PROXY every:1", "PROXY every:1"},
        {"no_proxy star", {{"all_proxy", "every:1"}, {"no_proxy", "*"}}, "PROXY sysproxy:8080",
         "PROXY sysproxy:8080"},
    };
    const core::ProxySetting system{true, QStringLiteral("sysproxy:8080"), {}};
    const QUrl https(QStringLiteral("https://relay.example.org/"));
    const QUrl http(QStringLiteral("http://relay.example.org/"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScopedEnv>> cleared;
        for (const char* name : names)
            cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto& [name, value] : c.environment)
            set.push_back(std::make_unique<ScopedEnv>(name, QByteArray(value)));
        EXPECT_EQ(evidence::findRelayProxy(https, system), QString::fromLatin1(c.https));
        EXPECT_EQ(evidence::findRelayProxy(http, system), QString::fromLatin1(c.http));
        for (const char* loopback : {"http://localhost:1/", "http://127.0.0.1/", "http://[::1]:9/"})
            EXPECT_EQ(evidence::findRelayProxy(QUrl(QString::fromLatin1(loopback)), system), QStringLiteral("DIRECT"));
        EXPECT_EQ(evidence::findRelayProxy(https, core::ProxySetting{}).startsWith(QStringLiteral("PROXY sysproxy")),
                  false);
    }
}

class RelayClientTest : public ::testing::Test {
protected:
    template <typename T>
    T await(const base::Future<T>& future)
    {
        EXPECT_TRUE(m_loop.runUntilComplete(future, std::chrono::seconds(60)));
        return future.result();
    }

    template <typename T>
    QString failureOf(const base::Future<T>& future)
    {
        EXPECT_TRUE(m_loop.runUntilComplete(future, std::chrono::seconds(60)));
        try {
            future.result();
        } catch (const base::Error& error) {
            return error.message();
        }
        return QStringLiteral("(no failure)");
    }

    testsupport::ManualLoop m_loop;
};

TEST_F(RelayClientTest, SendsProgressItemsAndChunks)
{
    TestRelay relay(m_loop);
    ASSERT_TRUE(relay.isRunning());
    m_loop.setWallTime(evidence_test::wallTime("2026-05-04T09:03:07.250Z"));

    session::SessionDescriptor descriptor;
    descriptor.sessionId = QStringLiteral("final-exam-2026");
    descriptor.relayUrl = relay.url(QStringLiteral("/r"));
    descriptor.relayWriteToken = QString::fromLatin1(kToken);
    ASSERT_TRUE(evidence::isRelayDeliveryAllowed(descriptor));
    const evidence::RelayRunContext context = evidence::makeRelayRunContext(
        descriptor, QStringLiteral("/data/candidate/work/") + QString::fromLatin1(evidence_test::kRunName) + u'/',
        session::CandidateIdentity(QStringLiteral("Ana"), QStringLiteral("S-001")),
        QStringLiteral("/data/candidate/work"));
    EXPECT_EQ(context.runName, QString::fromLatin1(evidence_test::kRunName));

    EXPECT_EQ(await(evidence::postRelayProgress(context, 41, QStringLiteral("ab12"))), "{\"ok\":true}");
    await(evidence::postRelayProgress(context, 42, QStringLiteral("cd34"), QStringLiteral("0A1B-2C3D-4E5F-6071"), true));
    const QByteArray item("VRNQEV01 sealed item bytes\0\x01\xff", 30);
    await(context.client->postRelayItem(QString::fromLatin1(kToken), context.runName, item));
    QByteArray chunk(4 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((i * 7919) >> 3);
    const QString sha = QString(64, u'e');
    await(context.client->uploadPackageChunk(QString::fromLatin1(kToken), chunk, 3, 2,
                                             QStringLiteral("run 1/ü"), sha));

    ASSERT_TRUE(relay.waitForRecords(4));
    const std::vector<testsupport::RelayRecord> records = relay.records();
    ASSERT_EQ(records.size(), 4u);
    const QString prefix = QStringLiteral("/r/v1/sessions/final-exam-2026/");
    for (const testsupport::RelayRecord& record : records)
        EXPECT_EQ(record.header("authorization"), QStringLiteral("Bearer write-token-123"));

    EXPECT_EQ(records[0].method, QStringLiteral("POST"));
    EXPECT_EQ(records[0].target, prefix + QStringLiteral("fingerprints"));
    EXPECT_EQ(records[0].header("content-type"), QStringLiteral("application/json; charset=utf-8"));
    EXPECT_EQ(records[0].body, QByteArray("{\"run\":\"") + evidence_test::kRunName
                                   + "\",\"seq\":41,\"head\":\"ab12\",\"t\":\"2026-05-04T09:03:07.250Z\"}");
    EXPECT_EQ(records[1].body, QByteArray("{\"run\":\"") + evidence_test::kRunName
                                   + "\",\"seq\":42,\"head\":\"cd34\",\"t\":\"2026-05-04T09:03:07.250Z\",\"end\":true,"
                                     "\"seal\":\"0A1B-2C3D-4E5F-6071\"}");

    EXPECT_EQ(records[2].target, prefix + QStringLiteral("items"));
    EXPECT_EQ(records[2].header("content-type"), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(records[2].header("x-run"), QString::fromLatin1(evidence_test::kRunName));
    EXPECT_EQ(records[2].body, item);

    EXPECT_EQ(records[3].method, QStringLiteral("PUT"));
    EXPECT_EQ(records[3].target, prefix + QStringLiteral("packages/run%201%2F%C3%BC/2"));
    EXPECT_EQ(records[3].header("x-chunks"), QStringLiteral("3"));
    EXPECT_EQ(records[3].header("x-sha256"), sha);
    EXPECT_EQ(records[3].body.size(), chunk.size());
    EXPECT_EQ(QCryptographicHash::hash(records[3].body, QCryptographicHash::Sha256),
              QCryptographicHash::hash(chunk, QCryptographicHash::Sha256));
}

TEST_F(RelayClientTest, StatusErrorsCostOnlyTheirRequest)
{
    TestRelay relay(m_loop, QJsonArray{QJsonObject{{"status", 404}}, QJsonObject{{"status", 503}},
                                       QJsonObject{{"status", 302}}});
    ASSERT_TRUE(relay.isRunning());
    evidence::RelayClient client(relay.url(), QStringLiteral("s1"));
    const auto post = [&] { return client.postRelayItem(QString::fromLatin1(kToken), QStringLiteral("run"), "x"); };
    base::Future<QByteArray> notFound = post();
    ASSERT_TRUE(m_loop.runUntilComplete(notFound));
    try {
        notFound.result();
        FAIL() << "a 404 answer was accepted";
    } catch (const evidence::RelayStatusError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("中转返回 404"));
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.address(), client.relaySessionUrl(QStringLiteral("items")));
    }
    EXPECT_EQ(failureOf(post()), QStringLiteral("中转返回 503"));
    // A redirect is not followed: the token stays with the relay.
    EXPECT_EQ(failureOf(post()), QStringLiteral("中转返回 302"));
    EXPECT_EQ(await(post()), "{\"ok\":true}");
}

TEST_F(RelayClientTest, SilentRelayTimesOutOnTheLoopClock)
{
    TestRelay relay(m_loop, QJsonArray{QJsonObject{{"stall", true}}, QJsonObject{{"stallBody", true}}});
    ASSERT_TRUE(relay.isRunning());
    evidence::RelayClient client(relay.url(), QStringLiteral("s1"));
    for (std::chrono::seconds limit : {evidence::kRelayRequestLimit, evidence::kRelayChunkLimit}) {
        base::Future<QByteArray> request =
            limit == evidence::kRelayChunkLimit
                ? client.uploadPackageChunk(QString::fromLatin1(kToken), "chunk", 1, 0, QStringLiteral("p"),
                                            QString(64, u'0'))
                : client.postRelayItem(QString::fromLatin1(kToken), QStringLiteral("run"), "x");
        const std::size_t seen = relay.records().size();
        ASSERT_TRUE(relay.waitForRecords(seen + 1));
        // Let the client see whatever the relay sent (the head, in the second round).
        m_loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
        ASSERT_FALSE(request.isReady());
        const base::MonotonicTime start = m_loop.now();
        ASSERT_TRUE(m_loop.advanceUntilComplete(request));
        EXPECT_EQ(m_loop.now() - start, std::chrono::duration_cast<std::chrono::nanoseconds>(limit));
        EXPECT_THROW(request.result(), base::TimeoutError);
    }
}

TEST_F(RelayClientTest, CloseAbortsRequestsAndRefusesNewOnes)
{
    TestRelay relay(m_loop, QJsonArray{QJsonObject{{"stall", true}}});
    ASSERT_TRUE(relay.isRunning());
    evidence::RelayClient client(relay.url(), QStringLiteral("s1"));
    base::Future<QByteArray> stalled = client.postRelayItem(QString::fromLatin1(kToken), QStringLiteral("run"), "x");
    ASSERT_TRUE(relay.waitForRecords(1));
    client.closeRelayClient();
    EXPECT_EQ(failureOf(stalled), QStringLiteral("中转连接已关闭"));
    base::Future<QByteArray> later = client.postRelayItem(QString::fromLatin1(kToken), QStringLiteral("run"), "x");
    ASSERT_TRUE(later.isReady());
    EXPECT_THROW(later.result(), base::StateError);
    client.closeRelayClient();
}

TEST_F(RelayClientTest, UnsafeRequestsAreNotSent)
{
    TestRelay relay(m_loop);
    ASSERT_TRUE(relay.isRunning());
    evidence::RelayClient plain(QStringLiteral("http://192.168.1.10/relay"), QStringLiteral("s1"));
    EXPECT_THROW(plain.postRelayItem(QString::fromLatin1(kToken), QStringLiteral("run"), "x").result(),
                 base::FormatError);
    evidence::RelayClient client(relay.url(), QStringLiteral("s1"));
    EXPECT_THROW(client.postRelayItem(QStringLiteral("tok\r\nX-Evil: 1"), QStringLiteral("run"), "x").result(),
                 base::FormatError);
    EXPECT_THROW(client.postRelayItem(QString::fromLatin1(kToken), QStringLiteral("run\nX: y"), "x").result(),
                 base::FormatError);
    m_loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(relay.records().empty());
}

TEST_F(RelayClientTest, RefusedConnectionFails)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    // What the failure says may reach a diagnostic line: no user info or query of the address.
    evidence::RelayClient client(QStringLiteral("http://relay-user:relay-pass@127.0.0.1:%1/?key=k-123").arg(port),
                                 QStringLiteral("s1"));
    base::Future<QByteArray> refused = client.postRelayItem(QString::fromLatin1(kToken), QStringLiteral("run"), "x");
    ASSERT_TRUE(m_loop.runUntilComplete(refused));
    EXPECT_EQ(evidence::classifyRelayFailure(refused.error()), evidence::RelayFailure::Transient);
    const QString failure = base::errorMessage(refused.error());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("中转连接失败："))) << failure.toStdString();
    for (const char* secret : {"relay-pass", "relay-user", "k-123", kToken})
        EXPECT_FALSE(failure.contains(QLatin1String(secret))) << failure.toStdString();
    EXPECT_EQ(evidence::addressForMessages(QUrl(QStringLiteral("https://u:p@relay.example.org:8443/r/?t=1#f"))),
              QStringLiteral("https://relay.example.org:8443/r/"));
}

TEST(RelayFailure, OnlyARefusalOfTheRelayIsFinal)
{
    const QUrl address(QStringLiteral("https://relay.example.org/"));
    const struct {
        const char* name;
        std::exception_ptr failure;
        evidence::RelayFailure kind;
    } cases[] = {
        {"400", std::make_exception_ptr(evidence::RelayStatusError(400, address)), evidence::RelayFailure::Refused},
        {"403", std::make_exception_ptr(evidence::RelayStatusError(403, address)), evidence::RelayFailure::Refused},
        {"302", std::make_exception_ptr(evidence::RelayStatusError(302, address)), evidence::RelayFailure::Transient},
        {"408", std::make_exception_ptr(evidence::RelayStatusError(408, address)), evidence::RelayFailure::Transient},
        {"429", std::make_exception_ptr(evidence::RelayStatusError(429, address)), evidence::RelayFailure::Transient},
        {"500", std::make_exception_ptr(evidence::RelayStatusError(500, address)), evidence::RelayFailure::Transient},
        {"503", std::make_exception_ptr(evidence::RelayStatusError(503, address)), evidence::RelayFailure::Transient},
        {"unreachable", std::make_exception_ptr(evidence::RelayUnreachableError(QStringLiteral("x"))),
         evidence::RelayFailure::Transient},
        {"timeout", std::make_exception_ptr(base::TimeoutError(QStringLiteral("x"))), evidence::RelayFailure::Transient},
        {"bad token", std::make_exception_ptr(base::FormatError(QStringLiteral("中转写入令牌无效"))),
         evidence::RelayFailure::Local},
        {"closed", std::make_exception_ptr(base::StateError(QStringLiteral("中转连接已关闭"))),
         evidence::RelayFailure::Local},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evidence::classifyRelayFailure(c.failure), c.kind);
    }
}

TEST_F(RelayClientTest, RequestsGoThroughTheChosenProxy)
{
    TestRelay proxy(m_loop);
    ASSERT_TRUE(proxy.isRunning());
    const QString choice = QStringLiteral("PROXY 127.0.0.1:%1").arg(proxy.port());
    evidence::RelayClient client(QStringLiteral("http://localhost:1/relay"), QStringLiteral("s1"),
                                 [choice](const QUrl&) { return choice; });
    await(client.postRelayItem(QString::fromLatin1(kToken), QStringLiteral("run"), "x"));
    ASSERT_TRUE(proxy.waitForRecords(1));
    EXPECT_EQ(proxy.records()[0].target, QStringLiteral("http://localhost:1/relay/v1/sessions/s1/items"));
}

}  // namespace
