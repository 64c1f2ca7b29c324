#pragma once

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace channel {

class Value;

using ValueList = std::vector<Value>;

// A string-keyed map that keeps its keys in insertion order, as the peer wrote them.
class ValueMap {
public:
    using Entry = std::pair<QString, Value>;

    ValueMap();
    ValueMap(std::initializer_list<Entry> entries);
    ValueMap(const ValueMap&);
    ValueMap(ValueMap&&) noexcept;
    ValueMap& operator=(const ValueMap&);
    ValueMap& operator=(ValueMap&&) noexcept;
    ~ValueMap();

    // Replaces the value of an existing key in place; a new key goes to the end.
    void insert(const QString& key, Value value);
    // Adds a key the caller knows to be absent, without looking for it.
    void append(QString key, Value value);
    bool remove(const QString& key);

    bool contains(const QString& key) const;
    // The value for `key`, or nullptr when absent.
    const Value* find(const QString& key) const;
    // The value for `key`, or null when absent.
    Value value(const QString& key) const;

    // Defined below Value: the entries' type is complete only there.
    std::size_t size() const;
    bool isEmpty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    // Order matters: two maps are equal when they hold the same entries in the same order.
    friend bool operator==(const ValueMap& a, const ValueMap& b);

private:
    std::vector<Entry> m_entries;
};

// A value carried by a channel message: null, bool, 64-bit integer, double, text, bytes,
// list or map. The accessors return an empty value of their type when the value has
// another type, so a caller checks the type first where the difference matters.
class Value {
public:
    enum class Type { Null, Bool, Int, Double, String, Bytes, List, Map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : m_data(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Value(T value) : m_data(static_cast<std::int64_t>(value))
    {
    }
    Value(double value) : m_data(value) {}
    Value(QString value) : m_data(std::move(value)) {}
    Value(const char* utf8) : m_data(QString::fromUtf8(utf8)) {}
    Value(QByteArray bytes) : m_data(std::move(bytes)) {}
    Value(ValueList list) : m_data(std::move(list)) {}
    Value(ValueMap map) : m_data(std::move(map)) {}

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }

    bool toBool() const;
    std::int64_t toInt() const;
    // An integer converts to double; other types give 0.
    double toDouble() const;
    QString toString() const;
    QByteArray toBytes() const;
    const ValueList& toList() const;
    const ValueMap& toMap() const;

    // Doubles compare by value (NaN equals nothing); an integer never equals a double.
    friend bool operator==(const Value& a, const Value& b) { return a.m_data == b.m_data; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString, QByteArray, ValueList, ValueMap>
        m_data;
};

inline std::size_t ValueMap::size() const
{
    return m_entries.size();
}
inline bool ValueMap::isEmpty() const
{
    return m_entries.empty();
}
inline std::vector<ValueMap::Entry>::const_iterator ValueMap::begin() const
{
    return m_entries.begin();
}
inline std::vector<ValueMap::Entry>::const_iterator ValueMap::end() const
{
    return m_entries.end();
}

// A short readable rendering for diagnostics and test failures.
QString describeValue(const Value& value);

}  // namespace channel
