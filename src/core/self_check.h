#pragma once

#include "base/future.h"
#include "base/json.h"
#include "base/task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace core {

inline constexpr char kSelfCheckFormat[] = "varnoquin-self-check";
inline constexpr char kSelfCheckEdition[] = "candidate";

// The checks themselves: the report for a challenge text, with or without one
// start of the local model. They need the monitors and the build's signer,
// which live above this library, so start-up is handed them.
using SelfCheckRunner = std::function<base::Future<base::Json>(QString nonce, bool withModel)>;

// Sets the checks that self-check mode runs; an empty runner leaves the mode
// with only its failure report. UI thread only.
void setSelfCheckRunner(SelfCheckRunner runner);

// The command line of self-check mode, "--self-check" first.
struct SelfCheckArguments {
    // The second argument unless it begins with "--".
    std::optional<QString> reportPath;
    // "--with-model" anywhere.
    bool withModel = false;
    // The argument after the first "--nonce"; empty without one or when it is last.
    QString nonce;

    bool operator==(const SelfCheckArguments&) const = default;
};
SelfCheckArguments parseSelfCheckArguments(const QStringList& arguments);

// The report written instead when the check itself failed:
// {format, version, edition, ok: false, problems: ["exception"], error}.
base::Json selfCheckFailureReport(const QString& error);

// Runs the checks for the command line, writes the report (two-space indented)
// to the report path when there is one, and gives the exit code: 0 when the
// report is ok, 1 when it is not (the failure report included), 2 when the
// report file cannot be written. Never fails.
base::Task<int> runSelfCheckCommand(QStringList arguments);

// Self-check mode: runSelfCheckCommand, then ends the process with its exit
// code. Never returns.
base::Task<void> runSelfCheckMode(QStringList arguments);

}  // namespace core
