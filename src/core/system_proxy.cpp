#include "core/system_proxy.h"

#include "platform/user_store.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace core {
namespace {

QString readText(platform::UserStore& store, const char* name)
{
    const std::optional<platform::UserValue> value =
        store.readValue(QString::fromLatin1(kInternetSettingsKey), QString::fromLatin1(name));
    if (!value)
        return {};
    const QString* text = std::get_if<QString>(&*value);
    if (!text || text->size() > kMaxProxyTextUnits)
        return {};
    // A stored text ends at its first zero, as a registry string does.
    const qsizetype zero = text->indexOf(QChar(u'\0'));
    return zero < 0 ? *text : text->left(zero);
}

}  // namespace

ProxySetting readSystemProxy(platform::UserStore& store)
{
    try {
        ProxySetting setting;
        const std::optional<platform::UserValue> enable =
            store.readValue(QString::fromLatin1(kInternetSettingsKey), QString::fromLatin1(kProxyEnableValue));
        if (enable) {
            if (const std::uint32_t* number = std::get_if<std::uint32_t>(&*enable))
                setting.enabled = *number != 0;
        }
        setting.server = readText(store, kProxyServerValue);
        setting.bypass = readText(store, kProxyOverrideValue);
        return setting;
    } catch (const std::exception&) {
        return {};
    }
}

ProxySetting readSystemProxy()
{
    try {
        const std::unique_ptr<platform::UserStore> store = platform::openUserStore(platform::userStoreFile());
        return readSystemProxy(*store);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace core
