#include "session/session_descriptor.h"

#include "base/base64.h"
#include "base/errors.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "core/atomic_file.h"
#include "session/identifiers.h"


#include <algorithm>
#include <limits>
#include <string_view>

namespace session {
namespace {

using base::Json;

constexpr std::string_view kKnownKeys[] = {
    "format", "version", "sessionId", "title", "mode", "createdAt", "examinerName", "examinerPublicKey",
    "examinerFingerprint", "durationMinutes", "speechDetection", "keyboardSoundDetection", "allowedPrograms",
    "allowedTitleKeywords", "maxScreenshotsPerMinute", "reportLanguage", "subjectKeywords", "relayUrl",
    "relayWriteToken", "opensAt", "closesAt", "examUrl", "accessCode", "accommodation", "examinerTimeZone",
    "resumeAllowed", "minCandidateVersion",
};

bool isKnownKey(std::string_view key)
{
    return std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) != std::end(kKnownKeys);
}

// Appends a member whose key the object does not hold yet. The object's own
// insertion searches every member first, which makes copying an object of n
// members O(n^2); the keys copied here are unique already.
void appendMember(Json::object_t& object, const std::string& key, const Json& value)
{
    object.emplace_back(key, value);
}

[[noreturn]] void notASessionFile()
{
    throw base::FormatError(QString::fromUtf8(kNotASessionFile));
}

QString textOf(const Json& value)
{
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// Reads the known keys of one session object; every type fault is the same format error.
class Reader {
public:
    explicit Reader(const Json& object)
        : m_object(object)
    {
    }

    // The member, or nullptr when it is absent or null.
    const Json* find(const char* key) const
    {
        const auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    const Json& required(const char* key) const
    {
        const Json* value = find(key);
        if (value == nullptr)
            notASessionFile();
        return *value;
    }

    QString requiredText(const char* key) const
    {
        const Json& value = required(key);
        if (!value.is_string())
            notASessionFile();
        return textOf(value);
    }

    std::optional<QString> text(const char* key) const
    {
        const Json* value = find(key);
        if (value == nullptr)
            return std::nullopt;
        if (!value->is_string())
            notASessionFile();
        return textOf(*value);
    }

    // A JSON integer within the signed 64-bit range; 60.0 and 6e1 are reals.
    std::optional<std::int64_t> integer(const char* key) const
    {
        const Json* value = find(key);
        if (value == nullptr)
            return std::nullopt;
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                notASessionFile();
            return static_cast<std::int64_t>(number);
        }
        if (!value->is_number_integer())
            notASessionFile();
        return value->get<std::int64_t>();
    }

    std::optional<bool> boolean(const char* key) const
    {
        const Json* value = find(key);
        if (value == nullptr)
            return std::nullopt;
        if (!value->is_boolean())
            notASessionFile();
        return value->get<bool>();
    }

    QStringList texts(const char* key) const
    {
        const Json* value = find(key);
        if (value == nullptr)
            return {};
        if (!value->is_array())
            notASessionFile();
        QStringList list;
        list.reserve(static_cast<qsizetype>(value->size()));
        for (const Json& item : *value) {
            if (!item.is_string())
                notASessionFile();
            list.append(textOf(item));
        }
        return list;
    }

    std::optional<Json> object(const char* key) const
    {
        const Json* value = find(key);
        if (value == nullptr)
            return std::nullopt;
        if (!value->is_object())
            notASessionFile();
        return *value;
    }

private:
    const Json& m_object;
};

SessionDescriptor parseDocument(const Json& document)
{
    if (!document.is_object())
        notASessionFile();
    SessionDescriptor descriptor = parseSessionDescriptor(document);
    const QByteArray key = base::decodeBase64(descriptor.examinerPublicKey, base::Base64Alphabet::Standard);
    if (key.size() != 32 || std::all_of(key.begin(), key.end(), [](char byte) { return byte == 0; }))
        notASessionFile();
    return descriptor;
}

}  // namespace

SessionDescriptor parseSessionDescriptor(const Json& object)
{
    if (!object.is_object())
        notASessionFile();
    const Reader read(object);
    const Json* format = read.find("format");
    if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != kSessionFileFormat)
        notASessionFile();
    const Json* sessionId = read.find("sessionId");
    if (sessionId == nullptr || !sessionId->is_string() || !isValidSessionId(textOf(*sessionId)))
        notASessionFile();

