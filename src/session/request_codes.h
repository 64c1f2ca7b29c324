#pragma once

#include "base/json.h"
#include "session/identifiers.h"
#include "session/request_code.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace session {

struct SessionDescriptor;

// Every request code text begins with this, in this case.
inline constexpr char kRequestCodePrefix[] = "VARNOQUIN-REQ:";

// A request made here, with the seed stored beside it (always empty: this
// edition makes short-checksum requests only, so no private key is kept).
struct NewRequest {
    RequestCode request;
    QString seed;
};

// A request of version 2: `r` from 8 secure random bytes as 16 lower-case
// hexadecimal digits, no `k`, `t` the current wall time as a UTC time text.
// Throws base::Error when the random source fails.
NewRequest newRequestCode(std::int64_t count, const QString& name, const QString& reason, const QString& sessionId,
                          const QString& studentId, const RandomSource& random = systemRandomBytes);

// {v, s, i, n, r, k, c, w, t} in this order; `k` only when not empty.
base::Json requestCodeToMap(const RequestCode& request);

// kRequestCodePrefix + unpadded Base64url of the compact JSON of requestCodeToMap.
QString encodeRequestCode(const RequestCode& request);

// Reads a request code as pasted: white space anywhere is ignored. Gives none
// for anything that is not a well-formed code of version 1 or 2; never throws.
std::optional<RequestCode> parseRequestCode(const QString& text);

// The extra minutes (0 to 255) that `code` grants for `request`, or none when
// it doesn't fit. Version 2 requests carry a CRC-16 over the request id, which
// catches typing mistakes only. Version 1 requests carry an HMAC under the
// X25519 secret of the request's private `seed` (Base64) and the examiner's
// 32-byte public key.
std::optional<int> verifyContinuationCode(const QString& code, const RequestCode& request,
                                          QByteArrayView examinerPublicKey, const std::optional<QString>& seed);

// The session's access code, unmasked, or none when it has none or the masked
// bytes are not Base64 or don't unmask to strict UTF-8. The code is shown to the
// candidate and never logged.
std::optional<QString> unmaskAccessCode(const SessionDescriptor& descriptor);

}  // namespace session
