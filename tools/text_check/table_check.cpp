#include "table_check.h"

#include "base/json.h"
#include "core/text_template.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <map>
#include <set>

namespace textcheck {
namespace {

struct TableFile {
    bool readable = false;
    QHash<QString, QString> entries;
};

// Walks the document once, seeing every key: the JSON reader itself keeps only
// the last of two equal keys.
class TableSax {
public:
    TableSax(const QString& language, std::vector<Problem>& problems, TableFile& table)
        : m_language(language)
        , m_problems(problems)
        , m_table(table)
    {
    }

    bool null() { return value(QStringLiteral("null")); }
    bool boolean(bool) { return value(QStringLiteral("a boolean")); }
    bool number_integer(base::Json::number_integer_t) { return value(QStringLiteral("a number")); }
    bool number_unsigned(base::Json::number_unsigned_t) { return value(QStringLiteral("a number")); }
    bool number_float(base::Json::number_float_t, const std::string&)
    {
        return value(QStringLiteral("a number"));
    }
    bool binary(base::Json::binary_t&) { return value(QStringLiteral("binary")); }

    bool string(std::string& text)
    {
        if (m_depth == 0)
            return notAnObject();
        if (m_depth == 1) {
            const QString translation = QString::fromStdString(text);
            if (translation.isEmpty())
                report(QStringLiteral("empty translation"));
            else
                m_table.entries.insert(m_key, translation);
        }
        return true;
    }

    bool start_object(std::size_t)
    {
        if (m_depth == 1)
            report(QStringLiteral("value is an object, not a text"));
        ++m_depth;
        return true;
    }
    bool end_object()
    {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (m_depth == 0)
            return notAnObject();
        if (m_depth == 1)
            report(QStringLiteral("value is a list, not a text"));
        ++m_depth;
        return true;
    }
    bool end_array()
    {
        --m_depth;
        return true;
    }

    bool key(std::string& name)
    {
        if (m_depth != 1)
            return true;
        m_key = QString::fromStdString(name);
        if (m_seen.contains(m_key))
            report(QStringLiteral("key appears more than once"));
        m_seen.insert(m_key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        m_problems.push_back({m_language, {}, QStringLiteral("not JSON: ") + QString::fromUtf8(error.what())});
        return false;
    }

private:
    bool value(const QString& kind)
    {
        if (m_depth == 0)
            return notAnObject();
        if (m_depth == 1)
            report(QStringLiteral("value is %1, not a text").arg(kind));
        return true;
    }
    bool notAnObject()
    {
        m_problems.push_back({m_language, {}, QStringLiteral("not a JSON object")});
        return false;
    }
    void report(const QString& what) { m_problems.push_back({m_language, m_key, what}); }

    QString m_language;
    std::vector<Problem>& m_problems;
    TableFile& m_table;
    int m_depth = 0;
    QString m_key;
    QSet<QString> m_seen;
};

TableFile readTable(const QString& path, const QString& language, std::vector<Problem>& problems)
{
    TableFile table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problems.push_back({language, {}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())});
        return table;
    }
    const QByteArray bytes = file.readAll();
    // The strict reader first, so that the file is one the application can load.
    try {
        base::parseJson(bytes);
    } catch (const std::exception& error) {
        problems.push_back({language, {}, QString::fromUtf8(error.what())});
        return table;
    }
    TableSax sax(language, problems, table);
    const std::size_t before = problems.size();
    nlohmann::ordered_json::sax_parse(bytes.begin(), bytes.end(), &sax);
    table.readable = problems.size() == before || !table.entries.isEmpty();
    return table;
}

std::set<int> placeholderNumbers(const QString& text)
{
    std::set<int> numbers;
    for (const core::TextPiece& piece : core::splitTextPieces(text)) {
        if (piece.isPlaceholder)
            numbers.insert(piece.number);
    }
    return numbers;
}

QString numbersText(const std::set<int>& numbers)
{
    QStringList parts;
    for (int number : numbers)
        parts.append(QStringLiteral("{%1}").arg(number));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(u' ');
}

bool startsWithSpace(const QString& text)
{
    return !text.isEmpty() && text.front().isSpace();
}

bool endsWithSpace(const QString& text)
{
    return !text.isEmpty() && text.back().isSpace();
}

}  // namespace

QString Problem::text() const
{
    if (key.isNull())
        return language + QStringLiteral(": ") + what;
    return QStringLiteral("%1: \"%2\": %3").arg(language, key, what);
}

QStringList checkedLanguages()
{
    return {QStringLiteral("zh"), QStringLiteral("zh-Hant"), QStringLiteral("fr"), QStringLiteral("es"),
            QStringLiteral("pt"), QStringLiteral("ja"), QStringLiteral("ko")};
}

std::vector<Problem> checkTables(const std::vector<CodeText>& code, const QString& folder)
{
    std::vector<Problem> problems;

    // The code's own texts: one Chinese side per English text.
    std::map<QString, CodeText> used;
    for (const CodeText& text : code) {
        const auto [found, inserted] = used.emplace(text.en, text);
        if (!inserted && found->second.zh != text.zh) {
            problems.push_back({QStringLiteral("code"), text.en,
                                QStringLiteral("Chinese side \"%1\" at %2 differs from \"%3\" at %4")
                                    .arg(text.zh, text.where, found->second.zh, found->second.where)});
        }
    }

    std::map<QString, TableFile> tables;
    std::set<QString> allKeys;
    for (const auto& [key, text] : used)
        allKeys.insert(key);
    for (const QString& language : checkedLanguages()) {
        TableFile table = readTable(QStringLiteral("%1/%2.json").arg(folder, language), language, problems);
        for (auto it = table.entries.cbegin(); it != table.entries.cend(); ++it)
            allKeys.insert(it.key());
        tables.emplace(language, std::move(table));
    }

    for (const auto& [language, table] : tables) {
        if (!table.readable)
            continue;
        for (const QString& key : allKeys) {
            const auto entry = table.entries.constFind(key);
            if (entry == table.entries.cend()) {
                const bool byCode = used.count(key) != 0;
                problems.push_back({language, key, byCode ? QStringLiteral("missing, used by the code")
                                                          : QStringLiteral("missing, held by other tables")});
                continue;
            }
            const QString& translation = *entry;
            const std::set<int> keyNumbers = placeholderNumbers(key);
            const std::set<int> numbers = placeholderNumbers(translation);
            if (numbers != keyNumbers) {
                problems.push_back({language, key, QStringLiteral("placeholders %1 differ from the key's %2")
                                                       .arg(numbersText(numbers), numbersText(keyNumbers))});
            }
            if (language == u"fr" || language == u"es" || language == u"pt") {
                if (startsWithSpace(translation) != startsWithSpace(key))
                    problems.push_back({language, key, QStringLiteral("white space at the start differs from the key")});
                if (endsWithSpace(translation) != endsWithSpace(key))
                    problems.push_back({language, key, QStringLiteral("white space at the end differs from the key")});
            }
            if (language == u"zh") {
                const auto inCode = used.find(key);
                if (inCode != used.end() && inCode->second.zh != translation) {
                    problems.push_back({language, key, QStringLiteral("\"%1\" differs from the code's \"%2\" at %3")
                                                           .arg(translation, inCode->second.zh, inCode->second.where)});
                }
            }
        }
    }
    return problems;
}

}  // namespace textcheck
