// The desktop's proxy settings as a real GSettings store holds them: each case
// writes a private keyfile store with the `gsettings` tool and reads it back
// in a fresh process, as the relay client would.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                       "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

struct Key {
    const char* schema;
    const char* key;
    const char* value;  // in GVariant text form
};

class DesktopProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : kProxyVariables)
            m_environment.remove(QString::fromLatin1(name));
        m_environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        m_gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    }

    void set(const Key& key)
    {
        ASSERT_FALSE(m_gsettings.isEmpty()) << "gsettings is missing (Debian package libglib2.0-bin)";
        QProcess tool;
        tool.setProcessEnvironment(m_environment);
        tool.start(m_gsettings, {QStringLiteral("set"), QString::fromLatin1(key.schema), QString::fromLatin1(key.key),
                                 QString::fromUtf8(key.value)});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << key.schema << " " << key.key << ": " << tool.readAllStandardError().data()
                                      << " (the schemas are in the Debian package gsettings-desktop-schemas)";
    }

    // The probe's JSON and everything it printed.
    std::pair<QJsonObject, QByteArray> probe(const QStringList& addresses)
    {
        QProcess tool;
        tool.setProcessEnvironment(m_environment);
        tool.start(QStringLiteral(VQ_TOOLS_DIR "/proxy-probe"), addresses);
        EXPECT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), 0);
        const QByteArray out = tool.readAllStandardOutput();
        const QByteArray everything = out + tool.readAllStandardError();
        return {QJsonDocument::fromJson(out).object(), everything};
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QString m_gsettings;
};

