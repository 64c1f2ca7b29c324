#pragma once

#include "session/session_time_status.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace session {

// The 32 characters of continuation codes; a character's value is its index.
inline constexpr char kShortCodeAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The 11 bytes that an 18-character code carries.
struct DecodedShortCode {
    std::uint8_t lead = 0;
    std::array<std::uint8_t, 10> body{};

    bool operator==(const DecodedShortCode&) const = default;
};

// Reads a code as a candidate types it: any case, white space and "-" anywhere,
// O for 0, I and L for 1. Gives nullopt unless exactly 18 alphabet characters
// remain whose two left-over bits are zero. Only ASCII letters are folded, so a
// character such as "ß" or a full-width digit makes the code unreadable.
std::optional<DecodedShortCode> decodeShortCode(const QString& typed);

// Why a session may not start now, or nullopt when it may: "retake" when it was
// finished before, "approval" when it ran more often than allowed (both only
// without a grant), "time_up" once `now` has reached the deadline.
std::optional<QString> continuationReason(const SessionTimeStatus& status, Instant now);

}  // namespace session
