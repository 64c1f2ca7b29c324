#include "host/hand_over.h"

#include <gtest/gtest.h>

TEST(HandOver, CarriesTheArgumentBehindTheTag)
{
    EXPECT_EQ(host::encodeHandOver("abc"), QByteArray("VARNabc"));
    const QByteArray texts[] = {"", "varnoquin://join/x", "\xe8\x80\x83\xe8\xaf\x95.varnoquin-session"};
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(host::decodeHandOver(host::encodeHandOver(text)), std::optional<QString>(QString::fromUtf8(text)));
    }
    // Empty is an argument too, unlike a message that is not a hand-over at all.
    EXPECT_EQ(host::decodeHandOver("VARN"), std::optional<QString>(QString()));
    EXPECT_EQ(host::decodeHandOver(""), std::nullopt);
    EXPECT_EQ(host::decodeHandOver("VAR"), std::nullopt);
    EXPECT_EQ(host::decodeHandOver("NRAVabc"), std::nullopt);
    EXPECT_EQ(host::decodeHandOver("VARN\xff\xfe"), std::optional<QString>(QString()));
}
