#pragma once

#include "channel/value.h"

#include <QByteArray>

namespace channel {

// The channels' binary value encoding. Each value is a one-byte type tag and its body:
//   0 null, 1 false, 2 true,
//   3 integer (8 bytes, two's complement, little-endian),
//   4 double (8 bytes, IEEE 754, little-endian),
//   5 text (length, then that many bytes of UTF-8), 6 bytes (length, then the bytes),
//   7 list (count, then the items), 8 map (count, then per entry a key as length + UTF-8
//   and the value).
// Lengths and counts are unsigned LEB128 numbers of at most ten bytes.
QByteArray encodeValue(const Value& value);

// Decodes exactly one value spanning all of `bytes`. Throws base::FormatError on an unknown
// tag, a truncated body, trailing bytes, text that is not UTF-8, or nesting deeper than
// kMaxNestingDepth.
Value decodeValue(const QByteArray& bytes);

inline constexpr int kMaxNestingDepth = 256;

}  // namespace channel
