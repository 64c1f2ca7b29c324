#include "core/legal_notices.h"

#include "base/diagnostics.h"

#include <QFile>
#include <QHash>

#include <optional>

namespace core {
namespace {

struct BuiltInNotice {
    const char* packageName;
    const char* file;
};

// The libraries the program links. The test framework is not shipped.
constexpr BuiltInNotice kBuiltInNotices[] = {
    {"Qt 6 (The Qt Company; LGPL-3.0)", "Qt6-LICENSE.txt"},
    {"OpenSSL 3 (The OpenSSL Project; Apache-2.0)", "OpenSSL-LICENSE.txt"},
    {"zlib (Jean-loup Gailly and Mark Adler)", "zlib-LICENSE.txt"},
    {"JSON for Modern C++ (Niels Lohmann; MIT)", "nlohmann-json-LICENSE.txt"},
    {"libjpeg-turbo (BSD-style, IJG and zlib licences)", "libjpeg-turbo-LICENSE.txt"},
};

std::vector<LegalNoticeSource>& sources()
{
    static std::vector<LegalNoticeSource> registered;
    return registered;
}

bool g_builtInRegistered = false;

// Loaded texts by asset path; a failed load is retried at the next listing.
QHash<QString, QString>& loadedTexts()
{
    static QHash<QString, QString> texts;
    return texts;
}

std::optional<QString> loadNotice(const QString& file)
{
    const QString path = QStringLiteral(":/assets/licenses/") + file;
    if (auto found = loadedTexts().find(path); found != loadedTexts().end())
        return *found;
    QFile notice(path);
    if (!notice.open(QIODevice::ReadOnly)) {
        base::logDiagnostic(QStringLiteral("license %1: %2").arg(file, notice.errorString()));
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(notice.readAll());
    loadedTexts().insert(path, text);
    return text;
}

void builtInNotices(const std::function<bool(const LegalNotice&)>& consumer)
{
    for (const BuiltInNotice& entry : kBuiltInNotices) {
        const std::optional<QString> text = loadNotice(QString::fromLatin1(entry.file));
        if (!text)
            continue;
        if (!consumer(LegalNotice{QString::fromUtf8(entry.packageName), *text}))
            return;
    }
}

}  // namespace

void addLegalNoticeSource(LegalNoticeSource source)
{
    sources().push_back(std::move(source));
}

void forEachLegalNotice(const std::function<bool(const LegalNotice&)>& consumer)
{
    bool listening = true;
    const auto forward = [&](const LegalNotice& notice) {
        listening = consumer(notice);
        return listening;
    };
    // A copy: a consumer may register more sources.
    const std::vector<LegalNoticeSource> current = sources();
    for (const LegalNoticeSource& source : current) {
        source(forward);
        if (!listening)
            return;
    }
}

std::vector<LegalNotice> allLegalNotices()
{
    std::vector<LegalNotice> notices;
    forEachLegalNotice([&](const LegalNotice& notice) {
        notices.push_back(notice);
        return true;
    });
    return notices;
}

void registerLegalNotices()
{
    if (g_builtInRegistered)
        return;
    g_builtInRegistered = true;
    addLegalNoticeSource(&builtInNotices);
}

void resetLegalNotices()
{
    sources().clear();
    loadedTexts().clear();
    g_builtInRegistered = false;
}

}  // namespace core
