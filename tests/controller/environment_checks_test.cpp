#include "controller/environment_checks.h"

#include "controller/live_feed.h"
#include "evidence/relay_client.h"
#include "controller_fixture.h"

#include <cstdlib>
#include <ctime>

using namespace controllertest;
using base::Json;

namespace {

// Sets TZ for one scope.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_previous = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_previous)
            setenv("TZ", m_previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_previous;
};

TEST(EnvironmentChecks, ClockSettingsFromOneInstant)
{
    ScopedTimeZone zone("IST-5:30");
    FakeMachineSettings machine;
    machine.zone = QStringLiteral("Asia/Kolkata");
    const base::WallTime now = *base::parseUtcTimeText(QStringLiteral("2026-12-26T06:45:12.345Z"));
    Json clock = controller::clockSettings(machine, now);
    EXPECT_EQ(clock.dump(), R"({"timeZone":"Asia/Kolkata","offsetMinutes":330,"local":"2026-12-26T12:15:12.345",)"
                            R"("utc":"2026-12-26T06:45:12.345Z"})");

    machine.timeSync = platform::TimeSyncService{false, std::nullopt};
    machine.autoZone = false;
    clock = controller::clockSettings(machine, now);
    EXPECT_EQ(clock["autoTime"], false);
    EXPECT_TRUE(clock["timeServer"].is_null());
    EXPECT_EQ(clock["autoTimeZone"], false);
    machine.timeSync = platform::TimeSyncService{true, QStringLiteral("ntp.example.org")};
    clock = controller::clockSettings(machine, now);
    EXPECT_EQ(clock["autoTime"], true);
    EXPECT_EQ(clock["timeServer"], "ntp.example.org");
}

TEST(EnvironmentChecks, FirmwareInOrderWithBlanksForMissing)
{
    FakeMachineSettings machine;
    machine.firmware = {{platform::FirmwareValue::SystemProductName, QStringLiteral("Laptop 9")}};
    EXPECT_EQ(controller::readFirmwareStrings(machine), (QStringList{QString(), QStringLiteral("Laptop 9"), QString()}));
}

TEST(EnvironmentChecks, LowTierAndRelayHost)
{
    EXPECT_FALSE(controller::isLowTier(core::MachineTier{8, 16384, true}));
    EXPECT_TRUE(controller::isLowTier(core::MachineTier{8, 16384, false}));
    EXPECT_EQ(controller::relayHost(QStringLiteral("https://relay.example.org:8443/x")), QStringLiteral("relay.example.org"));
    EXPECT_EQ(controller::relayHost(std::nullopt), QString());
    EXPECT_EQ(controller::relayHost(QStringLiteral("http://[bad")), QString());
}

TEST(LiveFeed, KeyPressWindows)
{
    std::deque<std::int64_t> ticks{100'000, 939'999, 940'000, 1'000'000};
    EXPECT_EQ(controller::keyPressesInLastMinute(ticks, 1'000'000), 2);
    EXPECT_EQ(controller::keyPressesInLastMinute(ticks, 1'000'001), 1);
    controller::dropOldKeyPresses(ticks, 700'000);
    EXPECT_EQ(ticks.size(), 4u);
    controller::dropOldKeyPresses(ticks, 700'001);
    EXPECT_EQ(ticks.front(), 939'999);
}

TEST(LiveFeed, RelayAddressRule)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://relay.example.org/", true}, {" https://relay.example.org ", true},
        {"http://127.0.0.1:8080/", true},     {"http://localhost/", true},
        {"http://relay.example.org/", false}, {"ftp://relay.example.org/", false},
        {"https://", false},                  {"not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(evidence::isAllowedRelayAddress(QString::fromLatin1(c.url)), c.allowed);
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.relayUrl = QString::fromLatin1(c.url);
        EXPECT_FALSE(controller::relayConfigured(descriptor));
        descriptor.relayWriteToken = QStringLiteral("token");
        EXPECT_EQ(controller::relayConfigured(descriptor), c.allowed);
    }
}

TEST(LiveFeed, PendingItemsAndFileOrder)
{
    EXPECT_EQ(controller::pendingLiveItems({3, 2, true}), 6);
    EXPECT_EQ(controller::pendingLiveItems({0, 0, false}), 0);
    const QStringList files{QStringLiteral("files/a.json"), QStringLiteral("files/c.wav"), QStringLiteral("files/d.bin"),
                            QStringLiteral("files/b.txt"), QStringLiteral("files/x-at.jpg")};
    EXPECT_EQ(controller::sortLiveFiles(files),
              (QStringList{QStringLiteral("files/x-at.jpg"), QStringLiteral("files/b.txt"), QStringLiteral("files/c.wav"),
                           QStringLiteral("files/a.json"), QStringLiteral("files/d.bin")}));
    EXPECT_EQ(controller::signatureToMap(Json{{"status", "valid"}, {"publisher", "Maker"}}).dump(),
              R"({"signature":"valid","publisher":"Maker"})");
    EXPECT_EQ(controller::signatureToMap(Json{{"status", "unsigned"}, {"publisher", ""}}).dump(), R"({"signature":"unsigned"})");
}

}  // namespace
