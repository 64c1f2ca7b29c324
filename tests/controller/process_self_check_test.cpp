#include "controller/process_self_check.h"

#include "controller_fixture.h"
#include "evidence/evidence_run.h"

#include <chrono>

using namespace controllertest;
using namespace std::chrono_literals;

namespace {

class ProcessSelfCheckTest : public ControllerTest {
protected:
    // A session whose self-check sees what `now` holds; it runs at the start
    // and with every heartbeat.
    std::unique_ptr<controller::SessionController> start()
    {
        controller::SessionServices s = services();
        s.monitors.heartbeatStep = {};
        s.monitors.processSelfCheck = [this](controller::SessionController& c) -> base::Future<void> {
            return controller::runProcessSelfCheck(c, [this] {
                ++inspections;
                return base::Future<controller::ProcessInterference>::ready(now);
            });
        };
        auto c = std::make_unique<controller::SessionController>(
            testDescriptor(), session::CandidateIdentity(QStringLiteral("Ada Lovelace"), QStringLiteral("s-17")),
            monitor::loadCatalogue(), std::move(s));
        EXPECT_EQ(begin(*c), QString());
        return c;
    }
    std::vector<base::Json> checks(controller::SessionController& c)
    {
        std::vector<base::Json> found;
        for (const base::Json& event : readEvents(c.run()->folder()))
            if (event["kind"] == controller::kProcessCheckKind)
                found.push_back(event);
        return found;
    }
    void nextHeartbeat()
    {
        const int before = inspections;
        loop.advance(60s);
        ASSERT_TRUE(loop.runUntil([&] { return inspections > before; }));
        loop.runUntilIdle();
    }

    controller::ProcessInterference now;
    int inspections = 0;
};

TEST_F(ProcessSelfCheckTest, EachInterferenceIsFlaggedWhenItAppears)
{
    now.tracerPid = 4242;
    now.tracerProgram = QStringLiteral("/usr/bin/gdb");
    auto c = start();
    std::vector<base::Json> found = checks(*c);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["severity"], "flag");
    EXPECT_EQ(found[0]["code"], "debugger_attached");
    EXPECT_EQ(found[0]["pid"], 4242);
    EXPECT_EQ(found[0]["program"], "gdb");

    // Still attached: not written again. Patched code joins it.
    now.modifiedFiles = {QStringLiteral("/opt/varnoquin/data/libvarnoquin-app.so")};
    nextHeartbeat();
    found = checks(*c);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1]["code"], "code_modified");
    EXPECT_EQ(found[1]["modules"], base::Json::array({"libvarnoquin-app.so"}));

    // Gone, then back: written once more.
    now = {};
    nextHeartbeat();
    EXPECT_EQ(checks(*c).size(), 2u);
    now.tracerPid = 4243;
    nextHeartbeat();
    found = checks(*c);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[2]["code"], "debugger_attached");
    EXPECT_EQ(found[2]["pid"], 4243);
    finish(*c);
}

TEST_F(ProcessSelfCheckTest, AnUntouchedProcessWritesNothing)
{
    auto c = start();
    nextHeartbeat();
    EXPECT_EQ(inspections, 2);
    EXPECT_TRUE(checks(*c).empty());
    finish(*c);
}

}  // namespace
