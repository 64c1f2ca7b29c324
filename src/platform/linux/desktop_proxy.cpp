// GLib's headers name struct members after words that Qt's headers define as
// macros, so they come before any Qt header, this file's own included.
#include <gio/gio.h>

#include "platform/desktop_proxy.h"

#include <memory>

// The proxy settings of GNOME and the desktops that share its settings
// (Cinnamon, Budgie, Unity and others), through GSettings. GLib comes with
// Qt on this system, so GIO is linked; the schemas may be missing on other
// desktops, and GSettings aborts the process on an unknown schema, so every
// schema and key is looked up before it is read.

namespace platform {
namespace {

constexpr char kProxySchema[] = "org.gnome.system.proxy";
constexpr char kHttpSchema[] = "org.gnome.system.proxy.http";
constexpr char kHttpsSchema[] = "org.gnome.system.proxy.https";

struct SettingsDeleter {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};
struct SchemaDeleter {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using SettingsPtr = std::unique_ptr<GSettings, SettingsDeleter>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// One schema's settings with its schema kept for key look-ups.
struct SchemaSettings {
    SchemaPtr schema;
    SettingsPtr settings;

    explicit operator bool() const { return settings != nullptr; }

    // The key's value when the schema has the key with that type; else none.
    VariantPtr value(const char* key, const GVariantType* type) const
    {
        if (!settings || !g_settings_schema_has_key(schema.get(), key))
            return nullptr;
        VariantPtr read(g_settings_get_value(settings.get(), key));
        if (!read || !g_variant_is_of_type(read.get(), type))
            return nullptr;
        return read;
    }

    QString text(const char* key) const
    {
        const VariantPtr read = value(key, G_VARIANT_TYPE_STRING);
        return read ? QString::fromUtf8(g_variant_get_string(read.get(), nullptr)) : QString();
    }

    int number(const char* key) const
    {
        const VariantPtr read = value(key, G_VARIANT_TYPE_INT32);
        return read ? g_variant_get_int32(read.get()) : 0;
    }

    QStringList texts(const char* key) const
    {
        QStringList list;
        const VariantPtr read = value(key, G_VARIANT_TYPE_STRING_ARRAY);
        if (!read)
            return list;
        gsize count = 0;
        const gchar** items = g_variant_get_strv(read.get(), &count);
        for (gsize i = 0; i < count; ++i)
            list.append(QString::fromUtf8(items[i]));
        g_free(items);
        return list;
    }
};

SchemaSettings openSchema(const char* id)
{
    SchemaSettings opened;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return opened;
    opened.schema.reset(g_settings_schema_source_lookup(source, id, TRUE));
    if (opened.schema)
        opened.settings.reset(g_settings_new_full(opened.schema.get(), nullptr, nullptr));
    return opened;
}

DesktopProxySettings::Server readServer(const char* id)
{
    const SchemaSettings server = openSchema(id);
    return DesktopProxySettings::Server{server.text("host"), server.number("port")};
}

}  // namespace

std::optional<DesktopProxySettings> readDesktopProxySettings()
{
    const SchemaSettings proxy = openSchema(kProxySchema);
    if (!proxy)
        return std::nullopt;
    DesktopProxySettings read;
    const QString mode = proxy.text("mode");
    if (mode == QLatin1String("manual"))
        read.mode = DesktopProxySettings::Mode::Manual;
    else if (mode == QLatin1String("auto"))
        read.mode = DesktopProxySettings::Mode::Automatic;
    read.ignoreHosts = proxy.texts("ignore-hosts");
    read.http = readServer(kHttpSchema);
    read.https = readServer(kHttpsSchema);
    return read;
}

}  // namespace platform
