#include "core/settings.h"

#include "base/diagnostics.h"
#include "base/json.h"
#include "core/atomic_file.h"
#include "core/data_folders.h"

#include <QDir>
#include <QFileInfo>

namespace core {
namespace {

std::optional<QString> g_settingsFile;
// The save that runs or ran last; the next one waits for it.
std::optional<base::Future<void>> g_lastSave;

base::Task<void> writeSettings(std::optional<base::Future<void>> previous, std::optional<QString> language)
{
    if (previous) {
        try {
            co_await *previous;
        } catch (...) {
            // The earlier save wrote its own diagnostic line.
        }
    }
    try {
        base::Future<QString> locating = appSettingsFile();
        const QString file = co_await locating;
        createFolderChain(QFileInfo(file).absolutePath());
        base::Json settings = base::Json::object();
        if (QFileInfo::exists(file)) {
            // Text that is not JSON fails the save: the file is left for the
            // user to repair rather than overwritten.
            base::Json existing = base::parseJson(readTextFile(file).toUtf8());
            if (existing.is_object())
                settings = std::move(existing);
        }
        if (language)
            settings["language"] = base::toJson(*language);
        else
            settings.erase("language");
        const QString text = QString::fromStdString(base::indentedJson(settings));
        base::Future<void> writing = writeTextAtomicAsync(file, text);
        co_await writing;
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("存设置失败：") + base::errorMessage(error));
    }
}

}  // namespace

const QStringList& appLanguages()
{
    static const QStringList codes = {
        QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("zh-Hant"), QStringLiteral("fr"),
        QStringLiteral("es"), QStringLiteral("pt"), QStringLiteral("ja"),      QStringLiteral("ko"),
    };
    return codes;
}

bool isAppLanguage(const QString& code)
{
    return appLanguages().contains(code);
}

LanguageNotifier& selectedLanguage()
{
    static LanguageNotifier language;
    return language;
}

base::Future<QString> appSettingsFile()
{
    if (!g_settingsFile)
        g_settingsFile = QDir(dataRoot()).filePath(QStringLiteral("app-settings.json"));
    return base::Future<QString>::ready(*g_settingsFile);
}

base::Task<void> loadAppSettings()
{
    try {
        base::Future<QString> locating = appSettingsFile();
        const QString file = co_await locating;
        if (!QFileInfo::exists(file))
            co_return;
        const base::Json settings = base::parseJson(readTextFile(file).toUtf8());
        if (!settings.is_object())
            co_return;
        const auto found = settings.find("language");
        if (found == settings.end() || !found->is_string())
            co_return;
        const QString language = base::jsonText(*found);
        if (isAppLanguage(language))
            selectedLanguage().setValue(language);
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("读设置失败：") + base::errorMessage(error));
    }
}

base::Task<void> saveAppSettings(std::optional<QString> language)
{
    if (language && !isAppLanguage(*language))
        language.reset();
    selectedLanguage().setValue(language);
    base::Future<void> save = writeSettings(g_lastSave, language);
    g_lastSave = save;
    return save;
}

}  // namespace core
