#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>

namespace session {

// The candidate as typed on the join screen, trimmed.
struct CandidateIdentity {
    CandidateIdentity() = default;
    CandidateIdentity(const QString& name, const QString& studentId)
        : name(name.trimmed())
        , studentId(studentId.trimmed())
    {
    }

    QString name;
    QString studentId;

    bool operator==(const CandidateIdentity&) const = default;
};

// {"name", "studentId"} in that order, the form written into records.
base::Json candidateIdentityToMap(const CandidateIdentity& identity);

// A session id is 1 to 96 of [A-Za-z0-9_-] and no reserved device name (CON,
// PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 in any case). It goes into folder and file
// names and, unchanged, into relay paths; the limits keep it safe there: no
// separator, dot, space or "|".
bool isValidSessionId(QStringView text);

// A source of cryptographically secure random bytes: returns exactly `count`
// bytes or throws. Tests pass a scripted one.
using RandomSource = std::function<QByteArray(qsizetype count)>;

// The operating system's secure random source (OpenSSL's RAND_bytes). Throws
// base::Error when it fails; there is no weaker fallback.
QByteArray systemRandomBytes(qsizetype count);

// A new run identifier: 16 random bytes as 32 lower-case hexadecimal digits.
QString randomHexId(const RandomSource& source = systemRandomBytes);

// The previous hash of a session log's first record: lower-case hex SHA-256 of
// core::kChainGenesisWord + "|" + sessionId + "|" + startedAt, so a chain
// verifies only for the session and start time that it claims.
QString chainGenesisHash(const QString& sessionId, const QString& startedAt);

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
std::uint16_t crc16Ccitt(QByteArrayView bytes);

}  // namespace session
