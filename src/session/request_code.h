#pragma once

#include <QString>

#include <cstdint>

namespace session {

// One continuation request, as it travels in a request code (one-letter keys in
// brackets).
struct RequestCode {
    std::int64_t version = 2;  // [v] 2: short-checksum form; 1: key-agreement form with `k`
    QString sessionId;         // [s]
    QString studentId;         // [i]
    QString name;              // [n] empty when absent
    QString requestId;         // [r] 16 lower-case hexadecimal digits
    QString requestPublicKey;  // [k] Base64 X25519 public key, form 1 only; empty when absent
    std::int64_t count = 0;    // [c] runs of this session the candidate already started
    QString reason = QStringLiteral("approval");  // [w] "retake", "approval" or "time_up"
    QString createdAt;         // [t] UTC time text; empty when absent

    bool operator==(const RequestCode&) const = default;
};

}  // namespace session
