#pragma once

#include <QByteArray>
#include <QStringView>

namespace base {

// Which of the two Base64 alphabets a text may use: "+" and "/" (standard),
// "-" and "_" (URL-safe), or either, even mixed within one text.
enum class Base64Alphabet { Standard, UrlSafe, Either };

// Strict Base64 reader. "=" padding may be left out, but when present it must
// complete the last group exactly; the unused low bits of the last character
// must be zero. Anything else, white space included, throws FormatError
// "Invalid Base64 at character N" with the 0-based index of the first bad character.
QByteArray decodeBase64(QStringView text, Base64Alphabet alphabet);

}  // namespace base