    SessionDescriptor d;
    read.integer("version");  // any integer; written back as kSessionFileVersion
    d.sessionId = textOf(*sessionId);
    d.title = read.requiredText("title");
    d.mode = read.text("mode").value_or(d.mode);
    d.createdAt = read.requiredText("createdAt");
    d.examinerName = read.text("examinerName").value_or(d.examinerName);
    d.examinerPublicKey = read.requiredText("examinerPublicKey");
    d.examinerFingerprint = read.text("examinerFingerprint").value_or(d.examinerFingerprint);
    d.durationMinutes = read.integer("durationMinutes");
    d.speechDetection = read.boolean("speechDetection").value_or(d.speechDetection);
    d.keyboardSoundDetection = read.boolean("keyboardSoundDetection").value_or(d.keyboardSoundDetection);
    d.allowedPrograms = read.texts("allowedPrograms");
    d.allowedTitleKeywords = read.texts("allowedTitleKeywords");
    d.maxScreenshotsPerMinute = read.integer("maxScreenshotsPerMinute").value_or(d.maxScreenshotsPerMinute);
    d.reportLanguage = read.text("reportLanguage").value_or(d.reportLanguage);
    d.subjectKeywords = read.texts("subjectKeywords");
    d.relayUrl = read.text("relayUrl");
    d.relayWriteToken = read.text("relayWriteToken");
    d.opensAt = read.text("opensAt");
    d.closesAt = read.text("closesAt");
    d.examUrl = read.text("examUrl");
    d.accessCode = read.text("accessCode");
    d.accommodation = read.object("accommodation");
    d.examinerTimeZone = read.object("examinerTimeZone");
    d.resumeAllowed = read.integer("resumeAllowed");
    d.minCandidateVersion = read.text("minCandidateVersion");
    Json::object_t& extra = d.extra.get_ref<Json::object_t&>();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!isKnownKey(it.key()))
            appendMember(extra, it.key(), it.value());
    }
    return d;
}

SessionDescriptor parseSessionUtf8(QByteArrayView bytes)
{
    if (const auto bad = base::findInvalidUtf8(bytes))
        throw base::FormatError(QStringLiteral("Invalid UTF-8 at byte %1").arg(*bad));
    // Editors may put a byte-order mark before the text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    return parseDocument(base::parseJson(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size()))));
}

SessionDescriptor parseSessionText(const QString& text)
{
    // A lone surrogate has no UTF-8 form; converting would silently replace it.
    if (!QStringView(text).isValidUtf16())
        notASessionFile();
    QStringView body(text);
    if (body.startsWith(QChar(0xFEFF)))
        body = body.sliced(1);
    const QByteArray utf8 = body.toUtf8();
    return parseDocument(base::parseJson(utf8));
}

base::Task<SessionDescriptor> readSessionFile(QString path)
{
    base::Future<std::optional<QByteArray>> reading = core::readRegularFileAtMostAsync(path, kMaxSessionFileBytes + 1);
    const std::optional<QByteArray> bytes = co_await reading;
    // A FIFO, a device or a folder is no session file, and neither is a file past the limit.
    if (!bytes || bytes->size() > kMaxSessionFileBytes)
        notASessionFile();
    co_return parseSessionUtf8(*bytes);
}

Json writeSessionFile(const SessionDescriptor& d)
{
    using base::toJson;
    Json file = Json::object();
    file["format"] = kSessionFileFormat;
    file["version"] = kSessionFileVersion;
    file["sessionId"] = toJson(d.sessionId);
    file["title"] = toJson(d.title);
    file["mode"] = toJson(d.mode);
    file["createdAt"] = toJson(d.createdAt);
    file["examinerName"] = toJson(d.examinerName);
    file["examinerPublicKey"] = toJson(d.examinerPublicKey);
    file["examinerFingerprint"] = toJson(d.examinerFingerprint);
    if (d.durationMinutes)
        file["durationMinutes"] = *d.durationMinutes;
    file["speechDetection"] = d.speechDetection;
    file["keyboardSoundDetection"] = d.keyboardSoundDetection;
    file["allowedPrograms"] = toJson(d.allowedPrograms);
    file["allowedTitleKeywords"] = toJson(d.allowedTitleKeywords);
    file["maxScreenshotsPerMinute"] = d.maxScreenshotsPerMinute;
    file["reportLanguage"] = toJson(d.reportLanguage);
    file["subjectKeywords"] = toJson(d.subjectKeywords);
    const auto putText = [&file](const char* key, const std::optional<QString>& value) {
        if (value)
            file[key] = toJson(*value);
    };
    putText("relayUrl", d.relayUrl);
    putText("relayWriteToken", d.relayWriteToken);
    putText("opensAt", d.opensAt);
    putText("closesAt", d.closesAt);
    putText("examUrl", d.examUrl);
    putText("accessCode", d.accessCode);
    if (d.accommodation)
        file["accommodation"] = *d.accommodation;
    if (d.examinerTimeZone)
        file["examinerTimeZone"] = *d.examinerTimeZone;
    if (d.resumeAllowed)
        file["resumeAllowed"] = *d.resumeAllowed;
    putText("minCandidateVersion", d.minCandidateVersion);
    if (d.extra.is_object()) {
        Json::object_t& members = file.get_ref<Json::object_t&>();
        for (auto it = d.extra.begin(); it != d.extra.end(); ++it) {
            // A known key is never replaced by an extra one of the same name.
            if (!isKnownKey(it.key()))
                appendMember(members, it.key(), it.value());
        }
    }
    return file;
}

QString sessionConfigHash(const SessionDescriptor& descriptor)
{
    return base::sha256Hex(base::canonicalJson(writeSessionFile(descriptor)));
}

}  // namespace session
