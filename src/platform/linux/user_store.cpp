#include "platform/user_store.h"

#include "base/base64.h"
#include "base/errors.h"
#include "base/json.h"
#include "platform/files.h"
#include "platform/linux/factories.h"
#include "platform/user_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace platform {
namespace {

// {"<key path>": {"<name>": {"type": "text" | "number" | "binary", "value": ...}}}
base::Json readStore(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return base::Json::object();
    if (!file.open(QIODevice::ReadOnly))
        throw base::FileSystemError(QStringLiteral("open"), path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw base::FileSystemError(QStringLiteral("read"), path, file.errorString());
    try {
        base::Json store = base::parseJson(bytes);
        if (store.is_object())
            return store;
    } catch (const std::exception&) {
        // A damaged store holds nothing readable; the next write replaces it.
    }
    return base::Json::object();
}

std::optional<UserValue> valueFrom(const base::Json& entry)
{
    if (!entry.is_object() || !entry.contains("type") || !entry.contains("value") || !entry["type"].is_string())
        return std::nullopt;
    const std::string type = entry["type"].get<std::string>();
    const base::Json& value = entry["value"];
    try {
        if (type == "text" && value.is_string())
            return UserValue(QString::fromStdString(value.get<std::string>()));
        if (type == "number" && value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu)
            return UserValue(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
        if (type == "binary" && value.is_string())
            return UserValue(base::decodeBase64(QString::fromStdString(value.get<std::string>()),
                                                base::Base64Alphabet::Standard));
    } catch (const base::FormatError&) {
        // Bytes that are not Base64 read as no value.
    }
    return std::nullopt;
}

base::Json entryFor(const UserValue& value)
{
    base::Json entry = base::Json::object();
    if (const auto* text = std::get_if<QString>(&value)) {
        entry["type"] = "text";
        entry["value"] = text->toStdString();
    } else if (const auto* number = std::get_if<std::uint32_t>(&value)) {
        entry["type"] = "number";
        entry["value"] = *number;
    } else {
        entry["type"] = "binary";
        entry["value"] = std::get<QByteArray>(value).toBase64().toStdString();
    }
    return entry;
}

class FileUserStore final : public UserStore {
public:
    explicit FileUserStore(QString file)
        : m_file(std::move(file))
    {
    }

    std::optional<UserValue> readValue(const QString& keyPath, const QString& name) override
    {
        const base::Json store = readStore(m_file);
        const std::string key = keyPath.toStdString();
        const std::string valueName = name.toStdString();
        if (!store.contains(key) || !store[key].is_object() || !store[key].contains(valueName))
            return std::nullopt;
        return valueFrom(store[key][valueName]);
    }

    void writeValue(const QString& keyPath, const QString& name, const UserValue& value) override
    {
        base::Json store = readStore(m_file);
        base::Json& group = store[keyPath.toStdString()];
        if (!group.is_object())
            group = base::Json::object();
        group[name.toStdString()] = entryFor(value);
        createPrivateFolder(QFileInfo(m_file).absolutePath());
        replaceFileAtomically(m_file, base::indentedJsonBytes(store), FileAccess::OwnerOnly);
    }

private:
    const QString m_file;
};

}  // namespace

std::unique_ptr<UserStore> linux_backend::openUserStoreFile(const QString& file)
{
    return std::make_unique<FileUserStore>(file);
}

std::unique_ptr<UserStore> openUserStore()
{
    return linux_backend::openUserStoreFile(linux_backend::userStoreFile());
}

QString linux_backend::userStoreFile()
{
    return QDir(userConfigFolder()).filePath(QStringLiteral("user-store.json"));
}

}  // namespace platform
