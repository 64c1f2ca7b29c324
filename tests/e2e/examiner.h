#pragma once

#include "base/json.h"
#include "e2e/private_desktop.h"
#include "support/test_relay.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace e2e {

// What an exam link carries beyond its session id and key.
struct LinkOptions {
    QString title = QStringLiteral("End-to-end exam");
    std::optional<int> minutes;
    std::optional<QString> relayUrl;
    std::optional<QString> relayToken;
    std::optional<QString> accessCode;
    bool speech = false;
    bool typing = false;
};

// The examiner's side, through tests/e2e/examiner.py: a key pair made for the
// test, exam links for it, and the checks of what the candidate's program
// delivered, written from the formats (not from the code that wrote them).
class Examiner {
public:
    // Makes the key pair in `folder`.
    explicit Examiner(QString folder);

    const QString& error() const { return m_error; }
    const QString& publicKey() const { return m_publicKey; }

    QString link(const QString& sessionId, const LinkOptions& options);
    // Opens the package with the examiner's key and checks the hash chain, the
    // checkpoint signatures (with the build's signing key), the manifest and
    // the attestation: {problems, events, manifest, meta, runName, entries}.
    // A package that recovery made from an interrupted run is `interrupted`.
    base::Json verifyPackage(const QString& package, const QString& sessionId, const QString& openInto,
                             bool interrupted = false);
    // What the test relay recorded: {problems, items, progress, packages}.
    base::Json relayReport(const QString& recordFolder, const QString& sessionId, const QString& token,
                           const std::optional<QString>& localPackage);

private:
    std::optional<QByteArray> runTool(const QStringList& arguments);

    QString m_folder;
    QString m_publicKey;
    QString m_error;
};

using testsupport::TestRelay;

}  // namespace e2e
