#include "channel/value.h"

#include <QStringList>

#include <algorithm>

namespace channel {

ValueMap::ValueMap() = default;
ValueMap::ValueMap(std::initializer_list<Entry> entries)
{
    for (const Entry& entry : entries)
        insert(entry.first, entry.second);
}
ValueMap::ValueMap(const ValueMap&) = default;
ValueMap::ValueMap(ValueMap&&) noexcept = default;
ValueMap& ValueMap::operator=(const ValueMap&) = default;
ValueMap& ValueMap::operator=(ValueMap&&) noexcept = default;
ValueMap::~ValueMap() = default;

void ValueMap::insert(const QString& key, Value value)
{
    for (Entry& entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(value));
}

void ValueMap::append(QString key, Value value)
{
    m_entries.emplace_back(std::move(key), std::move(value));
}

bool ValueMap::remove(const QString& key)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&key](const Entry& entry) { return entry.first == key; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    return true;
}

bool ValueMap::contains(const QString& key) const
{
    return find(key) != nullptr;
}

const Value* ValueMap::find(const QString& key) const
{
    for (const Entry& entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

Value ValueMap::value(const QString& key) const
{
    const Value* found = find(key);
    return found ? *found : Value();
}

bool operator==(const ValueMap& a, const ValueMap& b)
{
    return a.m_entries == b.m_entries;
}

bool Value::toBool() const
{
    const bool* value = std::get_if<bool>(&m_data);
    return value ? *value : false;
}

std::int64_t Value::toInt() const
{
    const std::int64_t* value = std::get_if<std::int64_t>(&m_data);
    return value ? *value : 0;
}

double Value::toDouble() const
{
    if (const double* value = std::get_if<double>(&m_data))
        return *value;
    if (const std::int64_t* value = std::get_if<std::int64_t>(&m_data))
        return static_cast<double>(*value);
    return 0.0;
}

QString Value::toString() const
{
    const QString* value = std::get_if<QString>(&m_data);
    return value ? *value : QString();
}

QByteArray Value::toBytes() const
{
    const QByteArray* value = std::get_if<QByteArray>(&m_data);
    return value ? *value : QByteArray();
}

const ValueList& Value::toList() const
{
    static const ValueList empty;
    const ValueList* value = std::get_if<ValueList>(&m_data);
    return value ? *value : empty;
}

const ValueMap& Value::toMap() const
{
    static const ValueMap empty;
    const ValueMap* value = std::get_if<ValueMap>(&m_data);
    return value ? *value : empty;
}

QString describeValue(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QStringLiteral("null");
    case Value::Type::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Value::Type::Int:
        return QString::number(value.toInt());
    case Value::Type::Double:
        return QString::number(value.toDouble(), 'g', 17) + QStringLiteral("d");
    case Value::Type::String:
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    case Value::Type::Bytes:
        return QStringLiteral("bytes[%1]").arg(QString::fromLatin1(value.toBytes().toHex()));
    case Value::Type::List: {
        QStringList items;
        for (const Value& item : value.toList())
            items << describeValue(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Value::Type::Map: {
        QStringList items;
        for (const auto& [key, item] : value.toMap())
            items << QLatin1Char('"') + key + QStringLiteral("\": ") + describeValue(item);
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return {};
}

}  // namespace channel
