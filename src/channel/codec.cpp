#include "channel/codec.h"

#include "base/errors.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cstring>

namespace channel {

namespace {

enum Tag : std::uint8_t {
    kNull = 0,
    kFalse = 1,
    kTrue = 2,
    kInt = 3,
    kDouble = 4,
    kString = 5,
    kBytes = 6,
    kList = 7,
    kMap = 8,
};

void writeSize(QByteArray& out, std::uint64_t size)
{
    do {
        std::uint8_t byte = size & 0x7f;
        size >>= 7;
        if (size != 0)
            byte |= 0x80;
        out.append(static_cast<char>(byte));
    } while (size != 0);
}

void writeFixed64(QByteArray& out, std::uint64_t bits)
{
    for (int i = 0; i < 8; ++i)
        out.append(static_cast<char>((bits >> (8 * i)) & 0xff));
}

void writeText(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    writeSize(out, static_cast<std::uint64_t>(utf8.size()));
    out.append(utf8);
}

void write(QByteArray& out, const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        out.append(static_cast<char>(kNull));
        return;
    case Value::Type::Bool:
        out.append(static_cast<char>(value.toBool() ? kTrue : kFalse));
        return;
    case Value::Type::Int:
        out.append(static_cast<char>(kInt));
        writeFixed64(out, static_cast<std::uint64_t>(value.toInt()));
        return;
    case Value::Type::Double:
        out.append(static_cast<char>(kDouble));
        writeFixed64(out, std::bit_cast<std::uint64_t>(value.toDouble()));
        return;
    case Value::Type::String:
        out.append(static_cast<char>(kString));
        writeText(out, value.toString());
        return;
    case Value::Type::Bytes: {
        const QByteArray bytes = value.toBytes();
        out.append(static_cast<char>(kBytes));
        writeSize(out, static_cast<std::uint64_t>(bytes.size()));
        out.append(bytes);
        return;
    }
    case Value::Type::List:
        out.append(static_cast<char>(kList));
        writeSize(out, value.toList().size());
        for (const Value& item : value.toList())
            write(out, item);
        return;
    case Value::Type::Map:
        out.append(static_cast<char>(kMap));
        writeSize(out, value.toMap().size());
        for (const auto& [key, item] : value.toMap()) {
            writeText(out, key);
            write(out, item);
        }
        return;
    }
}

// Items a list reserves before it has read them.
constexpr std::size_t kReserveAtOnce = 1024;
// Entries from which a map's keys are also kept in a set.
constexpr std::size_t kIndexKeysFrom = 16;

class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : m_data(reinterpret_cast<const std::uint8_t*>(bytes.constData()))
        , m_size(static_cast<std::size_t>(bytes.size()))
    {
    }

    Value readValue(int depth)
    {
        if (depth > kMaxNestingDepth)
            fail(QStringLiteral("nesting deeper than %1").arg(kMaxNestingDepth));
        const std::size_t at = m_offset;
        const std::uint8_t tag = readByte();
        switch (tag) {
        case kNull:
            return Value();
        case kFalse:
            return Value(false);
        case kTrue:
            return Value(true);
        case kInt:
            return Value(static_cast<std::int64_t>(readFixed64()));
        case kDouble:
            return Value(std::bit_cast<double>(readFixed64()));
        case kString:
            return Value(readText());
        case kBytes: {
            const std::size_t size = readSize();
            const std::uint8_t* body = take(size);
            return Value(QByteArray(reinterpret_cast<const char*>(body), static_cast<qsizetype>(size)));
        }
        case kList: {
            // Every item takes at least one byte, which bounds the count by the message. Nested
            // lists would still each reserve their count at once (a 1 MiB message 256 levels deep
            // asked for 8 GiB), so the list grows with the items actually read beyond a start.
            const std::size_t count = readCount(1);
            ValueList list;
            list.reserve(std::min(count, kReserveAtOnce));
            for (std::size_t i = 0; i < count; ++i)
                list.push_back(readValue(depth + 1));
            return Value(std::move(list));
        }
        case kMap: {
            const std::size_t count = readCount(2);
            // The map finds keys by a linear search; a set of the keys read keeps the duplicate
            // check of a map with many entries from taking quadratic time.
            ValueMap map;
            QSet<QString> keys;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t keyAt = m_offset;
                QString key = readText();
                if (keys.isEmpty() ? map.contains(key) : keys.contains(key))
                    fail(QStringLiteral("duplicate map key \"%1\" at offset %2").arg(key).arg(keyAt));
                if (keys.isEmpty() && map.size() + 1 == kIndexKeysFrom) {
                    for (const auto& entry : map)
                        keys.insert(entry.first);
                }
                if (!keys.isEmpty() || map.size() + 1 == kIndexKeysFrom)
                    keys.insert(key);
                map.append(std::move(key), readValue(depth + 1));
            }
            return Value(std::move(map));
        }
        default:
            fail(QStringLiteral("unknown type tag %1 at offset %2").arg(tag).arg(at));
        }
    }

    bool atEnd() const { return m_offset == m_size; }
    std::size_t offset() const { return m_offset; }

    [[noreturn]] void fail(const QString& what) const
    {
        throw base::FormatError(QStringLiteral("channel message: %1").arg(what));
    }

private:
    std::uint8_t readByte()
    {
        if (m_offset >= m_size)
            fail(QStringLiteral("truncated at offset %1").arg(m_offset));
        return m_data[m_offset++];
    }

    const std::uint8_t* take(std::size_t size)
    {
        if (size > m_size - m_offset)
            fail(QStringLiteral("%1 bytes needed at offset %2, %3 left").arg(size).arg(m_offset).arg(m_size - m_offset));
        const std::uint8_t* start = m_data + m_offset;
        m_offset += size;
        return start;
    }

    std::uint64_t readFixed64()
    {
        const std::uint8_t* bytes = take(8);
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        return bits;
    }

    std::size_t readSize()
    {
        const std::size_t at = m_offset;
        std::uint64_t size = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            const std::uint8_t byte = readByte();
            if (shift == 63 && (byte & 0x7e) != 0)
                break;
            size |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return static_cast<std::size_t>(size);
        }
        fail(QStringLiteral("length at offset %1 is too large").arg(at));
    }

    std::size_t readCount(std::size_t minimumItemBytes)
    {
        const std::size_t at = m_offset;
        const std::size_t count = readSize();
        if (count > (m_size - m_offset) / minimumItemBytes)
            fail(QStringLiteral("count %1 at offset %2 exceeds the message").arg(count).arg(at));
        return count;
    }

    QString readText()
    {
        const std::size_t at = m_offset;
        const std::size_t size = readSize();
        const std::uint8_t* body = take(size);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder(QByteArrayView(body, static_cast<qsizetype>(size)));
        if (decoder.hasError())
            fail(QStringLiteral("text at offset %1 is not UTF-8").arg(at));
        return text;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

}  // namespace

QByteArray encodeValue(const Value& value)
{
    QByteArray out;
    write(out, value);
    return out;
}

Value decodeValue(const QByteArray& bytes)
{
    Reader reader(bytes);
    Value value = reader.readValue(0);
    if (!reader.atEnd())
        reader.fail(QStringLiteral("%1 trailing bytes after the value").arg(bytes.size() - static_cast<qsizetype>(reader.offset())));
    return value;
}

}  // namespace channel
