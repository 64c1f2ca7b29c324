#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// What a run folder must show.
struct EvidenceExpectations {
    QString sessionId;
    QString genesis;                  // the first record's prev
    std::optional<QString> metaHash;  // the first record's meta and the manifest's metaSha256
    QByteArray publicKey;             // 32 bytes; empty: no checkpoints and no attestation
    QString keyId;
    bool closed = true;               // manifest.json (and attestation.json with a key) present
    bool interrupted = false;
    // What a recovery's manifest says of the log (logIntact, and logProblems
    // when false); none: a normal end, whose manifest says nothing of it.
    std::optional<bool> logIntact;
};

// Re-checks a run folder on its own terms, sharing no code with the writer
// beyond the JSON writers: every line of events.jsonl (layout, round trip,
// hash, seq, prev), every evidence file a record lists (present, same length
// and SHA-256), every checkpoint (record, key id, signature) and that the
// first record and every heartbeat but the last record have one, the
// manifest (layout, chain head, count, meta digest) and the attestation
// (manifest digest, signature). Answers the problems found; empty means the
// folder passed.
QStringList verifyRunFolder(const QString& runFolder, const EvidenceExpectations& expected);

// Pure Ed25519 verification of a 64-byte signature.
bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

}  // namespace testsupport
