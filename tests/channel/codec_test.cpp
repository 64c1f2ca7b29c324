#include "channel/codec.h"

#include "base/errors.h"
#include "support/address_space_limit.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

using channel::decodeValue;
using channel::encodeValue;
using channel::Value;
using channel::ValueList;
using channel::ValueMap;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

Value nestedLists(int depth)
{
    Value value = Value(ValueList{});
    for (int i = 0; i < depth; ++i)
        value = Value(ValueList{value});
    return value;
}

}  // namespace

TEST(ChannelCodec, RoundTripsEveryType)
{
    const Value values[] = {
        Value(),
        Value(true),
        Value(false),
        Value(0),
        Value(-1),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(0.0),
        Value(-0.0),
        Value(3.141592653589793),
        Value(std::numeric_limits<double>::infinity()),
        Value(std::numeric_limits<double>::denorm_min()),
        Value(QString()),
        Value(QStringLiteral("plain")),
        Value(QString::fromUtf8("\xef\xbb\xbf" "BOM first, then \xe8\x80\x83\xe8\xaf\x95 and \xf0\x9f\x98\x80")),
        Value(QString(QChar(0)) + QStringLiteral("after NUL")),
        Value(QByteArray()),
        Value(QByteArray("\x00\xff\x80", 3)),
        Value(QByteArray(70000, 'x')),
        Value(ValueList{}),
        Value(ValueMap{}),
        Value(ValueList{Value(1), Value("two"), Value(ValueList{Value(), Value(QByteArray())}),
                        Value(ValueMap{{"k", Value(ValueList{Value(2.5)})}})}),
        Value(ValueMap{{"z", Value(1)}, {"a", Value(ValueMap{{"inner", Value(false)}})}, {"", Value()}}),
        nestedLists(channel::kMaxNestingDepth),
    };
    for (const Value& value : values) {
        SCOPED_TRACE(channel::describeValue(value).left(200).toStdString());
        const Value decoded = decodeValue(encodeValue(value));
        EXPECT_EQ(decoded, value);
        EXPECT_EQ(decoded.type(), value.type());
    }
}

TEST(ChannelCodec, KeepsIntegersDoublesAndMapOrderApart)
{
    EXPECT_TRUE(decodeValue(encodeValue(Value(2))).isInt());
    EXPECT_TRUE(decodeValue(encodeValue(Value(2.0))).isDouble());
    EXPECT_TRUE(std::signbit(decodeValue(encodeValue(Value(-0.0))).toDouble()));
    EXPECT_TRUE(std::isnan(decodeValue(encodeValue(Value(std::nan("")))).toDouble()));

    const Value map = decodeValue(encodeValue(Value(ValueMap{{"b", Value(1)}, {"a", Value(2)}, {"c", Value(3)}})));
    QStringList keys;
    for (const auto& [key, item] : map.toMap())
        keys << key;
    EXPECT_EQ(keys, (QStringList{"b", "a", "c"}));
    EXPECT_FALSE(map == Value(ValueMap{{"a", Value(2)}, {"b", Value(1)}, {"c", Value(3)}}));
}

