#include "base/json.h"
#include "base/errors.h"
#include "base/sha256.h"
#include "base/time_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using base::Json;

TEST(Json, RealsTakeTheShortestRoundTripForm)
{
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {1.0, "1.0"},
        {1e16, "10000000000000000.0"},
        {1e21, "1e+21"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {123.456, "123.456"},
        {-2.5e300, "-2.5e+300"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(base::jsonRealText(value), text) << value;
    EXPECT_EQ(base::canonicalJson(Json(9007199254740993LL)), "9007199254740993");
    EXPECT_THROW(base::compactJson(Json(std::nan(""))), base::FormatError);
    EXPECT_THROW(base::compactJson(Json(std::numeric_limits<double>::infinity())), base::FormatError);
}

TEST(Json, StringsUseStandardEscapesAndReplaceInvalidUtf8)
{
    const std::string raw("\x61\xFF\x62\x01\x1F\x7F\x2F\x22\x5C\x08\x0C\x0D\x09", 13);
    EXPECT_EQ(base::compactJson(Json(raw)), "\"a\xEF\xBF\xBD" "b\\u0001\\u001f\x7F/\\\"\\\\\\b\\f\\r\\t\"");
    EXPECT_EQ(base::compactJson(Json(std::string("\xE2\x82", 2) + "x")), "\"\xEF\xBF\xBDx\"");
}

TEST(Json, CanonicalFormSortsKeysByUtf16Units)
{
    Json object = Json::object();
    object["a"] = 1;
    object["B"] = 2;
    object["\xF0\x9F\x98\x80"] = 3;  // U+1F600, a surrogate pair in UTF-16
    object["\xEF\xBC\xA1"] = 4;      // U+FF21
    object["nested"] = Json{{"z", Json::array({1.5, nullptr, true})}, {"y", Json::object()}};
    EXPECT_EQ(base::canonicalJson(object),
              "{\"B\":2,\"a\":1,\"nested\":{\"y\":{},\"z\":[1.5,null,true]},"
              "\"\xF0\x9F\x98\x80\":3,\"\xEF\xBC\xA1\":4}");
    // Insertion order is kept by the other writers.
    EXPECT_EQ(base::compactJson(Json{{"b", 1}, {"a", 2}}), "{\"b\":1,\"a\":2}");
}

TEST(Json, IndentedLayout)
{
    Json value = Json{{"name", "x"}, {"list", Json::array({1, 2})}, {"empty", Json::object()}, {"none", Json::array()}};
    EXPECT_EQ(base::indentedJson(value),
              "{\n  \"name\": \"x\",\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": {},\n  \"none\": []\n}");
}

TEST(Json, StrictReaderRejectsBadInputWithoutCrashing)
{
    EXPECT_EQ(base::parseJson(std::string_view("{\"a\": [1, 2.0, \"x\"]}"))["a"][1].is_number_float(), true);
    const char* bad[] = {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\xFF\"", "01"};
    for (const char* text : bad)
        EXPECT_THROW(base::parseJson(std::string_view(text)), base::FormatError) << text;
    const std::string deep(100000, '[');
    EXPECT_THROW(base::parseJson(std::string_view(deep)), base::FormatError);
    const std::string fine = std::string(500, '[') + std::string(500, ']');
    EXPECT_NO_THROW(base::parseJson(std::string_view(fine)));
}

TEST(Json, QStringConversions)
{
    EXPECT_EQ(base::jsonText(base::toJson(QStringLiteral("考试 ✓"))), QStringLiteral("考试 ✓"));
    EXPECT_EQ(base::jsonText(Json(3), QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_EQ(base::compactJson(base::toJson(QStringList{QStringLiteral("a"), QStringLiteral("b")})), "[\"a\",\"b\"]");
}

TEST(TimeText, MillisecondsAndMicrosecondsOnlyWhenNonZero)
{
    const auto base = base::fromEpochMicroseconds(1777885387250000LL);
    EXPECT_EQ(base::utcTimeText(base), QStringLiteral("2026-05-04T09:03:07.250Z"));
    EXPECT_EQ(base::utcTimeText(base + std::chrono::microseconds(431)), QStringLiteral("2026-05-04T09:03:07.250431Z"));
    EXPECT_EQ(base::utcTimeTextSeconds(base), QStringLiteral("2026-05-04T09:03:07Z"));
    const auto parsed = base::parseUtcTimeText(QStringLiteral("2026-05-04T11:03:07.250431+02:00"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(base::epochMicroseconds(*parsed), 1777885387250431LL);
    EXPECT_FALSE(base::parseUtcTimeText(QStringLiteral("yesterday")).has_value());
    // The wall clock's nanoseconds reach from 1677 to 2262; a time outside is no time.
    EXPECT_TRUE(base::parseUtcTimeText(QStringLiteral("2261-12-31T23:59:59Z")).has_value());
    EXPECT_FALSE(base::parseUtcTimeText(QStringLiteral("4052-05-04T09:03:07Z")).has_value());
    EXPECT_FALSE(base::parseUtcTimeText(QStringLiteral("1600-05-04T09:03:07Z")).has_value());
}

TEST(Sha256, LowerCaseHex)
{
    EXPECT_EQ(base::sha256Hex(QByteArray("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(base::sha256Hex(QByteArray()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(Json, ReaderKeepsFirstPositionsAndLastValuesOfRepeatedKeys)
{
    // Small objects search their members; large ones index them. Both agree.
    for (const int members : {3, 40}) {
        std::string text = "{";
        for (int i = 0; i < members; ++i)
            text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += "\"k1\":\"again\",\"k0\":{\"x\":[1,{\"y\":null}]}}";
        const Json value = base::parseJson(std::string_view(text));
        ASSERT_EQ(value.size(), static_cast<std::size_t>(members));
        EXPECT_EQ(value.begin().key(), "k0");
        EXPECT_EQ(value["k0"], (Json{{"x", Json::array({1, Json{{"y", nullptr}}})}}));
        EXPECT_EQ(value["k1"], "again");
        EXPECT_EQ(value["k2"], 2);
    }
}
