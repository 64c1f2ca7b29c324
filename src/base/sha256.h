#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>
#include <string_view>

namespace base {

// Lower-case hexadecimal SHA-256 of bytes.
QString sha256Hex(std::span<const std::uint8_t> bytes);
QString sha256Hex(const QByteArray& bytes);
QString sha256Hex(std::string_view bytes);

// The raw 32-byte digest.
QByteArray sha256(const QByteArray& bytes);

}  // namespace base
