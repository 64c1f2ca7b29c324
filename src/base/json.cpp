#include "base/json.h"

#include "base/errors.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace base {
namespace {

// Decodes one UTF-8 sequence at `at`. Returns the code point, or -1 for an invalid
// sequence; `length` is the number of bytes consumed (the maximal subpart of an
// invalid sequence, at least 1), so each fault yields one U+FFFD.
int decodeUtf8(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 1;
    if (lead < 0x80)
        return lead;
    int need = 0;
    int codePoint = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 0; i < need; ++i) {
        const std::size_t position = at + 1 + static_cast<std::size_t>(i);
        if (position >= text.size())
            return -1;
        const unsigned char next = byte(position);
        if (next < low || next > high)
            return -1;
        low = 0x80;
        high = 0xBF;
        codePoint = (codePoint << 6) | (next & 0x3F);
        ++length;
    }
    return codePoint;
}

// Printable ASCII other than the quote and the backslash: written as it is.
constexpr std::array<bool, 256> kPlainCharacter = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

void writeString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // Plain characters go over in runs.
        std::size_t plain = at;
        while (plain < text.size() && kPlainCharacter[static_cast<unsigned char>(text[plain])])
            ++plain;
        if (plain > at) {
            out.append(text.data() + at, plain - at);
            at = plain;
            if (at == text.size())
                break;
        }
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead >= 0x80) {
            std::size_t length = 0;
            const int codePoint = decodeUtf8(text, at, length);
            if (codePoint < 0)
                out += "\xEF\xBF\xBD";
            else
                out.append(text.substr(at, length));
            at += length;
            continue;
        }
        switch (lead) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (lead < 0x20) {
                out += "\\u00";
                out += kHex[lead >> 4];
                out += kHex[lead & 0xF];
            } else {
                out += static_cast<char>(lead);
            }
        }
        ++at;
    }
    out += '"';
}

// UTF-16 code units of a key, with invalid UTF-8 read as U+FFFD as the writer does.
std::u16string utf16Of(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        int codePoint = decodeUtf8(text, at, length);
        if (codePoint < 0)
            codePoint = 0xFFFD;
        if (codePoint >= 0x10000) {
            const int v = codePoint - 0x10000;
            units += static_cast<char16_t>(0xD800 + (v >> 10));
            units += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            units += static_cast<char16_t>(codePoint);
        }
        at += length;
    }
    return units;
}

enum class Layout { Compact, Indented, Canonical };

void writeValue(std::string& out, const Json& value, Layout layout, int depth);

