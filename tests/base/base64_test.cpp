#include "base/base64.h"

#include "base/errors.h"

#include <gtest/gtest.h>

using base::Base64Alphabet;
using base::decodeBase64;

TEST(Base64, DecodesBothAlphabetsWithOrWithoutPadding)
{
    const struct {
        const char16_t* text;
        Base64Alphabet alphabet;
        QByteArray bytes;
    } cases[] = {
        {u"", Base64Alphabet::Standard, ""},
        {u"Zg==", Base64Alphabet::Standard, "f"},
        {u"Zg", Base64Alphabet::Standard, "f"},
        {u"Zm8=", Base64Alphabet::Standard, "fo"},
        {u"Zm8", Base64Alphabet::UrlSafe, "fo"},
        {u"Zm9vYmFy", Base64Alphabet::Standard, "foobar"},
        {u"-_8", Base64Alphabet::UrlSafe, QByteArray::fromHex("fbff")},
        {u"+/8=", Base64Alphabet::Standard, QByteArray::fromHex("fbff")},
        {u"+_8", Base64Alphabet::Either, QByteArray::fromHex("fbff")},
        {u"-/8=", Base64Alphabet::Either, QByteArray::fromHex("fbff")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(decodeBase64(QString::fromUtf16(c.text), c.alphabet), c.bytes);
    }
}

TEST(Base64, RefusesNamingTheFirstBadCharacter)
{
    const struct {
        const char16_t* text;
        Base64Alphabet alphabet;
        int index;
    } cases[] = {
        {u"Zm9v YmFy", Base64Alphabet::Either, 4},  // white space
        {u"Zm9v\nYmFy", Base64Alphabet::Either, 4},
        {u"-_8=", Base64Alphabet::Standard, 0},  // URL-safe character in the standard alphabet
        {u"+/8=", Base64Alphabet::UrlSafe, 0},
        {u"Zm9vé", Base64Alphabet::Either, 4},
        {u"Z", Base64Alphabet::Either, 0},  // one character is no byte
        {u"Zm9vY", Base64Alphabet::Either, 4},
        {u"Zm9vY===", Base64Alphabet::Either, 5},  // padding after a single character
        {u"Zg=", Base64Alphabet::Either, 2},  // padding incomplete
        {u"Zg=A", Base64Alphabet::Either, 3},
        {u"Zg===", Base64Alphabet::Either, 4},  // too much padding
        {u"Zm8==", Base64Alphabet::Either, 4},
        {u"Zm9v====", Base64Alphabet::Either, 4},
        {u"Zg==Zg==", Base64Alphabet::Either, 4},  // data after the padding
        {u"Zh==", Base64Alphabet::Either, 1},  // unused bits not zero
        {u"Zm9=", Base64Alphabet::Either, 2},
        {u"!Zg=", Base64Alphabet::Either, 0},  // the earliest fault wins
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        try {
            decodeBase64(text, c.alphabet);
            ADD_FAILURE() << "accepted";
        } catch (const base::FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid Base64 at character %1").arg(c.index));
        }
    }
}

TEST(Base64, ReadsWhatQtWrites)
{
    QByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes.append(static_cast<char>(i * 7));
    for (int length = 0; length < 40; ++length) {
        const QByteArray part = bytes.left(length);
        EXPECT_EQ(decodeBase64(QString::fromLatin1(part.toBase64()), Base64Alphabet::Standard), part);
        const auto url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
        EXPECT_EQ(decodeBase64(QString::fromLatin1(part.toBase64(url)), Base64Alphabet::UrlSafe), part);
    }
}
