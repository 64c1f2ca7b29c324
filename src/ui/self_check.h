#pragma once

#include "base/json.h"
#include "base/task.h"

#include <QString>

#include <functional>
#include <memory>

namespace core {
class GuardCalls;
}

namespace ui {

// Opens the text whose signature answers a self-check's challenge.
inline constexpr char kSelfCheckSigningPrefix[] = "varnoquin-self-check-v1|";

// What the checks look at. selfCheckEnvironment() describes the running program.
struct SelfCheckEnvironment {
    // The program whose files are fingerprinted; its folder holds data/.
    QString executable;
    // Answers the build signer's share (attestShare); none: no attestation.
    std::shared_ptr<core::GuardCalls> guard;
    // Whether the speech models lie beside the program; without one the
    // speech check is not available and counts as missing models.
    std::function<bool()> speechModelsPresent;
    int modelPort = 18761;
    int logicalProcessors = 1;
};

SelfCheckEnvironment selfCheckEnvironment();

// Threads of the self-check's model start: 1 below 4 logical processors,
// 2 for 4 to 7, 4 for 8 or more.
int selfCheckModelThreads(int logicalProcessors);

// The text the attestation signs: the prefix, then the canonical JSON of
// {nonce, program}.
QString selfCheckSigningText(const QString& nonce, const base::Json& program);

// The self-check report {format, version, edition, release, nonce, program,
// files, attest[, model], problems, ok}. With `withModel` the local model is
// started once, timed and stopped again. Fails only when the check itself
// breaks.
base::Task<base::Json> runSelfCheck(QString nonce, bool withModel, SelfCheckEnvironment environment);
base::Task<base::Json> runSelfCheck(QString nonce, bool withModel);

// Hands runSelfCheck to start-up's self-check mode.
void installSelfCheck();

}  // namespace ui