void newline(std::string& out, int depth)
{
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeObject(std::string& out, const Json& value, Layout layout, int depth)
{
    if (value.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    auto writeMember = [&](const std::string& key, const Json& member, bool first) {
        if (!first)
            out += ',';
        if (layout == Layout::Indented)
            newline(out, depth + 1);
        writeString(out, key);
        out += layout == Layout::Indented ? ": " : ":";
        writeValue(out, member, layout, depth + 1);
    };
    // Keys of ASCII alone sort the same by bytes as by UTF-16 code units.
    const auto isAscii = [](const std::string& key) {
        return std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    bool asciiKeys = layout == Layout::Canonical;
    for (auto it = value.begin(); asciiKeys && it != value.end(); ++it)
        asciiKeys = isAscii(it.key());
    if (asciiKeys) {
        std::vector<Json::const_iterator> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            members.push_back(it);
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
        bool first = true;
        for (const auto& it : members) {
            writeMember(it.key(), it.value(), first);
            first = false;
        }
    } else if (layout == Layout::Canonical) {
        std::vector<std::pair<std::u16string, Json::const_iterator>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            members.emplace_back(utf16Of(it.key()), it);
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        bool first = true;
        for (const auto& [units, it] : members) {
            writeMember(it.key(), it.value(), first);
            first = false;
        }
    } else {
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            writeMember(it.key(), it.value(), first);
            first = false;
        }
    }
    if (layout == Layout::Indented)
        newline(out, depth);
    out += '}';
}

void writeArray(std::string& out, const Json& value, Layout layout, int depth)
{
    if (value.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const Json& item : value) {
        if (!first)
            out += ',';
        first = false;
        if (layout == Layout::Indented)
            newline(out, depth + 1);
        writeValue(out, item, layout, depth + 1);
    }
    if (layout == Layout::Indented)
        newline(out, depth);
    out += ']';
}

template <typename Integer>
void appendNumber(std::string& out, Integer value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void writeValue(std::string& out, const Json& value, Layout layout, int depth)
{
    if (depth > kMaxJsonDepth)
        throw FormatError(QStringLiteral("JSON nesting deeper than %1 levels").arg(kMaxJsonDepth));
    switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: appendNumber(out, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: appendNumber(out, value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += jsonRealText(value.get<double>()); break;
    case Json::value_t::string: writeString(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::object: writeObject(out, value, layout, depth); break;
    case Json::value_t::array: writeArray(out, value, layout, depth); break;
    case Json::value_t::binary: throw FormatError(QStringLiteral("JSON cannot hold binary values"));
    case Json::value_t::discarded: throw FormatError(QStringLiteral("JSON value is discarded"));
    }
}

std::string write(const Json& value, Layout layout)
{
    std::string out;
    out.reserve(256);
    writeValue(out, value, layout, 0);
    return out;
}

QByteArray bytesOf(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::string jsonRealText(double value)
{
    if (!std::isfinite(value))
        throw FormatError(QStringLiteral("JSON cannot hold the non-finite number %1").arg(value));
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits and decimal exponent, from the scientific form.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)error;
    const char* e = std::find(buffer, end, 'e');
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
    const char* mantissa = buffer;
    const bool negative = *mantissa == '-';
    if (negative)
        ++mantissa;
    char digits[32];
    int k = 0;
    for (const char* c = mantissa; c < e; ++c) {
        if (*c != '.')
            digits[k++] = *c;
    }
    const int n = exponent + 1;  // the decimal point sits after n digits

    std::string out;
    out.reserve(32);
    if (negative)
        out += '-';
    if (k <= n && n <= 21) {
        out.append(digits, static_cast<std::size_t>(k));
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out.append(digits, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits + n, static_cast<std::size_t>(k - n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits, static_cast<std::size_t>(k));
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(k - 1));
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        char exponentText[8];
        const auto written = std::to_chars(exponentText, exponentText + sizeof exponentText, std::abs(n - 1));
        out.append(exponentText, written.ptr);
    }
    return out;
}

namespace {

// The reader's error, without the library's "[json.exception.parse_error.101] " tag.
FormatError readerError(const std::exception& error)
{
    std::string what = error.what();
    if (const std::size_t close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
        what.erase(0, close + 2);
    return FormatError(QStringLiteral("JSON: ") + QString::fromUtf8(what.c_str()));
}

// Builds the value from the parser's events. Members are appended directly:
// the ordered object type finds keys by a linear search, which would make a
// text with many members quadratic, so larger objects keep an index of their
// keys. A repeated key keeps its first position and takes the last value.
class JsonBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json take() { return std::move(m_root); }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& name)
    {
        m_frames.back().key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        throw readerError(error);
    }

private:
    static constexpr std::size_t kIndexFrom = 16;

    struct Frame {
        Json value;
        std::string key;
        std::unordered_map<std::string, std::size_t> index;
    };

    bool open(Json container)
    {
        if (static_cast<int>(m_frames.size()) >= kMaxJsonDepth)
            throw FormatError(QStringLiteral("JSON nesting deeper than %1 levels").arg(kMaxJsonDepth));
        m_frames.push_back(Frame{std::move(container), {}, {}});
        return true;
    }

    bool close()
    {
        Json done = std::move(m_frames.back().value);
        m_frames.pop_back();
        return put(std::move(done));
    }

    bool put(Json value)
    {
        if (m_frames.empty()) {
            m_root = std::move(value);
            return true;
        }
        Frame& frame = m_frames.back();
        if (frame.value.is_array()) {
            frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
            return true;
        }
        auto& members = frame.value.get_ref<Json::object_t&>();
        using Members = Json::object_t::Container;
        Members& list = members;
        if (!frame.index.empty()) {
            if (const auto found = frame.index.find(frame.key); found != frame.index.end()) {
                list[found->second].second = std::move(value);
                return true;
            }
        } else {
            for (auto& member : list) {
                if (member.first == frame.key) {
                    member.second = std::move(value);
                    return true;
                }
            }
        }
        list.emplace_back(frame.key, std::move(value));
        if (!frame.index.empty()) {
            frame.index.emplace(frame.key, list.size() - 1);
        } else if (list.size() >= kIndexFrom) {
            for (std::size_t i = 0; i < list.size(); ++i)
                frame.index.emplace(list[i].first, i);
        }
        return true;
    }

    std::vector<Frame> m_frames;
    Json m_root;
};

}  // namespace

Json parseJson(std::string_view text)
{
    JsonBuilder builder;
    try {
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
    } catch (const Json::exception& e) {
        throw readerError(e);
    }
    return builder.take();
}

Json parseJson(const QByteArray& text)
{
    return parseJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

std::string compactJson(const Json& value) { return write(value, Layout::Compact); }

void appendCompactJson(std::string& out, const Json& value, int depth) { writeValue(out, value, Layout::Compact, depth); }

void appendCanonicalJson(std::string& out, const Json& value, int depth)
{
    writeValue(out, value, Layout::Canonical, depth);
}

void appendJsonString(std::string& out, std::string_view text) { writeString(out, text); }

bool canonicalKeyLess(std::string_view a, std::string_view b)
{
    const auto ascii = [](std::string_view key) {
        return std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) && ascii(b))
        return a < b;
    return utf16Of(a) < utf16Of(b);
}
std::string indentedJson(const Json& value) { return write(value, Layout::Indented); }
std::string canonicalJson(const Json& value) { return write(value, Layout::Canonical); }
QByteArray compactJsonBytes(const Json& value) { return bytesOf(compactJson(value)); }
QByteArray indentedJsonBytes(const Json& value) { return bytesOf(indentedJson(value)); }
QByteArray canonicalJsonBytes(const Json& value) { return bytesOf(canonicalJson(value)); }

Json toJson(const QString& text)
{
    return Json(text.toStdString());
}

Json toJson(const QStringList& texts)
{
    Json list = Json::array();
    for (const QString& text : texts)
        list.push_back(text.toStdString());
    return list;
}

QString jsonText(const Json& value, const QString& fallback)
{
    if (!value.is_string())
        return fallback;
    return QString::fromStdString(value.get_ref<const std::string&>());
}

}  // namespace base
