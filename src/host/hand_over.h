#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace host {

// A later start hands its open argument to the running instance as one message: the tag
// "VARN" (0x5641524E, big-endian) followed by the argument in UTF-8 (possibly empty).
inline constexpr std::uint32_t kHandOverTag = 0x5641524E;

QByteArray encodeHandOver(const QByteArray& utf8Argument);

// The argument of a hand-over message, or std::nullopt when the message is not one. Text
// that is not UTF-8 arrives as the empty text, as a command line would.
std::optional<QString> decodeHandOver(const QByteArray& message);

}  // namespace host