TEST_F(DesktopProxyTest, ManualNoneAndAutomaticModes)
{
    const QString https = QStringLiteral("https://relay.example.org/");
    const QString http = QStringLiteral("http://relay.example.org/");
    const QString intranet = QStringLiteral("https://exam.intranet.example/");
    const QString network = QStringLiteral("https://10.20.30.40/");
    const QString loopbackName = QStringLiteral("https://localhost/");
    const Key manual{"org.gnome.system.proxy", "mode", "'manual'"};
    const Key plain{"org.gnome.system.proxy.http", "host", "'plain.school'"};
    const Key plainPort{"org.gnome.system.proxy.http", "port", "3128"};
    const Key secure{"org.gnome.system.proxy.https", "host", "'secure.school'"};
    const Key securePort{"org.gnome.system.proxy.https", "port", "8443"};
    const Key ignored{"org.gnome.system.proxy", "ignore-hosts", "['*.intranet.example', '10.0.0.0/8', 'localhost']"};
    const struct {
        const char* name;
        std::vector<Key> keys;
        std::vector<std::pair<const char*, const char*>> environment;
        std::vector<std::pair<QString, const char*>> choices;
    } cases[] = {
        {"the store's defaults: no proxy", {}, {}, {{https, "DIRECT"}, {http, "DIRECT"}}},
        {"manual with both servers and ignored hosts",
         {manual, plain, plainPort, secure, securePort, ignored},
         {},
         {{https, "PROXY secure.school:8443"},
          {http, "PROXY plain.school:3128"},
          {intranet, "DIRECT"},
          {network, "DIRECT"},
          {loopbackName, "DIRECT"}}},
        {"manual with the http server only serves https too",
         {manual, plain, plainPort},
         {},
         {{https, "PROXY plain.school:3128"}, {http, "PROXY plain.school:3128"}}},
        {"servers set but the mode is none",
         {plain, plainPort, secure, securePort},
         {},
         {{https, "DIRECT"}, {http, "DIRECT"}}},
        {"automatic configuration counts as none",
         {{"org.gnome.system.proxy", "mode", "'auto'"},
          {"org.gnome.system.proxy", "autoconfig-url", "'http://wpad.school/proxy.pac'"},
          plain,
          plainPort},
         {},
         {{https, "DIRECT"}}},
        {"the environment comes first",
         {manual, plain, plainPort},
         {{"https_proxy", "http://envproxy:3129"}},
         {{https, "PROXY envproxy:3129"}, {http, "PROXY plain.school:3128"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_home.path() + QStringLiteral("/config")).removeRecursively();
        for (const char* name : kProxyVariables)
            m_environment.remove(QString::fromLatin1(name));
        for (const auto& [name, value] : c.environment)
            m_environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        for (const Key& key : c.keys)
            set(key);
        QStringList addresses;
        for (const auto& choice : c.choices)
            addresses.append(choice.first);
        const auto [read, printed] = probe(addresses);
        ASSERT_TRUE(read.value(QStringLiteral("desktop")).isObject()) << printed.data();
        const QJsonObject choices = read.value(QStringLiteral("choices")).toObject();
        for (const auto& [address, choice] : c.choices)
            EXPECT_EQ(choices.value(address).toString(), QString::fromLatin1(choice)) << address.toStdString();
    }
}

TEST_F(DesktopProxyTest, ReadsTheStoreAsWrittenAndNeverItsCredentials)
{
    for (const Key& key : std::vector<Key>{
             {"org.gnome.system.proxy", "mode", "'manual'"},
             {"org.gnome.system.proxy", "ignore-hosts", "['.corp.example', '192.168.0.0/16']"},
             {"org.gnome.system.proxy.http", "host", "'proxy.school'"},
             {"org.gnome.system.proxy.http", "port", "3128"},
             {"org.gnome.system.proxy.http", "use-authentication", "true"},
             {"org.gnome.system.proxy.http", "authentication-user", "'ann'"},
             {"org.gnome.system.proxy.http", "authentication-password", "'hunter2-secret'"},
         })
        set(key);
    const auto [read, printed] = probe({QStringLiteral("https://relay.example.org/")});
    const QJsonObject desktop = read.value(QStringLiteral("desktop")).toObject();
    EXPECT_EQ(desktop.value(QStringLiteral("mode")).toString(), QStringLiteral("manual"));
    EXPECT_EQ(desktop.value(QStringLiteral("http")).toObject().value(QStringLiteral("host")).toString(),
              QStringLiteral("proxy.school"));
    EXPECT_EQ(desktop.value(QStringLiteral("http")).toObject().value(QStringLiteral("port")).toInt(), 3128);
    EXPECT_EQ(desktop.value(QStringLiteral("ignoreHosts")).toArray(),
              (QJsonArray{QStringLiteral(".corp.example"), QStringLiteral("192.168.0.0/16")}));
    const QJsonObject setting = read.value(QStringLiteral("setting")).toObject();
    EXPECT_TRUE(setting.value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(setting.value(QStringLiteral("server")).toString(), QStringLiteral("http=proxy.school:3128"));
    EXPECT_EQ(setting.value(QStringLiteral("bypass")).toString(),
              QStringLiteral("corp.example;*.corp.example;192.168.0.0/16"));
    EXPECT_EQ(read.value(QStringLiteral("choices")).toObject().value(QStringLiteral("https://relay.example.org/")),
              QStringLiteral("PROXY proxy.school:3128"));
    EXPECT_FALSE(printed.contains("hunter2")) << printed.data();
    EXPECT_FALSE(printed.contains("ann")) << printed.data();
}

TEST_F(DesktopProxyTest, WithoutTheSchemaThereIsNoDesktopProxy)
{
    QTemporaryDir noSchemas;
    m_environment.insert(QStringLiteral("XDG_DATA_DIRS"), noSchemas.path());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), noSchemas.path());
    m_environment.remove(QStringLiteral("GSETTINGS_SCHEMA_DIR"));
    const auto [read, printed] = probe({QStringLiteral("https://relay.example.org/")});
    EXPECT_TRUE(read.value(QStringLiteral("desktop")).isNull()) << printed.data();
    EXPECT_FALSE(read.value(QStringLiteral("setting")).toObject().value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(read.value(QStringLiteral("choices")).toObject().value(QStringLiteral("https://relay.example.org/")),
              QStringLiteral("DIRECT"));
}

}  // namespace
