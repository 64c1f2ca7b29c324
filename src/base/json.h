#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace base {

// The application's one JSON value type. Objects keep their members in insertion
// order (file layouts and the catalogue's category order rely on it), and
// integers and reals stay apart.
using Json = nlohmann::ordered_json;

// Strict reader: one JSON text, strict UTF-8, nothing after it, nesting at most
// kMaxJsonDepth. Throws FormatError naming the fault.
inline constexpr int kMaxJsonDepth = 512;
Json parseJson(std::string_view text);
Json parseJson(const QByteArray& text);

// Writers. Strings are written as UTF-8 with the standard escapes ("\"", "\\",
// "\b", "\f", "\n", "\r", "\t", other controls as "\u00xx"); invalid UTF-8 becomes
// U+FFFD. Reals take their shortest round-trip digits in the ECMAScript layout,
// with ".0" on integral values ("1.0", "10000000000000000.0", "1e+21", "1e-7").
// A non-finite real throws FormatError.
std::string compactJson(const Json& value);
// Two-space indentation, ": " between key and value, "{}" and "[]" when empty.
std::string indentedJson(const Json& value);
// Keys sorted by UTF-16 code units, no white space: the form digests and signatures cover.
std::string canonicalJson(const Json& value);

// The same writers appending to `out`, for a value that is a member at `depth`
// of a larger text (nesting counts from there), and the text of one string.
void appendCompactJson(std::string& out, const Json& value, int depth = 0);
void appendCanonicalJson(std::string& out, const Json& value, int depth = 0);
void appendJsonString(std::string& out, std::string_view text);
// Whether member key `a` comes before `b` in the canonical form.
bool canonicalKeyLess(std::string_view a, std::string_view b);

QByteArray compactJsonBytes(const Json& value);
QByteArray indentedJsonBytes(const Json& value);
QByteArray canonicalJsonBytes(const Json& value);

// The text of one real as the writers put it.
std::string jsonRealText(double value);

// Conversions between QString and JSON strings.
Json toJson(const QString& text);
Json toJson(const QStringList& texts);
// The text of a JSON string; any other value gives `fallback`.
QString jsonText(const Json& value, const QString& fallback = {});

}  // namespace base
