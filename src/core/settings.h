#pragma once

#include "base/task.h"
#include "core/value_notifier.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace core {

// The interface languages a user can choose.
const QStringList& appLanguages();
bool isAppLanguage(const QString& code);

// The chosen interface language; none follows the system's locale. Screens
// listen to it.
using LanguageNotifier = ValueNotifier<std::optional<QString>>;
LanguageNotifier& selectedLanguage();

// data root/app-settings.json, worked out on first use and then kept.
base::Future<QString> appSettingsFile();

// Reads app-settings.json and applies a valid saved language. Never fails: a
// problem is written to the diagnostic output as "读设置失败：" + the error.
base::Task<void> loadAppSettings();

// Applies `language` (none, or anything but a known code, follows the system)
// at once and stores it, keeping every other key of the file. Never fails: a
// problem is written as "存设置失败：" + the error, and the choice stays in force
// for the run. Saves run one after another, so the last one started wins.
base::Task<void> saveAppSettings(std::optional<QString> language);

}  // namespace core
