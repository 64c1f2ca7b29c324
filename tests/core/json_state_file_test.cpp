#include "core/json_state_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(JsonStateFile, GivesTheObjectOrAnEmptyObject)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        const char* content;  // nullptr: no file
        const char* expected;
    } cases[] = {
        {"missing", nullptr, "{}"},
        {"list", "[1, 2]", "{}"},
        {"malformed", "{\"a\": ", "{}"},
        {"text", "\"state\"", "{}"},
        {"empty", "", "{}"},
        {"object", "{\"b\": 1, \"a\": [true]}", "{\"b\":1,\"a\":[true]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        if (c.content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        EXPECT_EQ(core::JsonStateFile(path).readJsonMap().dump(), c.expected);
    }
    // A folder cannot be read as a file.
    EXPECT_EQ(core::JsonStateFile(dir.path()).readJsonMap(), base::Json::object());
}
