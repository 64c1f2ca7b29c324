#pragma once

#include "base/json.h"
#include "base/task.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace session {

inline constexpr char kSessionFileFormat[] = "varnoquin-session";
// Written into every session file; a reader accepts any integer.
inline constexpr std::int64_t kSessionFileVersion = 1;
inline constexpr qsizetype kMaxSessionFileBytes = 1'048'576;

// The format error of every text that is not a valid session file or descriptor.
inline constexpr char kNotASessionFile[] = "不是瓦诺的场次文件";

// An exam or interview as the examiner described it. One field per key of the
// session file except `format` and `version`, which are constants of the file.
// Texts are kept exactly as read; optional keys given as null count as absent.
struct SessionDescriptor {
    QString sessionId;
    QString title;
    QString mode = QStringLiteral("exam");
    QString createdAt;
    QString examinerName;
    QString examinerPublicKey;  // Base64 of the examiner's 32-byte X25519 key, as read
    QString examinerFingerprint;
    std::optional<std::int64_t> durationMinutes;  // none: no time limit
    bool speechDetection = true;
    bool keyboardSoundDetection = true;
    QStringList allowedPrograms;
    QStringList allowedTitleKeywords;
    std::int64_t maxScreenshotsPerMinute = 6;
    QString reportLanguage = QStringLiteral("en");
    QStringList subjectKeywords;
    std::optional<QString> relayUrl;
    std::optional<QString> relayWriteToken;
    std::optional<QString> opensAt;
    std::optional<QString> closesAt;
    std::optional<QString> examUrl;
    std::optional<QString> accessCode;  // masked
    std::optional<base::Json> accommodation;     // a JSON object
    std::optional<base::Json> examinerTimeZone;  // a JSON object
    std::optional<std::int64_t> resumeAllowed;   // kept as read, a negative value too
    std::optional<QString> minCandidateVersion;
    // Members of the file that are none of the above, in their order.
    base::Json extra = base::Json::object();

    bool operator==(const SessionDescriptor&) const = default;
};

// Checks `format`, `sessionId` and the type of every known key, and fills in the
// defaults. Throws FormatError kNotASessionFile. The public key is not decoded here.
SessionDescriptor parseSessionDescriptor(const base::Json& object);

// Reads the JSON text of a session file, a leading byte-order mark skipped, and
// checks that `examinerPublicKey` is 32 bytes of Base64 that are not all zero.
// Throws the JSON reader's format error for a text that is not JSON,
// "Invalid Base64 at character N" for a key that is not Base64, and
// kNotASessionFile for everything else.
SessionDescriptor parseSessionText(const QString& text);
// The same for UTF-8 bytes, which must be strict UTF-8 ("Invalid UTF-8 at byte N").
SessionDescriptor parseSessionUtf8(QByteArrayView bytes);

// Reads a session file of at most kMaxSessionFileBytes on a worker thread.
// Anything but a regular file (a FIFO, a device, a folder) and a longer file
// fail with kNotASessionFile at once; a file that cannot be opened or read
// fails with base::FileSystemError; nothing is written.
base::Task<SessionDescriptor> readSessionFile(QString path);

// The session file's JSON object, keys in their fixed order, defaults written
// out, `extra` last.
base::Json writeSessionFile(const SessionDescriptor& descriptor);

// Lower-case hex SHA-256 of the canonical JSON of writeSessionFile: the
// configuration hash that the session log records.
QString sessionConfigHash(const SessionDescriptor& descriptor);

}  // namespace session
