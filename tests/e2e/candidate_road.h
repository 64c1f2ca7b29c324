#pragma once

#include "base/json.h"
#include "e2e/examiner.h"
#include "e2e/private_desktop.h"
#include "e2e/tested_program.h"
#include "e2e/ui_driver.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace e2e {

// One candidate's desktop with the program, the loopback relay and the
// examiner's keys: what every end-to-end test of a session starts from.
class CandidateRoad : public ::testing::Test {
protected:
    static const QString kName;
    static const QString kStudentId;
    static const QString kToken;
    static const QString kConsent;

    void SetUp() override;
    // On a failure: a picture of the screen, the widgets and the logs.
    void TearDown() override;

    QString link(const QString& sessionId, std::optional<int> minutes, std::optional<QString> relayUrl = std::nullopt);

    // Opens the link, fills in the join form as the candidate does and
    // presses Begin; done once the running-session screen shows.
    void begin(const QString& examLink);

    // A test client (tools/x11-test-client) under another program name, as
    // the process list and the catalogue see it.
    OwnedProcess& startClient(const QString& programName, const QStringList& arguments);

    static QString readText(const QString& path);

    // The counters of the running screen: events logged, screenshots.
    std::optional<std::pair<int, int>> counters();

    // Waits until the run's log holds a record of `kind`.
    bool waitForRecord(const char* kind, std::chrono::seconds limit);

    // The one sealed package, opened and checked by the examiner (a package
    // that recovery made from an interrupted run is `interrupted`).
    base::Json openPackage(const QString& sessionId, bool interrupted = false);

    // The run registry names the one run's end and the package's fingerprint.
    void expectRunEnded(const QString& sessionId, const base::Json& report, bool interrupted = false);

    PrivateDesktop desktop;
    ProgramUnderTest program{desktop};
    TestRelay relay{desktop.path(QStringLiteral("relay"))};
    Examiner examiner{desktop.path(QStringLiteral("examiner"))};
    UiDriver ui{desktop};
    OwnedProcess* main = nullptr;
    QString runFolder;
};

}  // namespace e2e
