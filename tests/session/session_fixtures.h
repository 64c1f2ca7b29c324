#pragma once

#include "base/errors.h"
#include "base/json.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace sessiontest {

// Bytes 1 to 32, standard Base64.
inline const char kExaminerKey[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";

// The smallest valid session file: its required keys only.
inline base::Json minimalSession()
{
    return base::Json::parse(R"({"format":"varnoquin-session","sessionId":"exam-1","title":"Final Exam",)"
                             R"("createdAt":"2026-05-01T08:00:00.000Z",)"
                             R"("examinerPublicKey":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="})");
}

// The minimal session with members replaced, added (both from a JSON object
// text) or removed.
inline std::string sessionWith(const char* members, std::initializer_list<const char*> removed = {})
{
    base::Json document = minimalSession();
    const base::Json replacements = base::Json::parse(members);
    for (auto it = replacements.begin(); it != replacements.end(); ++it)
        document[it.key()] = it.value();
    for (const char* key : removed)
        document.erase(key);
    return base::compactJson(document);
}

// The message of the format error that `action` throws, or "accepted".
inline QString formatErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const base::FormatError& error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

inline const QString kNotSession = QStringLiteral("不是瓦诺的场次文件");
inline const QString kNotLink = QStringLiteral("不是瓦诺的考试链接");
inline const QString kIncomplete = QStringLiteral("考试链接不完整，请把整个链接复制下来");

}  // namespace sessiontest
