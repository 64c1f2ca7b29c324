#pragma once

#include "support/owned_process.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

namespace hosttest {

// A temporary home for the program under test: a private runtime folder (where its
// instance locks live) and copies of the program with the stand-in application beside it.
class ProgramSandbox {
public:
    ProgramSandbox();

    // Copies the program to <root>/<folder>/varnoquin, with the stand-in application as
    // data/libvarnoquin-app.so unless `withApplication` is false. Returns the program's path.
    QString install(const QString& folder = QString(), bool withApplication = true);

    QString root() const { return m_root.path(); }
    QString runtimeDir() const { return m_runtimeDir; }
    QString logPath(const QString& name) const { return m_root.filePath(name + QStringLiteral(".log")); }

    // The environment of a start: the sandbox's runtime folder, the stand-in's log file,
    // and either `display` or Qt's off-screen platform.
    QProcessEnvironment environment(const QString& logName, const QString& display = QString()) const;

private:
    QTemporaryDir m_root;
    QString m_runtimeDir;
};

// A started program, stopped (and waited for) when it goes out of scope.
class RunningProgram {
public:
    RunningProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    ~RunningProgram();

    QProcess& process() { return *m_process; }
    bool isRunning() const { return m_process->state() != QProcess::NotRunning; }
    // Waits for the end; returns its exit code, or -1 when it did not end in time or crashed.
    int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    QString standardError();

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_standardError;
};

QStringList readLines(const QString& path);

using testsupport::waitFor;

// Polls `path` until one of its lines satisfies `matches`, or `limit` passes.
bool waitForLine(const QString& path, const std::function<bool(const QString&)>& matches,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
bool waitForLine(const QString& path, const QString& line,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace hosttest
