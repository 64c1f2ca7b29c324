#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;

namespace {

// What the fixture's code writes, with one TextPair in each literal form.
const char kFixtureSource[] = R"cpp(
#include "core/text_pair.h"
using namespace Qt::StringLiterals;
const core::TextPair quit{u"Quit"_s, u"退出"_s};
const auto port = core::TextPair(QStringLiteral("Port {0} is in use."), QStringLiteral("端口 {0} 被占用。"));
const core::TextPair left = {u" · {0} s left"_s, u" · 还剩 {0} 秒"_s};
const core::TextPair joined{"Joined " "text \u00b7 end", u8"连接\u6587本"};
core::TextPair fromVariables(QString en, QString zh) { return core::TextPair{en, zh}; }
)cpp";

using Table = std::vector<std::pair<QString, QString>>;

std::map<QString, Table> cleanTables()
{
    const QString quit = u"Quit"_s, port = u"Port {0} is in use."_s, left = u" · {0} s left"_s,
                  joined = u"Joined text · end"_s;
    return {
        {u"zh"_s, {{quit, u"退出"_s}, {port, u"端口 {0} 被占用。"_s}, {left, u" · 还剩 {0} 秒"_s}, {joined, u"连接文本"_s}}},
        {u"zh-Hant"_s, {{quit, u"結束"_s}, {port, u"連接埠 {0} 已被佔用。"_s}, {left, u" · 還剩 {0} 秒"_s}, {joined, u"連接文字"_s}}},
        {u"fr"_s, {{quit, u"Quitter"_s}, {port, u"Le port {0} est utilisé."_s}, {left, u" · {0}\u00a0s restantes"_s}, {joined, u"Texte joint"_s}}},
        {u"es"_s, {{quit, u"Salir"_s}, {port, u"El puerto {0} está en uso."_s}, {left, u" · quedan {0} s"_s}, {joined, u"Texto unido"_s}}},
        {u"pt"_s, {{quit, u"Sair"_s}, {port, u"A porta {0} está em uso."_s}, {left, u" · faltam {0} s"_s}, {joined, u"Texto unido"_s}}},
        {u"ja"_s, {{quit, u"終了"_s}, {port, u"ポート {0} は使用中です。"_s}, {left, u" · 残り {0} 秒"_s}, {joined, u"連結テキスト"_s}}},
        {u"ko"_s, {{quit, u"종료"_s}, {port, u"{0}번 포트가 사용 중입니다."_s}, {left, u" · {0}초 남음"_s}, {joined, u"연결된 텍스트"_s}}},
    };
}

QByteArray jsonText(const Table& table)
{
    auto quoted = [](const QString& text) {
        QString escaped = text;
        escaped.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
        return u'"' + escaped + u'"';
    };
    QStringList members;
    for (const auto& [key, value] : table)
        members.append(u"  "_s + quoted(key) + u": "_s + quoted(value));
    return (u"{\n"_s + members.join(u",\n"_s) + u"\n}\n"_s).toUtf8();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

struct CheckResult {
    int exitCode = -1;
    QString output;
};

CheckResult runCheck(const QString& root)
{
    QProcess check;
    check.start(QStringLiteral(VQ_TOOLS_DIR "/vq_text_check"),
                {u"--sources"_s, root + u"/src"_s, u"--tables"_s, root + u"/texts"_s});
    EXPECT_TRUE(check.waitForFinished(20000));
    return {check.exitCode(), QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError())};
}

Table with(Table table, const QString& key, const QString& value)
{
    for (auto& entry : table) {
        if (entry.first == key)
            entry.second = value;
    }
    return table;
}

Table without(Table table, const QString& key)
{
    std::erase_if(table, [&key](const auto& entry) { return entry.first == key; });
    return table;
}

}  // namespace

TEST(TextCheck, PassesConsistentTablesAndNamesEachFault)
{
    const auto clean = cleanTables();
    const struct {
        const char* name;
        QString language;   // the table that is changed
        std::optional<QByteArray> file;  // its new content
        QByteArray extraSource;          // a second source file, when not empty
        QString expected;   // the line the check must print
    } cases[] = {
        {"clean", {}, std::nullopt, {}, {}},
        {"missing key", u"ja"_s, jsonText(without(clean.at(u"ja"_s), u"Quit"_s)), {},
         u"ja: \"Quit\": missing, used by the code"_s},
        {"key held by another table only", u"es"_s,
         jsonText([&] { Table t = clean.at(u"es"_s); t.push_back({u"Extra"_s, u"Extra"_s}); return t; }()), {},
         u"fr: \"Extra\": missing, held by other tables"_s},
        {"duplicate key", u"ko"_s,
         jsonText([&] { Table t = clean.at(u"ko"_s); t.push_back({u"Quit"_s, u"끝내기"_s}); return t; }()), {},
         u"ko: \"Quit\": key appears more than once"_s},
        {"placeholder dropped", u"fr"_s, jsonText(with(clean.at(u"fr"_s), u"Port {0} is in use."_s, u"Le port est utilisé."_s)), {},
         u"fr: \"Port {0} is in use.\": placeholders none differ from the key's {0}"_s},
        {"placeholder added", u"pt"_s, jsonText(with(clean.at(u"pt"_s), u"Port {0} is in use."_s, u"A porta {0} ({1}) está em uso."_s)), {},
         u"pt: \"Port {0} is in use.\": placeholders {0} {1} differ from the key's {0}"_s},
        {"French piece lost its leading space", u"fr"_s, jsonText(with(clean.at(u"fr"_s), u" · {0} s left"_s, u"· {0}\u00a0s restantes"_s)), {},
         u"fr: \" · {0} s left\": white space at the start differs from the key"_s},
        {"Chinese side differs from zh.json", u"zh"_s, jsonText(with(clean.at(u"zh"_s), u"Quit"_s, u"离开"_s)), {},
         u"zh: \"Quit\": \"离开\" differs from the code's \"退出\""_s},
        {"code gives two Chinese sides", {}, std::nullopt, "const core::TextPair again{u\"Quit\"_s, u\"关闭\"_s};\n",
         u"code: \"Quit\": Chinese side"_s},
        {"empty translation", u"zh-Hant"_s, jsonText(with(clean.at(u"zh-Hant"_s), u"Quit"_s, QString())), {},
         u"zh-Hant: \"Quit\": empty translation"_s},
        {"value that is not a text", u"es"_s, QByteArray("{\"Quit\": 1}"), {},
         u"es: \"Quit\": value is a number, not a text"_s},
        {"not an object", u"pt"_s, QByteArray("[\"Quit\"]"), {}, u"pt: not a JSON object"_s},
        {"not JSON", u"ja"_s, QByteArray("{\"Quit\": \"終了\","), {}, u"ja: JSON: "_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        writeFile(root.filePath(u"src/core/fixture.cpp"_s), kFixtureSource);
        if (!c.extraSource.isEmpty())
            writeFile(root.filePath(u"src/ui/other.cpp"_s), c.extraSource);
        for (const auto& [language, table] : clean) {
            const QByteArray content = language == c.language && c.file ? *c.file : jsonText(table);
            writeFile(root.filePath(u"texts/"_s + language + u".json"_s), content);
        }
        const CheckResult result = runCheck(root.path());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
            EXPECT_TRUE(result.output.startsWith(u"4 texts of the code, 0 faults"_s)) << result.output.toStdString();
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.output.toStdString();
            EXPECT_TRUE(result.output.contains(c.expected)) << result.output.toStdString();
        }
    }
}