TEST(ChannelCodec, WritesTheDocumentedLayout)
{
    const struct {
        Value value;
        const char* bytes;
    } cases[] = {
        {Value(), "00"},
        {Value(false), "01"},
        {Value(true), "02"},
        {Value(-2), "03feffffffffffffff"},
        {Value(1.0), "04000000000000f03f"},
        {Value(QString::fromUtf8("\xc3\xa9")), "0502c3a9"},
        {Value(QByteArray()), "0600"},
        {Value(ValueList{Value(), Value(true)}), "07020002"},
        {Value(ValueMap{{"a", Value()}}), "0801016100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(encodeValue(c.value).toHex(), QByteArray(c.bytes));
    }
    // A length of 200 takes two LEB128 bytes.
    const QByteArray long200 = encodeValue(Value(QByteArray(200, '\x01')));
    EXPECT_EQ(long200.left(3).toHex(), QByteArray("06c801"));
    EXPECT_EQ(long200.size(), 3 + 200);
}

TEST(ChannelCodec, RejectsMalformedBytes)
{
    const struct {
        const char* why;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"unknown tag", hex("09")},
        {"truncated integer", hex("030102")},
        {"truncated double", hex("04000000")},
        {"text longer than the message", hex("050561")},
        {"bytes without length", hex("06")},
        {"length with a continuation that never ends", hex("06ffffffff")},
        {"length beyond 64 bits", hex("06ffffffffffffffffff7f")},
        {"list count beyond the message", hex("0705")},
        {"huge map count", hex("08ffffffffffffffff7f")},
        {"map key that is not text", hex("0801")},
        {"duplicate map key", hex("080201610001610000")},
        {"invalid UTF-8", hex("0502c328")},
        {"encoded surrogate", hex("0503eda080")},
        {"trailing bytes", hex("0000")},
        {"too deep", encodeValue(nestedLists(channel::kMaxNestingDepth + 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(decodeValue(c.bytes), base::FormatError);
    }
}

TEST(ChannelCodec, RejectsEveryTruncationOfAMessage)
{
    const QByteArray whole = encodeValue(Value(ValueMap{
        {"list", Value(ValueList{Value(1), Value(2.5), Value("text"), Value(QByteArray("\x01\x02"))})},
        {"flag", Value(true)},
    }));
    for (qsizetype length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_THROW(decodeValue(whole.left(length)), base::FormatError);
    }
}

TEST(ChannelCodec, ListsNestedToTheLimitWithHugeCountsAreAFormatErrorWithinAMemoryLimit)
{
    // 256 lists inside each other, each claiming as many items as the message has bytes left,
    // and a megabyte of nulls: room for one list's items, not for all of them reserved at once.
    QByteArray message;
    const auto appendSize = [&message](std::uint64_t size) {
        do {
            const auto byte = static_cast<char>((size & 0x7f) | (size > 0x7f ? 0x80 : 0));
            message.append(byte);
            size >>= 7;
        } while (size != 0);
    };
    constexpr int kNulls = 1 << 20;
    for (int level = 0; level < channel::kMaxNestingDepth; ++level) {
        message.append('\x07');
        appendSize(kNulls);
    }
    message.append(QByteArray(kNulls, '\0'));

    EXPECT_THROW(decodeValue(message), base::FormatError);
    if (!testsupport::kAddressSpaceLimitWorks)
        GTEST_SKIP() << "the sanitizer's shadow memory takes the address space";
    ASSERT_LT(testsupport::mappedBytes(), std::size_t{384} << 20);
    EXPECT_EXIT(
        {
            if (!testsupport::limitAddressSpace(std::size_t{512} << 20))
                std::_Exit(2);
            try {
                decodeValue(message);
            } catch (const base::FormatError&) {
                std::_Exit(0);
            } catch (const std::bad_alloc&) {
                std::_Exit(3);
            }
            std::_Exit(1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ChannelCodec, AMapWithManyKeysDecodesAndRefusesALateDuplicate)
{
    ValueMap map;
    for (int i = 0; i < 200000; ++i)
        map.append(QString::number(i), Value(i));
    QByteArray message = encodeValue(Value(map));
    const Value decoded = decodeValue(message);
    ASSERT_EQ(decoded.toMap().size(), 200000u);
    EXPECT_EQ(decoded.toMap().value(QStringLiteral("199999")).toInt(), 199999);

    // The last key spelled as the first one: "0" in place of "199999".
    const QByteArray last = QByteArrayLiteral("\x06" "199999");
    const qsizetype at = message.lastIndexOf(last);
    ASSERT_GT(at, 0);
    message.replace(at, last.size(), QByteArrayLiteral("\x01" "0"));
    EXPECT_THROW(decodeValue(message), base::FormatError);
}
