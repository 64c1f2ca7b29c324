#pragma once

#include "base/json.h"
#include "e2e/private_desktop.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace e2e {

// The built program (build/dist/varnoquin) on a private desktop, with a data
// folder of its own (VARNOQUIN_DATA_DIR). Every start, the watchdogs of its
// sessions and the starts those watchdogs make are told apart from other
// tests' by that folder; all of them are stopped when this goes, watchdogs
// first, so that none starts the program again.
class ProgramUnderTest {
public:
    // `program` is the built one unless a test assembled a program folder of its own.
    explicit ProgramUnderTest(PrivateDesktop& desktop, QString program = builtProgram());
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    static QString builtProgram();
    QString program() const { return m_program; }
    QProcessEnvironment environment() const;

    // Starts the program with `arguments` (an exam link, a session file); a
    // later start hands its argument to the running instance and ends.
    OwnedProcess& start(const QStringList& arguments, const QString& logName = QStringLiteral("varnoquin"));

    // Process ids of this data folder's program processes: the instances, or
    // the watchdogs ("--watchdog").
    std::vector<qint64> instances() const;
    std::vector<qint64> watchdogs() const;
    // Ends the watchdogs (a normal end for them), then every instance.
    void stopAll();

    QString dataRoot() const { return m_dataRoot; }
    QString workDir() const { return m_dataRoot + QStringLiteral("/candidate/work"); }
    QString outputDir() const { return m_dataRoot + QStringLiteral("/candidate/output"); }
    // The run folders in the work folder, oldest first.
    QStringList runFolders() const;
    // The sealed packages in the output folder.
    QStringList packages() const;
    // The records of a run folder's events.jsonl as they stand.
    std::vector<base::Json> events(const QString& runFolder) const;
    // runs.json of the candidate folder, or null.
    base::Json runRegistry() const;

private:
    std::vector<qint64> ownProcesses(bool watchdog) const;

    PrivateDesktop& m_desktop;
    QString m_program;
    QString m_dataRoot;
    std::vector<std::unique_ptr<OwnedProcess>> m_starts;
};

// The first record of `kind` in `events`, or null.
const base::Json* findRecord(const std::vector<base::Json>& events, const QString& kind);
std::vector<base::Json> recordsOf(const std::vector<base::Json>& events, const QString& kind);

}  // namespace e2e
