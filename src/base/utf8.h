#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>

namespace base {

// The 0-based offset of the first byte that does not begin a well-formed
// UTF-8 sequence (overlong forms, encoded surrogates and values above U+10FFFF
// are not well formed), or nullopt when every byte does.
std::optional<std::size_t> findInvalidUtf8(QByteArrayView bytes);

// Decodes strict UTF-8; throws FormatError "Invalid UTF-8 at byte N" naming the
// offset of the first bad byte. A byte-order mark is kept as U+FEFF.
QString decodeUtf8Strict(QByteArrayView bytes);

}  // namespace base
