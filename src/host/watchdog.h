#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {
class StartedProcess;
}

namespace host {

// The marker file the application writes before a normal end, and the record the watchdog
// leaves beside it when the watched instance ended without it.
inline constexpr const char* kCleanExitMarker = "clean-exit";
inline constexpr const char* kWatchdogRecord = "watchdog.json";

// The main instance's hold on its watchdog: a copy of this program in watchdog mode that
// restarts the program when this process ends without the clean-exit marker. UI thread only.
class WatchdogHandle {
public:
    WatchdogHandle();
    // Lets go of the watchdog without ending it: it goes on watching this process.
    ~WatchdogHandle();
    WatchdogHandle(const WatchdogHandle&) = delete;
    WatchdogHandle& operator=(const WatchdogHandle&) = delete;

    // Starts the watchdog for `markerDir`; a watchdog that still runs is kept as it is,
    // with its own folder. False when it cannot be started.
    bool spawnWatchdog(const QString& markerDir);
    bool isWatchdogAlive();
    // Ends the watchdog (it exits with 0) and forgets it.
    void terminateWatchdog();
    // 0 when none is held.
    std::uint32_t pid() const;

private:
    std::unique_ptr<platform::StartedProcess> m_process;
};

// The watchdog's whole life: waits for `pid` to end, then, unless `markerDir` is gone or
// holds the clean-exit marker, writes the record and starts the program again. Returns the
// process exit code: 1 when `pid` does not exist, else 0.
int runWatchdogProcess(std::uint32_t pid, const QByteArray& markerDir);

// The record's one line, line feed included.
QByteArray watchdogRecordLine(const QDateTime& endedAt, std::uint32_t exitCode, std::uint32_t pid);

// The running executable as a file-system path; empty when the system does not say.
QByteArray ownExecutablePath();

}  // namespace host
